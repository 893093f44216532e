/*
 * Tests the model behind the map, which lists the photos that have coordinates and keeps that list
 * in step with the index while a map is shown. The tests with an index write coordinates through
 * its database, then run the manual main thread until the result of the read arrives. The model's
 * clock moves only when a test advances the scheduler, so the wait before a retry can be checked
 * to the second.
 */
#include <gtest/gtest.h>

#include "ModelFixture.h"

namespace pelvaro {
namespace {

using namespace std::chrono_literals;

class MapPlacesTests : public testing::ModelTest {
 protected:
  // Writes through the index's own database so that the observation hears of it. The photo of a
  // minute has the remote id "p" plus that minute: minute 2 is "p2", which has id 3 in these
  // tests.
  void locate(Library& library, std::int64_t minute, double latitude, double longitude) {
    testing::permitted(library.index())->database().write([&](Connection& c) {
      c.execute("UPDATE assets SET latitude = ?, longitude = ? WHERE remoteID = ?",
                {latitude, longitude, "p" + std::to_string(minute)});
    });
  }

  // Keeps the order of the points, so comparisons check the order as well as the members.
  static std::vector<std::int64_t> ids(const MapPlaces& places) {
    std::vector<std::int64_t> ids;
    for (const auto& point : places.points()) ids.push_back(point.id);
    return ids;
  }
};

TEST_F(MapPlacesTests, FollowsTheIndexFromTheFirstStartOnWithoutPolling) {
  auto library = makeLibrary();
  addPhotos(*library, 3);
  locate(*library, 0, 48.1, 11.5);
  auto& places = library->mapPlaces();
  int told = 0;
  // Counts the points property alone, so news of loading or of an error does not raise the number.
  places.addObserver([&](MapPlacesProperty property) { told += property == MapPlacesProperty::points; });
  EXPECT_FALSE(places.hasLoaded());
  places.start();
  EXPECT_FALSE(places.hasLoaded()) << "read off the main thread";
  ASSERT_TRUE(executor_.runUntil([&] { return places.hasLoaded(); }));
  EXPECT_EQ(ids(places), std::vector<std::int64_t>{1});
  EXPECT_EQ(told, 1);

  // A photo that gets its place shows up after the commit, the newest first.
  locate(*library, 2, 52.5, 13.4);
  settle();
  EXPECT_EQ(ids(places), (std::vector<std::int64_t>{3, 1}));
  EXPECT_EQ(told, 2);
  // Nothing changed, nothing told.
  testing::permitted(library->index())->database().write([](Connection& c) {
    // Touches the observed table, but in a photo without a place, so the points come out the same.
    c.execute("UPDATE assets SET pixelWidth = 10 WHERE id = 2");
  });
  settle();
  EXPECT_EQ(told, 2);
  EXPECT_EQ(places.loadError(), std::nullopt);

  // A second map made before the first one goes keeps the observation running;
  // once both are gone nothing is read, and the points stay for the next map.
  places.start();
  places.stop();
  locate(*library, 1, 40.4, -3.7);
  settle();
  EXPECT_EQ(ids(places), (std::vector<std::int64_t>{3, 2, 1}));
  places.stop();
  // Coordinates 0, 0 count as no place, which is why the next start brings three points down to
  // two.
  locate(*library, 1, 0, 0);
  settle();
  EXPECT_EQ(ids(places), (std::vector<std::int64_t>{3, 2, 1}));
  places.start();
  ASSERT_TRUE(executor_.runUntil([&] { return places.points().size() == 2; }));
}

TEST_F(MapPlacesTests, AFailedReadKeepsThePointsAndSaysWhyInGerman) {
  auto library = makeLibrary();
  addPhotos(*library, 1);
  locate(*library, 0, 48.1, 11.5);
  auto& places = library->mapPlaces();
  places.start();
  ASSERT_TRUE(executor_.runUntil([&] { return places.hasLoaded(); }));
  testing::permitted(library->index())->database().write([](Connection& c) {
    // Takes the table away, so that the read set off by this write fails.
    c.execute("ALTER TABLE assets RENAME TO assets_gone");
  });
  ASSERT_TRUE(executor_.runUntil([&] { return places.loadError().has_value(); }));
  EXPECT_EQ(*places.loadError(),
            "Pelvaro konnte seine Datenbank nicht lesen oder schreiben. Versuche es erneut; hilft das nicht, starte "
            "Pelvaro neu.");
  EXPECT_EQ(ids(places), std::vector<std::int64_t>{1});
  EXPECT_FALSE(library->alert()) << "the map shows the failure itself";

  // The map shown reads again 30 s after the failure and follows the index
  // from then on; a successful read clears the error.
  testing::permitted(library->index())->database().write([](Connection& c) {
    c.execute("ALTER TABLE assets_gone RENAME TO assets");
  });
  scheduler_.advance(29s);
  // The condition is never true, so this runs for the full 150 ms and gives a read that came too
  // early time to show itself.
  executor_.runUntil([] { return false; }, 150ms);
  EXPECT_TRUE(places.loadError()) << "not read again before its time";
  scheduler_.advance(1s);
  ASSERT_TRUE(executor_.runUntil([&] { return !places.loadError(); }));
  EXPECT_EQ(ids(places), std::vector<std::int64_t>{1});
  locate(*library, 0, 40.4, -3.7);
  settle();
  ASSERT_EQ(places.points().size(), 1u);
  EXPECT_EQ(places.points()[0].latitude, 40.4);

  // The next map tries again at once.
  testing::permitted(library->index())->database().write([](Connection& c) {
    c.execute("ALTER TABLE assets RENAME TO assets_gone");
  });
  ASSERT_TRUE(executor_.runUntil([&] { return places.loadError().has_value(); }));
  testing::permitted(library->index())->database().write([](Connection& c) {
    c.execute("ALTER TABLE assets_gone RENAME TO assets");
  });
  // The clock stands still here, so it is the new start that clears the error, not the retry after
  // 30 s.
  places.stop();
  places.start();
  ASSERT_TRUE(executor_.runUntil([&] { return !places.loadError(); }));
}

TEST_F(MapPlacesTests, WithoutAnIndexTheMapHasLoadedAtOnceWithNoPoints) {
  MapPlaces places(FeatureContext{executor_, scheduler_, settings_, [](const auto&, const auto&) {}}, nullptr);
  bool told = false;
  places.addObserver([&](MapPlacesProperty) { told = true; });
  // The executor is not run: with no index, start() has to set the state and tell the observers
  // before it returns.
  places.start();
  EXPECT_TRUE(places.hasLoaded());
  EXPECT_TRUE(told);
  EXPECT_TRUE(places.points().empty());
}

}  // namespace
}  // namespace pelvaro
