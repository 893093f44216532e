/*
 * Drives a library's timeline against a real index and checks what it shows and whom it notifies.
 * A commit to the index leads to a read whose result reaches the main thread through executor_,
 * where it may wait behind a pause that only scheduler_ can end. Most steps therefore commit, let
 * the executor run for some real time, and then advance the scheduler by hand. Photos get
 * ascending ids from 1, and the minutes passed to addPhotos decide their day and their place in
 * the newest-first order.
 */
#include <gtest/gtest.h>

#include "ModelFixture.h"

namespace pelvaro {
namespace {

using namespace std::chrono_literals;

class TimelineModelTests : public testing::ModelTest {};

TEST_F(TimelineModelTests, CommitsDuringThePauseGiveOneDeliveryWithTheNewestState) {
  auto library = makeLibrary(environment());
  startLibrary(*library);
  // The first delivery has to be in before the commits below, because the pause they are meant to
  // fall into begins with it.
  ASSERT_TRUE(executor_.runUntil([&] { return library->timeline().hasLoaded(); }));
  EXPECT_EQ(library->timeline().photoCount(), 0);

  for (int i = 0; i < 10; ++i) addPhotos(*library, 1, i);
  // Half a second is not enough to end the pause and the second half is, so the test pins its
  // length to more than 500 ms and at most 1000 ms of scheduler time. Real time spent in runUntil
  // does not count towards it.
  scheduler_.advance(std::chrono::milliseconds(500));
  // Let every refetch arrive; they wait behind the pause.
  executor_.runUntil([] { return false; }, std::chrono::milliseconds(400));
  EXPECT_EQ(library->timeline().photoCount(), 0);
  scheduler_.advance(std::chrono::milliseconds(500));
  EXPECT_EQ(library->timeline().photoCount(), 10);
  EXPECT_EQ(notifications_[TimelineProperty::sections], 1) << "the empty timeline equalled the initial one";
  EXPECT_EQ(notifications_[TimelineProperty::photoCount], 1);

  // An equal list notifies nobody.
  testing::permitted(library->index())->database().write([](Connection& c) {
    c.execute("UPDATE sources SET displayName = 'x'");
  });
  testing::permitted(library->index())->database().write([](Connection& c) {
    c.execute("UPDATE assets SET revision = 'r'");
  });
  // Two advances are needed around the wait. The first ends a pause that is already running, the
  // wait lets the reads come in, and the second releases a result that a newer pause has held back
  // meanwhile. Without the second, an unwanted notification could still be pending when the count
  // is checked.
  scheduler_.advance(std::chrono::seconds(2));
  executor_.runUntil([] { return false; }, std::chrono::milliseconds(300));
  scheduler_.advance(std::chrono::seconds(2));
  EXPECT_EQ(notifications_[TimelineProperty::photoCount], 1);
}

// Storing thumbnails or details re-reads just the photos named; a change of
// which photos are shown reads the whole timeline.
TEST_F(TimelineModelTests, ThumbnailAndDetailCommitsReadOnlyTheirPhotosAgain) {
  auto library = makeLibrary(environment());
  addPhotos(*library, 3);  // ids 1 to 3, the newest last
  startLibrary(*library);
  ASSERT_TRUE(executor_.runUntil([&] { return library->timeline().photoCount() == 3; }));
  const auto shown = [&] {
    std::vector<TimelineItem> items;
    for (const auto& section : library->timeline().sections())
      items.insert(items.end(), section.items.begin(), section.items.end());
    return items;
  };
  ASSERT_EQ(shown()[0].id, 3);
  // Photo 1 serves as a marker. Its rotation changes in the database without the timeline learning
  // of it, so the shown value stays 0 as long as only other photos are re-read and turns to 90
  // with the first read of the whole timeline.
  writeBehindTheIndex(*library, "UPDATE assets SET rotation = 90 WHERE id = 1");

  const std::int64_t stored = 2;
  testing::permitted(library->index())->setState(AnalysisState::thumbnailed, std::span(&stored, 1));
  // Millisecond 0 is the start of 1970, older than the other photos, so the order goes from 3, 2,
  // 1 to 2, 1, 3. Re-reading single photos must therefore also sort them in anew and not just
  // replace them in place.
  testing::permitted(library->index())
      ->applyDetails({{3, RemoteDetails{dateFromMilliseconds(0), std::nullopt, std::nullopt, 40, 30}}});
  settle();
  auto items = shown();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].id, 2) << "the photo given an older date moves down";
  EXPECT_TRUE(items[0].hasThumbnail());
  EXPECT_EQ(items[2].id, 3);
  EXPECT_EQ(items[2].pixelWidth(), 40);
  EXPECT_EQ(items[1].rotation(), 0) << "photo 1 was not read again";

  // Hiding changes which photos belong to the timeline, so re-reading photo 2 alone would not do.
  // What remains is 1 before 3, and the marker on photo 1 now shows.
  testing::permitted(library->index())->database().write([](Connection& c) {
    c.execute("UPDATE assets SET hidden = 1 WHERE id = 2");
  });
  settle();
  items = shown();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, 1);
  EXPECT_EQ(items[0].rotation(), 90) << "hiding a photo reads the whole timeline";
}

TEST_F(TimelineModelTests, ALargeTimelineShowsItsNewestDaysBeforeTheWhole) {
  auto library = makeLibrary(environment());
  // 30 days of 100 photos each, around noon: the first screen's query takes the
  // newest 1,000, ten days, of which the last may go on beyond them.
  for (int day = 0; day < 30; ++day) addPhotos(*library, 100, day * 24 * 60 + 11 * 60);
  // The observer is added before the start so that it sees the very first delivery. It copies
  // sections and count, since both are replaced by the next delivery.
  std::vector<std::pair<std::vector<TimelineSection>, std::int64_t>> shown;
  library->timeline().addObserver([&](TimelineProperty property) {
    if (property == TimelineProperty::sections)
      shown.emplace_back(library->timeline().sections(), library->timeline().photoCount());
  });
  startLibrary(*library);
  ASSERT_TRUE(executor_.runUntil([&] { return library->timeline().hasLoaded(); }));

  const auto& whole = library->timeline().sections();
  ASSERT_EQ(whole.size(), 30u);
  EXPECT_EQ(library->timeline().photoCount(), 3000);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().first, whole);
  // Which read ends first is up to the threads; the newest days never come
  // after the whole.
  ASSERT_LE(shown.size(), 2u);
  if (shown.size() == 2) {
    // The newest 1,000 photos at 100 a day reach into ten days. The tenth may be cut off in the
    // middle, so it is left out and nine complete days are shown first.
    EXPECT_EQ(shown.front().first, std::vector<TimelineSection>(whole.begin(), whole.begin() + 9));
    EXPECT_EQ(shown.front().second, 0) << "the count waits for the whole timeline";
  }

  // Once something is shown, a new observation keeps it until its whole
  // timeline arrives.
  shown.clear();
  // Day 40 is a new day and makes the 31st section. Had the restarted observation shown its newest
  // days first again, a list of about ten sections would have been recorded and the check for at
  // least 30 would fail.
  addPhotos(*library, 1, 40 * 24 * 60 + 11 * 60);
  library->timeline().setCollapsesSimilar(false);
  ASSERT_TRUE(executor_.runUntil([&] { return library->timeline().sections().size() == 31; }));
  for (const auto& [sections, count] : shown) EXPECT_GE(sections.size(), 30u);
}

TEST_F(TimelineModelTests, SettingsAndFilterChanges) {
  auto library = makeLibrary(environment());
  // Before start only the setting is stored.
  library->timeline().setCollapsesSimilar(true);
  EXPECT_EQ(settings_.writes(), 1);
  EXPECT_EQ(notifications_[TimelineProperty::collapsesSimilar], 0);
  library->setRecognizesFaces(false);
  EXPECT_EQ(settings_.value("recognizesFaces"), nlohmann::json(false));
  EXPECT_EQ(notifications_[LibraryProperty::recognizesFaces], 0);

  startLibrary(*library);
  ASSERT_TRUE(executor_.runUntil([&] { return library->timeline().hasLoaded(); }));
  // A new photo waits behind the pause that followed the first delivery. Setting
  // the same filter again must not restart the observation, whose fresh first
  // delivery would show the photo at once.
  addPhotos(*library, 1);
  library->timeline().setFilter(TimelineFilter::all());
  EXPECT_EQ(notifications_[TimelineProperty::filter], 0);
  // The wait is expected to run out: false means that the photo did not appear within 500 ms of
  // real time while the scheduler stood still.
  EXPECT_FALSE(executor_.runUntil([&] { return library->timeline().photoCount() == 1; }, 500ms))
      << "the same filter restarted the observation";
  scheduler_.advance(std::chrono::seconds(2));
  executor_.runUntil([&] { return library->timeline().photoCount() == 1; }, 2s);
  scheduler_.advance(std::chrono::seconds(2));
  EXPECT_EQ(library->timeline().photoCount(), 1);

  // The running library is not asked again. A second one built on the same settings reads the
  // stored string when it is constructed, before any start.
  settings_.setValue("collapsesSimilar", "ja");
  auto reread = std::make_unique<Library>(environment());
  EXPECT_TRUE(reread->timeline().collapsesSimilar()) << "a stored value that is no truth value reads as true";
}

TEST_F(TimelineModelTests, GalleriesAreOneSectionInTheirOwnOrder) {
  auto library = makeLibrary(environment());
  addPhotos(*library, 2, 0);
  addPhotos(*library, 1, 60 * 24 * 3);  // three days later
  const auto gallery = testing::permitted(library->index())->createAlbum(AlbumKind::gallery, "Auswahl");
  const auto empty = testing::permitted(library->index())->createAlbum(AlbumKind::gallery, "Leer");
  const auto category = testing::permitted(library->index())->createAlbum(AlbumKind::category, "Urlaub");
  testing::permitted(library->index())->addToAlbum({3, 1, 2}, gallery);
  testing::permitted(library->index())->addToAlbum({3, 1, 2}, category);
  startLibrary(*library);

  // Switches the filter and returns a copy of the sections once things have come to rest. As the
  // filter change may meet a running pause and its result may start another, the scheduler is
  // advanced both before and after the wait.
  auto show = [&](TimelineFilter filter) {
    library->timeline().setFilter(filter);
    scheduler_.advance(std::chrono::seconds(2));
    executor_.runUntil([] { return false; }, std::chrono::milliseconds(200));
    scheduler_.advance(std::chrono::seconds(2));
    return library->timeline().sections();
  };
  const auto inGallery = show(TimelineFilter::album(gallery));
  ASSERT_EQ(inGallery.size(), 1u);
  EXPECT_FALSE(inGallery[0].day.has_value());
  ASSERT_EQ(inGallery[0].items.size(), 3u);
  EXPECT_EQ(inGallery[0].items[0].id, 3);
  // Photos 1 and 2 share a day and 3 lies three days later, which gives two sections. The gallery
  // with the same three photos gave one section without a day, in the order they were added.
  EXPECT_EQ(show(TimelineFilter::album(category)).size(), 2u) << "a category is grouped by day";
  EXPECT_TRUE(show(TimelineFilter::album(empty)).empty());
  // An album id that does not exist behaves like an empty album: no section at all, not even an
  // empty one, and no alert.
  EXPECT_TRUE(show(TimelineFilter::album(999)).empty());
  EXPECT_FALSE(library->alert().has_value());
}

TEST_F(TimelineModelTests, FailingFetchShowsOneAlertAndKeepsTheLastSections) {
  auto library = makeLibrary(environment());
  std::vector<std::string> titles;
  library->addObserver([&](LibraryProperty p) {
    // The title is read inside the notification, so an alert must be set whenever this property is
    // reported.
    if (p == LibraryProperty::alert) titles.push_back(library->alert()->title);
  });
  addPhotos(*library, 2);
  startLibrary(*library);
  ASSERT_TRUE(executor_.runUntil([&] { return library->timeline().hasLoaded(); }));
  // The sidebar reads the table as well and fails on its own.
  testing::permitted(library->index())->database().write([](Connection& c) {
    c.execute("ALTER TABLE assets RENAME TO assets_gone");
  });
  ASSERT_TRUE(executor_.runUntil([&] { return titles.size() == 2; }));
  EXPECT_EQ(library->timeline().photoCount(), 2);
  // Five more seconds leave room for a repeated attempt; even then no third alert may turn up,
  // while the two photos read earlier stay on show.
  scheduler_.advance(std::chrono::seconds(5));
  executor_.runUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "Die Zeitleiste ließ sich nicht lesen"), 1);
  EXPECT_EQ(titles.size(), 2u);
}

}  // namespace
}  // namespace pelvaro
