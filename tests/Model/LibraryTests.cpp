#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "LibraryEnvironment.h"
#include "ManualScheduler.h"
#include "Pelvaro/Model/Library.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

using testing::ManualScheduler;
using testing::QueueExecutor;
using testing::TemporaryDirectory;
using Property = Library::Property;

class LibraryTests : public ::testing::Test {
 protected:
  Library::Environment environment() { return testing::libraryEnvironment(executor_, scheduler_, settings_, dir_.path()); }

  std::unique_ptr<Library> makeLibrary(Library::Environment env) {
    auto library = std::make_unique<Library>(std::move(env));
    library->addObserver([this](Property p) { ++notifications_[p]; });
    return library;
  }

  void addPhotos(Library& library, int count, std::int64_t firstMinute = 0) {
    library.index()->database().write([&](Connection& c) {
      c.execute("INSERT OR IGNORE INTO sources (id, kind, displayName) VALUES (1, 'localFolder', 'Bilder')");
      for (int i = 0; i < count; ++i) {
        Asset asset = Asset::make(1, "p" + std::to_string(firstMinute + i), std::nullopt,
                                  dateFromMilliseconds(1'700'000'000'000 + (firstMinute + i) * 60'000));
        asset.insert(c);
      }
    });
  }

  TemporaryDirectory dir_;
  QueueExecutor executor_;
  ManualScheduler scheduler_;
  MemorySettingsStore settings_;
  std::map<Property, int> notifications_;
};

TEST_F(LibraryTests, TestModeUsesAnEmptyInMemoryIndexAndStartsNothing) {
  auto env = environment();
  env.testMode = true;
  env.openDatabase = [] () -> std::shared_ptr<Database> { throw std::runtime_error("must not open the file"); };
  auto library = makeLibrary(std::move(env));
  ASSERT_TRUE(library->index().has_value());
  EXPECT_TRUE(library->index()->sources().empty());
  library->start();
  EXPECT_FALSE(library->started());
  EXPECT_EQ(executor_.runPending(), 0);
  EXPECT_FALSE(library->alert().has_value());
}

TEST_F(LibraryTests, FailingIndexOpenShowsAnAlertAndTheModelKeepsRunning) {
  auto env = environment();
  env.openDatabase = []() -> std::shared_ptr<Database> { throw DatabaseError(26, 26, "file is not a database"); };
  auto library = makeLibrary(std::move(env));
  EXPECT_FALSE(library->index().has_value());
  EXPECT_EQ(library->engine(), nullptr);
  ASSERT_TRUE(library->alert().has_value());
  EXPECT_EQ(library->alert()->title, "Die Datenbank ließ sich nicht öffnen");
  EXPECT_EQ(library->alert()->message, "file is not a database");
  library->start();
  EXPECT_FALSE(library->started());
  library->setFilter(TimelineFilter::hidden());
  EXPECT_EQ(library->filter(), TimelineFilter::hidden());

  // Adding a folder tells why it cannot be done, instead of doing nothing.
  library->setAlert(std::nullopt);
  library->addLocalFolders();
  ASSERT_TRUE(library->alert().has_value());
  EXPECT_EQ(library->alert()->title, "Der Ordner ließ sich nicht einbinden");
  EXPECT_EQ(library->alert()->message,
            "Pelvaro kann keine Ordner aufnehmen, weil sich die Datenbank beim Start nicht öffnen ließ. file is not a "
            "database");
}

TEST_F(LibraryTests, StrayTemporaryThumbnailFilesAreRemovedAtTheStart) {
  const auto stray = dir_ / "Thumbnails/2a/.42.jpg.A.tmp";
  std::filesystem::create_directories(stray.parent_path());
  std::ofstream(stray) << "halb";
  std::filesystem::last_write_time(stray, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  auto library = makeLibrary(environment());
  for (int i = 0; i < 500 && std::filesystem::exists(stray); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(std::filesystem::exists(stray));
}

TEST_F(LibraryTests, StartRunsOnceAndDeliversTheTimeline) {
  auto library = makeLibrary(environment());
  addPhotos(*library, 3);
  library->start();
  library->start();
  EXPECT_EQ(notifications_[Property::started], 1);
  ASSERT_TRUE(executor_.runUntil([&] { return library->hasLoaded(); }));
  EXPECT_EQ(library->photoCount(), 3);
  EXPECT_EQ(notifications_[Property::sections], 1);
}

TEST_F(LibraryTests, CommitsDuringThePauseGiveOneDeliveryWithTheNewestState) {
  auto library = makeLibrary(environment());
  library->start();
  ASSERT_TRUE(executor_.runUntil([&] { return library->hasLoaded(); }));
  EXPECT_EQ(library->photoCount(), 0);

  for (int i = 0; i < 10; ++i) addPhotos(*library, 1, i);
  scheduler_.advance(std::chrono::milliseconds(500));
  // Let every refetch arrive; they wait behind the pause.
  executor_.runUntil([] { return false; }, std::chrono::milliseconds(400));
  EXPECT_EQ(library->photoCount(), 0);
  scheduler_.advance(std::chrono::milliseconds(500));
  EXPECT_EQ(library->photoCount(), 10);
  EXPECT_EQ(notifications_[Property::sections], 1) << "the empty timeline equalled the initial one";
  EXPECT_EQ(notifications_[Property::photoCount], 1);

  // An equal list notifies nobody.
  library->index()->database().write([](Connection& c) { c.execute("UPDATE sources SET displayName = 'x'"); });
  library->index()->database().write([](Connection& c) { c.execute("UPDATE assets SET revision = 'r'"); });
  scheduler_.advance(std::chrono::seconds(2));
  executor_.runUntil([] { return false; }, std::chrono::milliseconds(300));
  scheduler_.advance(std::chrono::seconds(2));
  EXPECT_EQ(notifications_[Property::photoCount], 1);
}

TEST_F(LibraryTests, SettingsAndFilterChanges) {
  auto library = makeLibrary(environment());
  // Before start only the setting is stored.
  library->setCollapsesSimilar(true);
  EXPECT_EQ(settings_.writes(), 1);
  EXPECT_EQ(notifications_[Property::collapsesSimilar], 0);
  library->setRecognizesFaces(false);
  EXPECT_EQ(settings_.value("recognizesFaces"), nlohmann::json(false));
  EXPECT_EQ(notifications_[Property::recognizesFaces], 0);

  library->start();
  ASSERT_TRUE(executor_.runUntil([&] { return library->hasLoaded(); }));
  library->setFilter(TimelineFilter::all());
  EXPECT_EQ(notifications_[Property::filter], 0);
  EXPECT_EQ(executor_.runPending(), 0) << "the same filter restarts nothing";

  settings_.setValue("collapsesSimilar", "ja");
  auto reread = std::make_unique<Library>(environment());
  EXPECT_TRUE(reread->collapsesSimilar()) << "a stored value that is no truth value reads as true";
}

TEST_F(LibraryTests, GalleriesAreOneSectionInTheirOwnOrder) {
  auto library = makeLibrary(environment());
  addPhotos(*library, 2, 0);
  addPhotos(*library, 1, 60 * 24 * 3);  // three days later
  const auto gallery = library->index()->createAlbum(AlbumKind::gallery, "Auswahl");
  const auto empty = library->index()->createAlbum(AlbumKind::gallery, "Leer");
  const auto category = library->index()->createAlbum(AlbumKind::category, "Urlaub");
  library->index()->addToAlbum({3, 1, 2}, gallery);
  library->index()->addToAlbum({3, 1, 2}, category);
  library->start();

  auto show = [&](TimelineFilter filter) {
    library->setFilter(filter);
    scheduler_.advance(std::chrono::seconds(2));
    executor_.runUntil([] { return false; }, std::chrono::milliseconds(200));
    scheduler_.advance(std::chrono::seconds(2));
    return library->sections();
  };
  const auto inGallery = show(TimelineFilter::album(gallery));
  ASSERT_EQ(inGallery.size(), 1u);
  EXPECT_FALSE(inGallery[0].day.has_value());
  ASSERT_EQ(inGallery[0].items.size(), 3u);
  EXPECT_EQ(inGallery[0].items[0].id, 3);
  EXPECT_EQ(show(TimelineFilter::album(category)).size(), 2u) << "a category is grouped by day";
  EXPECT_TRUE(show(TimelineFilter::album(empty)).empty());
  EXPECT_TRUE(show(TimelineFilter::album(999)).empty());
  EXPECT_FALSE(library->alert().has_value());
}

TEST_F(LibraryTests, FailingFetchShowsOneAlertAndKeepsTheLastSections) {
  auto library = makeLibrary(environment());
  std::vector<std::string> titles;
  library->addObserver([&](Property p) {
    if (p == Property::alert) titles.push_back(library->alert()->title);
  });
  addPhotos(*library, 2);
  library->start();
  ASSERT_TRUE(executor_.runUntil([&] { return library->hasLoaded(); }));
  // The sidebar reads the table as well and fails on its own.
  library->index()->database().write([](Connection& c) { c.execute("ALTER TABLE assets RENAME TO assets_gone"); });
  ASSERT_TRUE(executor_.runUntil([&] { return titles.size() == 2; }));
  EXPECT_EQ(library->photoCount(), 2);
  scheduler_.advance(std::chrono::seconds(5));
  executor_.runUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "Die Zeitleiste ließ sich nicht lesen"), 1);
  EXPECT_EQ(titles.size(), 2u);
}

TEST_F(LibraryTests, ProgressFromAnyThreadReachesTheStatusLine) {
  auto library = makeLibrary(environment());
  library->start();
  std::thread([&] {
    library->reportProgress(1, SyncEngine::Progress{SyncEngine::Phase::thumbnails, 0, 3, 10});
    library->reportProgress(2, SyncEngine::Progress{SyncEngine::Phase::idle, 0, 0, 0, 2});
  }).join();
  ASSERT_TRUE(executor_.runUntil([&] { return library->progressBySource().size() == 2; }));
  EXPECT_EQ(library->statusText(), "Vorschaubilder: 3 von 10");
}

}  // namespace
}  // namespace pelvaro
