/*
 * Drives the album suggestions against an in-memory index, with time, main-thread tasks and place
 * lookups under the test's control. A search or a write finishes only while the test runs
 * executor_, so each test starts an action and then waits with runUntil for its effect. The pause
 * between two place lookups passes only through scheduler_.advance. The fixture's callbacks record
 * alerts and changes, which shows what the model told its surroundings besides what its list
 * holds.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>

#include "Dates.h"
#include "GuiThreadCheck.h"
#include "IndexBuilder.h"
#include "ManualScheduler.h"
#include "Pelvaro/Model/AlbumSuggestions.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "Platform/SettingsStore.h"

namespace pelvaro::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Answers by latitude; a latitude it does not know fails the lookup.
class ScriptedGeocoder final : public ReverseGeocoder {
 public:
  std::vector<Placemark> reverseGeocode(double latitude, double, const std::string& localeID,
                                        std::stop_token) override {
    std::lock_guard lock(mutex_);
    asked.push_back(latitude);
    locales.push_back(localeID);
    // Half a degree of tolerance, because the model may ask for a point computed from a trip's
    // photos and not for the exact latitude of one. The first match wins.
    for (const auto& [key, answer] : answers)
      if (std::abs(key - latitude) < 0.5) return answer;
    throw GeocoderError("unbekannt");
  }
  // Returns a copy taken under the lock, as a lookup may be adding to the list on another thread.
  std::vector<double> askedNow() {
    std::lock_guard lock(mutex_);
    return asked;
  }

  // Filled before a search starts, since the tests write it without the lock.
  std::vector<std::pair<double, std::vector<Placemark>>> answers;
  std::vector<double> asked;
  std::vector<std::string> locales;

 private:
  std::mutex mutex_;
};

class AlbumSuggestionsTests : public ::testing::Test {
 protected:
  // The order matters: photos go to the first source, id 1, by default, and the PhotoKit source is
  // addressed as 2.
  AlbumSuggestionsTests() {
    const testing::IndexBuilder build(index_);
    build.source();
    build.source(SourceKind::photoKit, "Fotos");
  }

  // The callbacks read the fixture's members when they are called. Calendar and locale are fixed,
  // so titles do not depend on the machine. The model keeps a pointer to index_, so it must be
  // destroyed before the fixture, as a local of the test is.
  std::unique_ptr<AlbumSuggestions> makeModel() {
    FeatureContext context{
        executor_,
        scheduler_,
        settings_,
        [this](const std::string& title, const std::string& message) { alerts_.emplace_back(title, message); },
        {}};
    // Marks this thread as one that must not use the database. The fixture's own reads and writes
    // hold a ThreadPermit for that reason.
    GuiThreadCheck::refuseHere(index_.database());
    return std::make_unique<AlbumSuggestions>(
        context, &index_,
        AlbumSuggestions::Dependencies{[this] { return photosAlbums(); }, [this] { return geocoder_; },
                                       [] { return Calendar("Europe/Berlin"); }, [] { return "de_AT"; },
                                       [this] { return albums_; }, [this] { ++changes_; }});
  }

  // With the gate, the first search waits for it and then finds the albums;
  // every later one finds none.
  std::vector<PhotosAlbumInput> photosAlbums() {
    if (!gateFirstSearch_) return albumInputs_;
    // fetch_add returns the old value, so exactly one search sees 0 and goes on to the gate, even
    // if two arrive together.
    if (searches_.fetch_add(1) > 0) return {};
    entered_.count_down();
    gate_.wait();
    return albumInputs_;
  }

  void addPhoto(const std::string& remoteID, std::optional<std::string> path, Date date,
                std::optional<std::pair<double, double>> position = std::nullopt, std::int64_t source = 1) {
    const Database::ThreadPermit permit;
    index_.database().write([&](Connection& c) {
      auto asset = Asset::make(source, remoteID, std::move(path), date);
      if (position) {
        asset.latitude = position->first;
        asset.longitude = position->second;
      }
      asset.insert(c);
    });
  }
  // A home in Berlin and two trips: Rome in 2023, Paris in 2024.
  void addTrips() {
    // Forty photos ten days apart cover 390 days, from January 2020 to January 2021. Against this
    // long stay in one place, the two short visits elsewhere stand out as trips.
    for (int i = 0; i < 40; ++i)
      addPhoto("h" + std::to_string(i), std::nullopt, at("2020-01-01 12:00:00") + std::chrono::hours(240) * i,
               std::pair{52.52, 13.40});
    // Twelve photos an hour apart stay within one day, which is the day in the keys
    // "trip:2023-08-03" and "trip:2024-05-03" that the tests look up.
    for (int i = 0; i < 12; ++i) {
      addPhoto("r" + std::to_string(i), std::nullopt, at("2023-08-03 08:00:00") + std::chrono::hours(i),
               std::pair{41.9, 12.49});
      addPhoto("p" + std::to_string(i), std::nullopt, at("2024-05-03 08:00:00") + std::chrono::hours(i),
               std::pair{48.85, 2.35});
    }
  }
  // One photo a day, so ten from 1 June stay within one year, and the suggestion's title carries
  // that single year, as in "Rom 2019".
  void addFolder(const std::string& folder, int count, Date first) {
    for (int i = 0; i < count; ++i)
      addPhoto(folder + std::to_string(i), folder + "/" + std::to_string(i) + ".jpg",
               first + std::chrono::hours(24) * i);
  }
  // Relies on the loading flag being set already, or it returns at once. A failed ASSERT here
  // leaves only this helper; the calling test goes on.
  void finishSearch(AlbumSuggestions& model) {
    ASSERT_TRUE(executor_.runUntil([&] { return !model.albumSuggestionsLoading(); }));
  }
  static std::vector<std::string> titles(const AlbumSuggestions& model) {
    std::vector<std::string> result;
    for (const auto& s : model.albumSuggestions()) result.push_back(s.title);
    return result;
  }
  // The outer optional stands for a missing row, the inner one for a NULL title. Both come back as
  // nullopt, so a caller cannot tell them apart.
  std::optional<std::string> storedPlaceTitle(const std::string& key) {
    const Database::ThreadPermit permit;
    return index_.database().read([&](Connection& c) {
      return c.fetchOne<std::optional<std::string>>("SELECT placeTitle FROM album_suggestions WHERE key = ?", {key})
          .value_or(std::nullopt);
    });
  }

  GuiThreadCheck guiThread_;
  AssetIndex index_{PelvaroDatabase::inMemory()};
  QueueExecutor executor_;
  ManualScheduler scheduler_;
  MemorySettingsStore settings_;
  std::shared_ptr<ScriptedGeocoder> geocoder_ = std::make_shared<ScriptedGeocoder>();
  std::vector<AlbumSummary> albums_;
  std::vector<PhotosAlbumInput> albumInputs_;
  std::vector<std::pair<std::string, std::string>> alerts_;
  int changes_ = 0;
  bool gateFirstSearch_ = false;
  std::atomic<int> searches_ = 0;
  // Opened by the first gated search to tell the test that it is inside photosAlbums; gate_ then
  // holds it there until the test lets it go. A latch cannot be closed again, so the pair serves
  // one search per test.
  std::latch entered_{1};
  std::latch gate_{1};
};

TEST_F(AlbumSuggestionsTests, TripsGetTheirPlaceTitlesOneLookupAtATime) {
  addTrips();
  // The title uses "Rom" from the second field, although the first holds "Kolosseum".
  geocoder_->answers = {{41.9, {Placemark{"Kolosseum", "Rom", "Latium", std::nullopt, "Italien"}}},
                        {48.85, {Placemark{std::nullopt, "Paris", std::nullopt, "Île-de-France", "Frankreich"}}}};
  auto model = makeModel();
  model->loadAlbumSuggestions();
  EXPECT_TRUE(model->albumSuggestionsLoading());
  finishSearch(*model);
  // The newest trip comes first, and the bare year stands in until a place is known.
  EXPECT_THAT(titles(*model), ElementsAre("2024", "2023"));

  // One request, then the pause; the next request only after it.
  ASSERT_TRUE(executor_.runUntil([&] { return scheduler_.pendingCount() == 1; }));
  EXPECT_EQ(geocoder_->askedNow().size(), 1u);
  EXPECT_EQ(storedPlaceTitle("trip:2024-05-03"), std::nullopt);
  // The answer is already there, but it takes effect when the pause ends. The list changes within
  // this call, while the stored title needs the wait below because it is written later.
  scheduler_.advance(AlbumSuggestions::placePause);
  EXPECT_THAT(titles(*model), ElementsAre("Paris 2024", "2023"));
  ASSERT_TRUE(executor_.runUntil([&] { return storedPlaceTitle("trip:2024-05-03") == "Paris 2024"; }));
  EXPECT_FALSE(model->albumSuggestions()[0].needsPlaceTitle());
  ASSERT_TRUE(executor_.runUntil([&] { return scheduler_.pendingCount() == 1; }));
  EXPECT_EQ(geocoder_->askedNow().size(), 2u);
  scheduler_.advance(AlbumSuggestions::placePause);
  EXPECT_THAT(titles(*model), ElementsAre("Paris 2024", "Rom 2023"));
  EXPECT_EQ(geocoder_->locales, (std::vector<std::string>{"de_AT", "de_AT"}));

  // The stored titles come back with the next search; nothing is asked again.
  model->loadAlbumSuggestions();
  finishSearch(*model);
  EXPECT_THAT(titles(*model), ElementsAre("Paris 2024", "Rom 2023"));
  // The condition never holds, so this simply runs the executor for 50 ms to give an unwanted
  // third lookup time to show up.
  executor_.runUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(geocoder_->askedNow().size(), 2u);
}

TEST_F(AlbumSuggestionsTests, UnnamedTripsKeepTheirPointsAndNamedAlbumsLeaveTheList) {
  addTrips();
  // Only Rome has an answer. Paris at 48.85 is about 7 degrees off, so its lookup throws.
  geocoder_->answers = {{41.9, {Placemark{std::nullopt, "Rom", "Latium", std::nullopt, "Italien"}}}};
  // Differs from the coming title "Rom 2023" in case only and must still match. The trip cannot
  // match while it is called "2023", so it leaves the list only after its lookup.
  albums_ = {AlbumSummary{1, AlbumKind::gallery, "ROM 2023", 0}};
  auto model = makeModel();
  model->loadAlbumSuggestions();
  finishSearch(*model);
  ASSERT_TRUE(executor_.runUntil([&] { return scheduler_.pendingCount() == 1; }));
  scheduler_.advance(AlbumSuggestions::placePause);  // Paris finds nothing
  // A failed lookup is followed by the pause and the next trip as well; one unknown place does not
  // end the round.
  ASSERT_TRUE(executor_.runUntil([&] { return scheduler_.pendingCount() == 1; }));
  scheduler_.advance(AlbumSuggestions::placePause);
  ASSERT_EQ(model->albumSuggestions().size(), 1u);
  EXPECT_EQ(model->albumSuggestions()[0].title, "2024");
  EXPECT_TRUE(model->albumSuggestions()[0].needsPlaceTitle());
  // The title is stored even though the trip has left the list, while the failed lookup stores
  // nothing.
  ASSERT_TRUE(executor_.runUntil([&] { return storedPlaceTitle("trip:2023-08-03") == "Rom 2023"; }));
  EXPECT_EQ(storedPlaceTitle("trip:2024-05-03"), std::nullopt);
}

TEST_F(AlbumSuggestionsTests, ANewSearchDropsTheOneRunning) {
  // The remote ids match those of the album "Ferien", so the first search does have something to
  // find. A list that is not empty can then only come from the search that was dropped.
  for (const char* remote : {"a", "b", "c"}) addPhoto(remote, std::nullopt, at("2021-01-01 10:00:00"), {}, 2);
  albumInputs_ = {{"L", "Ferien", {"a", "b", "c"}}};
  gateFirstSearch_ = true;
  auto model = makeModel();
  model->loadAlbumSuggestions();
  // Without this wait the second search could reach photosAlbums first and be the one held at the
  // gate.
  entered_.wait();
  // Has to finish while the first search is still blocked, so the two must be able to run side by
  // side.
  model->loadAlbumSuggestions();
  finishSearch(*model);
  EXPECT_THAT(model->albumSuggestions(), IsEmpty());
  // Releases the old search so that it can deliver its late result, which the next 100 ms give it
  // time to do. It must change neither the list nor the loading flag.
  gate_.count_down();
  executor_.runUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_THAT(model->albumSuggestions(), IsEmpty());
  EXPECT_FALSE(model->albumSuggestionsLoading());
}

TEST_F(AlbumSuggestionsTests, AdoptingTakesTheSuggestionAndWhatItCoversOffTheList) {
  addFolder("Rom", 10, at("2019-06-01 12:00:00"));
  addFolder("Paris", 10, at("2018-06-01 12:00:00"));
  auto model = makeModel();
  model->loadAlbumSuggestions();
  finishSearch(*model);
  ASSERT_THAT(titles(*model), ElementsAre("Rom 2019", "Paris 2018"));

  const auto rom = model->albumSuggestions()[0].assetIDs, paris = model->albumSuggestions()[1].assetIDs;
  AlbumSuggestion mixed{"folder:1:/Mix", SuggestionKind::folder, "Gemischt", {}, std::nullopt, std::nullopt, {}};
  // Takes 8 of Rome's 10 photos and 7 of Paris's 10. Adopting the mix therefore covers 80 % of the
  // one and 70 % of the other, and only Rome counts as covered and leaves the list.
  mixed.assetIDs.insert(mixed.assetIDs.end(), rom.begin(), rom.begin() + 8);
  mixed.assetIDs.insert(mixed.assetIDs.end(), paris.begin(), paris.begin() + 7);

  // A name of blanks is refused with an alert, whereas the call below passes no name at all and
  // succeeds.
  model->acceptSuggestion(mixed, AlbumKind::gallery, "  ");
  ASSERT_TRUE(executor_.runUntil([&] { return !alerts_.empty(); }));
  EXPECT_THAT(alerts_, ElementsAre(std::pair<std::string, std::string>{"Die Galerie ließ sich nicht anlegen",
                                                                       "Der Name darf nicht leer sein."}));
  EXPECT_EQ(model->albumSuggestions().size(), 2u);
  EXPECT_EQ(changes_, 0) << "nothing was made";

  model->acceptSuggestion(mixed, AlbumKind::category, std::nullopt);
  EXPECT_EQ(model->albumSuggestions().size(), 2u) << "the list follows the stored album";
  ASSERT_TRUE(executor_.runUntil([&] { return changes_ == 1; }));
  EXPECT_THAT(titles(*model), ElementsAre("Paris 2018"));
  const Database::ThreadPermit permit;
  // 8 + 7 photos, and nothing left behind by the refused attempt.
  EXPECT_EQ(index_.database().read(
                [](Connection& c) { return *c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM album_assets"); }),
            15);
}

TEST_F(AlbumSuggestionsTests, FailedWritesAlertAndTheListStillFollows) {
  addFolder("Rom", 10, at("2019-06-01 12:00:00"));
  auto model = makeModel();
  model->loadAlbumSuggestions();
  finishSearch(*model);
  {
    const Database::ThreadPermit permit;
    index_.database().write([](Connection& c) {
      // Gives the restore a row to change: an UPDATE trigger fires per row, so without a dismissed
      // suggestion nothing would fail. It has to go in before the triggers, which would refuse it
      // too.
      c.execute("INSERT INTO album_suggestions (key, dismissed) VALUES ('trip:2000-01-01', 1)");
      // Both INSERT and UPDATE are blocked, so a write fails whichever of the two it uses.
      c.execute("CREATE TEMP TRIGGER refuse BEFORE INSERT ON album_suggestions BEGIN SELECT RAISE(ABORT, 'x'); END");
      c.execute(
          "CREATE TEMP TRIGGER refuseUpdate BEFORE UPDATE ON album_suggestions BEGIN SELECT RAISE(ABORT, 'x'); END");
    });
  }

  const auto rom = model->albumSuggestions()[0];
  model->dismissSuggestion(rom);
  // Dismissing empties the list at once, before the write has been tried.
  EXPECT_THAT(model->albumSuggestions(), IsEmpty());
  model->restoreDismissedSuggestions();
  // The search again follows the attempt to bring them back.
  ASSERT_TRUE(executor_.runUntil([&] { return model->albumSuggestionsLoading(); }));
  finishSearch(*model);
  ASSERT_EQ(alerts_.size(), 2u);
  EXPECT_EQ(alerts_[0].first, "Der Vorschlag ließ sich nicht ausblenden");
  EXPECT_EQ(alerts_[1].first, "Die Vorschläge ließen sich nicht zurückholen");
  // The trigger's own text is "x", so this checks that the raw database message does not reach the
  // user.
  EXPECT_THAT(alerts_[1].second, ::testing::Not(::testing::HasSubstr("x")));
  EXPECT_EQ(changes_, 2) << "views read again after a failure too";
}

TEST_F(AlbumSuggestionsTests, AFailedSearchKeepsTheListAndTellsWhy) {
  addFolder("Rom", 10, at("2019-06-01 12:00:00"));
  auto model = makeModel();
  model->loadAlbumSuggestions();
  finishSearch(*model);
  EXPECT_EQ(model->loadError(), std::nullopt);
  {
    const Database::ThreadPermit permit;
    // Makes the next search fail on a missing table, after a good one has filled the list.
    index_.database().write([](Connection& c) { c.execute("ALTER TABLE album_suggestions RENAME TO kaputt"); });
  }
  model->loadAlbumSuggestions();
  finishSearch(*model);
  EXPECT_EQ(model->albumSuggestions().size(), 1u);
  ASSERT_TRUE(model->loadError());
  EXPECT_THAT(*model->loadError(), ::testing::HasSubstr("ließen sich nicht berechnen"));
  // A failed search is reported through loadError alone, unlike a failed write, which raises an
  // alert.
  EXPECT_THAT(alerts_, IsEmpty());
}

TEST(AlbumSuggestionsWithoutIndex, OnlyDismissingChangesTheList) {
  QueueExecutor executor;
  ManualScheduler scheduler;
  MemorySettingsStore settings;
  int alerts = 0;
  // There is no index and the dependencies are left empty, so the calls below have to return
  // before they need either.
  AlbumSuggestions model({executor, scheduler, settings, [&](const auto&, const auto&) { ++alerts; }, {}}, nullptr, {});
  model.loadAlbumSuggestions();
  EXPECT_FALSE(model.albumSuggestionsLoading());
  model.restoreDismissedSuggestions();
  model.acceptSuggestion(AlbumSuggestion{"k", SuggestionKind::folder, "T", {1}, {}, {}, {}}, AlbumKind::category,
                         std::nullopt);
  model.dismissSuggestion(AlbumSuggestion{"k", SuggestionKind::folder, "T", {1}, {}, {}, {}});
  EXPECT_EQ(alerts, 0);
  // No task was queued, so none of these calls left work behind for later.
  EXPECT_EQ(executor.runPending(), 0);
}

}  // namespace
}  // namespace pelvaro::testing
