/*
 * Takes a Library through adding, syncing, losing, restoring and removing photo sources, with an
 * executor the test pumps and a clock it moves by hand. A test changes files or the index, calls
 * the library, and lets finishSyncs pump the executor until the running syncs have reported back.
 * Figures read straight from the index are then current, while the photo count and the sidebar
 * arrive through observations and need settle as well. Periodic checks and pauses pass when the
 * scheduler is advanced, so minutes of waiting cost no real time. Failures come from a scripted
 * connector that throws a chosen error, at once or after being held.
 */
#include <gtest/gtest.h>

#include <latch>

#include "ImageFixtures.h"
#include "LibraryEnvironment.h"
#include "ManualScheduler.h"
#include "Pelvaro/Model/Library.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "Platform/Base64.h"
#include "Platform/Cancellation.h"
#include "Platform/Concurrency.h"
#include "Platform/FolderBookmark.h"
#include "Platform/HttpError.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

using namespace std::chrono_literals;
using testing::ManualScheduler;
using testing::QueueExecutor;
using testing::TemporaryDirectory;
using Property = Library::Property;

// Returns whatever `answer` holds at the time of the call and keeps the button text and message of
// each request in `asked`. The environment holds a plain pointer to it, so it has to outlive the
// libraries built from that environment.
class ScriptedChooser final : public FolderChooser {
 public:
  std::vector<std::filesystem::path> chooseFolders(const std::string& buttonText, const std::string& message) override {
    asked.emplace_back(buttonText, message);
    return answer;
  }
  std::vector<std::filesystem::path> answer;
  std::vector<std::pair<std::string, std::string>> asked;
};

// A source whose listing fails with a given error, optionally only after the
// test opens its gate (or the sync is cancelled).
class FailingConnector final : public SourceConnector {
 public:
  FailingConnector(SourceKind kind, std::exception_ptr error, bool waits = false)
      : kind_(kind), error_(std::move(error)), waits_(waits) {}
  SourceKind kind() const override { return kind_; }
  ChangeBatch changes(const std::optional<std::string>&, std::stop_token stop) const override {
    // Tells the test that the listing has really begun. The latch starts at one and must not be
    // counted down below zero, so one connector object can serve a single listing; a test that
    // needs a second one makes a new object.
    entered.count_down();
    if (waits_) {
      // A latch cannot be waited on together with a stop token, so the gate is polled with a 5 ms
      // wait between tries. On cancellation the loop is left by an exception, and `error_` is then
      // not thrown.
      while (!gate.try_wait()) {
        waitFor(stop, 5ms);
        throwIfCancelled(stop);
      }
    }
    // Rethrowing the stored pointer keeps the error's concrete type, which decides whether the
    // library shows an alert, stays quiet or marks a folder missing.
    std::rethrow_exception(error_);
  }
  std::vector<std::uint8_t> thumbnail(const std::string&, ThumbnailSize, std::stop_token) const override {
    throw ConnectorError::unsupportedFormat();
  }
  std::filesystem::path original(const std::string&, std::stop_token) const override {
    throw ConnectorError::unsupportedFormat();
  }
  bool providesDetails() const override { return false; }

  // Both latches are mutable because changes() is const yet has to count one down and try the
  // other.
  mutable std::latch entered{1};
  mutable std::latch gate{1};

 private:
  SourceKind kind_;
  std::exception_ptr error_;
  bool waits_;
};

class LibrarySourcesTests : public ::testing::Test {
 protected:
  LibrarySourcesTests() { std::filesystem::create_directory(photos_); }

  // Each call builds a fresh environment over the same executor, clock, settings and directory. A
  // second library made in one test therefore finds the sources that the first one stored.
  Library::Environment environment() {
    auto env = testing::libraryEnvironment(executor_, scheduler_, settings_, dir_.path());
    env.folderChooser = &chooser_;
    return env;
  }

  std::unique_ptr<Library> makeLibrary() {
    auto library = std::make_unique<Library>(environment());
    // Counts the notifications for each property; a property not heard of yet reads as zero.
    // Libraries that a test constructs directly from environment() have no such observer and leave
    // these counts alone.
    library->addObserver([this](Property p) { ++notifications_[p]; });
    return library;
  }

  void addPhoto(const std::filesystem::path& folder, const std::string& name) {
    // Distinct pictures: alike ones taken seconds apart fold into one series.
    testing::writeFile(folder / name,
                       testing::makePatternJPEG(64, 48, static_cast<unsigned>(std::hash<std::string>{}(name))));
  }

  // Runs the main thread until every sync has handed back its outcome.
  void finishSyncs(Library& library) {
    // A failed ASSERT_TRUE returns from this helper only, so the calling test carries on with its
    // own checks even when the syncs did not finish.
    ASSERT_TRUE(executor_.runUntil([&] { return library.runningSyncCount() == 0; }));
  }

  // Lets the observations deliver and their pauses pass.
  void settle() {
    // The predicate never holds, so each round pumps for its full 150 ms and then moves the clock
    // 2 s to end pauses. The second round delivers what the first one released. One call thus
    // moves the test clock by 4 s, which counts towards the next folder check.
    for (int i = 0; i < 2; ++i) {
      executor_.runUntil([] { return false; }, 150ms);
      scheduler_.advance(2s);
    }
  }

  // A started model with the folder of two photos added and synced.
  std::unique_ptr<Library> startWithTwoPhotos() {
    addPhoto(photos_, "a.jpg");
    addPhoto(photos_, "b.jpg");
    auto library = makeLibrary();
    library->start();
    library->addLocalFolder(photos_);
    finishSyncs(*library);
    return library;
  }

  std::int64_t photosOf(Library& library, std::int64_t sourceID) { return library.index()->assetCount(sourceID); }

  // Declared first because the initializer of `photos_` uses it. Members are destroyed in reverse
  // order, so the directory also goes last, after the executor and the scheduler.
  TemporaryDirectory dir_;
  std::filesystem::path photos_ = dir_ / "Urlaub";
  QueueExecutor executor_;
  ManualScheduler scheduler_;
  MemorySettingsStore settings_;
  ScriptedChooser chooser_;
  std::map<Property, int> notifications_;
};

TEST_F(LibrarySourcesTests, AddingAFolderSyncsItAndTheCheckFindsANewFile) {
  addPhoto(photos_, "a.jpg");
  addPhoto(photos_, "b.jpg");
  auto library = makeLibrary();
  library->start();
  // The `sub` folder does not exist and the path ends in a separator. The source must still be
  // stored under the plain path, or the same folder could be added again under another spelling.
  library->addLocalFolder(photos_ / "sub" / ".." / "");

  ASSERT_EQ(library->localFolders().size(), 1u);
  const auto folder = library->localFolders()[0];
  EXPECT_EQ(folder.name, "Urlaub");
  EXPECT_EQ(folder.path, photos_.string());
  EXPECT_FALSE(folder.missing);
  EXPECT_FALSE(folder.isNetwork);
  // The sync is started inside addLocalFolder and cannot be reported as finished before the
  // executor is pumped, so this holds without a race.
  EXPECT_TRUE(library->isSyncing(folder.id));
  const auto row = library->index()->source(folder.id);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->rootPath, photos_.string());
  // The index keeps the folder's bookmark as base64 text in rootFolderID; decoded, it must lead
  // back to the folder that was added.
  const auto bookmark = base64::decode(row->rootFolderID.value_or(""));
  ASSERT_TRUE(bookmark.has_value());
  EXPECT_EQ(FolderBookmark::fromData(*bookmark)->path(), photos_);

  finishSyncs(*library);
  EXPECT_FALSE(library->isSyncing(folder.id));
  EXPECT_EQ(photosOf(*library, folder.id), 2);
  EXPECT_EQ(library->index()->pendingCount(folder.id), 0) << "thumbnails were fetched";
  EXPECT_EQ(library->progressBySource().at(folder.id).phase, SyncEngine::Phase::idle);
  ASSERT_NE(library->connector(folder.id), nullptr);
  EXPECT_EQ(library->connector(folder.id)->kind(), SourceKind::localFolder);
  EXPECT_EQ(library->connector(folder.id + 1), nullptr);

  addPhoto(photos_, "c.jpg");
  // Pumping the executor has not moved the clock, so the check is still 300 s away from the
  // adding. After 299 s nothing runs; one more second reaches it exactly.
  scheduler_.advance(299s);
  EXPECT_EQ(library->runningSyncCount(), 0u) << "not read before the check";
  scheduler_.advance(1s);
  EXPECT_EQ(library->runningSyncCount(), 1u);
  finishSyncs(*library);
  EXPECT_EQ(photosOf(*library, folder.id), 3);
  // assetCount reads the index directly and was right once the sync ended. photoCount and
  // sourceSummaries are filled by observations, so they need this call first.
  settle();
  EXPECT_EQ(library->photoCount(), 3);
  ASSERT_EQ(library->sourceSummaries().size(), 1u);
  EXPECT_EQ(library->sourceSummaries()[0].count, 3);
  EXPECT_FALSE(library->alert().has_value());
}

TEST_F(LibrarySourcesTests, AFolderRenamedAwayIsUnreachableAndComesBack) {
  auto library = startWithTwoPhotos();
  const auto id = library->localFolders()[0].id;

  const auto away = dir_ / "Ausgehängt";
  std::filesystem::rename(photos_, away);
  // The check itself notices the missing folder while the clock is advanced. It sets the flag
  // without starting a sync, so the missing files are not taken for deleted photos.
  scheduler_.advance(300s);
  EXPECT_TRUE(library->localFolders()[0].missing);
  EXPECT_EQ(library->runningSyncCount(), 0u) << "a folder that is not there is not synced";
  settle();
  EXPECT_EQ(library->photoCount(), 2) << "its photos stay listed";
  EXPECT_EQ(photosOf(*library, id), 2);
  EXPECT_FALSE(library->alert().has_value());

  std::filesystem::rename(away, photos_);
  // An explicit refresh does not wait for the next check, and it clears the flag before the sync
  // it starts has finished.
  library->refreshAllSources();
  EXPECT_FALSE(library->localFolders()[0].missing);
  finishSyncs(*library);
  EXPECT_EQ(photosOf(*library, id), 2);
  EXPECT_FALSE(library->localFolders()[0].missing);
  EXPECT_FALSE(library->alert().has_value());
}

TEST_F(LibrarySourcesTests, ANetworkFolderIsReadEveryHalfHourALocalOneAtEveryCheck) {
  const auto share = dir_ / "Freigabe";
  std::filesystem::create_directory(share);
  auto env = environment();
  // Replaces the volume test so that an ordinary temporary directory counts as a network share. It
  // must be set before the environment is moved into the library.
  env.isNetworkVolume = [share](const std::filesystem::path& folder) { return folder == share; };
  Library library(std::move(env));
  library.start();
  library.addLocalFolder(share);
  library.addLocalFolder(photos_);
  EXPECT_TRUE(library.localFolders()[0].isNetwork);
  EXPECT_FALSE(library.localFolders()[1].isNetwork);
  finishSyncs(library);

  // Both folders were read at time zero. The five checks here fall at 300 to 1500 s, short of 1800
  // s, so the share is passed over; the sixth check, after the loop, reaches 1800 s. Each sync is
  // finished before the next check, so that isSyncing speaks of that check alone.
  for (int check = 1; check <= 5; ++check) {
    scheduler_.advance(300s);
    EXPECT_FALSE(library.isSyncing(library.localFolders()[0].id)) << "check " << check;
    EXPECT_TRUE(library.isSyncing(library.localFolders()[1].id)) << "check " << check;
    finishSyncs(library);
  }
  scheduler_.advance(300s);
  EXPECT_TRUE(library.isSyncing(library.localFolders()[0].id)) << "30 minutes after its last read";
  finishSyncs(library);
}

TEST_F(LibrarySourcesTests, AddingThroughTheChooserTwiceAndFailingToAdd) {
  const auto second = dir_ / "Familie";
  std::filesystem::create_directory(second);
  auto library = makeLibrary();
  library->start();
  settle();
  // Taken after settle, so pauses left over from the start are not counted and the difference
  // further down comes from adding folders.
  const auto timers = scheduler_.pendingCount();

  // The third entry is the first one with a trailing separator, so three chosen paths make two
  // sources.
  chooser_.answer = {photos_, second, photos_ / ""};
  library->addLocalFolders();
  ASSERT_EQ(chooser_.asked.size(), 1u);
  EXPECT_EQ(chooser_.asked[0].first, "Hinzufügen");
  EXPECT_EQ(chooser_.asked[0].second,
            "Wähle Ordner mit Fotos. Pelvaro liest sie samt Unterordnern und verändert darin nichts.");
  EXPECT_EQ(library->localFolders().size(), 2u) << "the same folder twice is one source";
  EXPECT_EQ(library->index()->sources().size(), 2u);
  EXPECT_EQ(scheduler_.pendingCount(), timers + 1) << "one check loop for all folders";
  finishSyncs(*library);

  // An empty answer stands for a chooser closed without a choice and adds nothing. The path that
  // does not exist then raises the alert, and neither call may leave an entry in the folder list
  // or a row in the index.
  chooser_.answer.clear();
  library->addLocalFolders();
  library->addLocalFolder(dir_ / "gibt-es-nicht");
  ASSERT_TRUE(library->alert().has_value());
  EXPECT_EQ(library->alert()->title, "Der Ordner ließ sich nicht einbinden");
  EXPECT_NE(library->alert()->message.find("gibt-es-nicht"), std::string::npos);
  EXPECT_EQ(library->localFolders().size(), 2u);
  EXPECT_EQ(library->index()->sources().size(), 2u);
}

TEST_F(LibrarySourcesTests, StartRestoresFoldersRenewsStaleOnesAndRetriesMissingOnes) {
  const auto later = dir_ / "Später";
  std::filesystem::create_directory(later);
  std::int64_t staleID = 0, laterID = 0, brokenID = 0;
  std::optional<std::string> oldBookmark;
  {
    // Lives in its own block so that it is destroyed before the second library opens the same
    // index.
    auto first = makeLibrary();
    first->start();
    addPhoto(photos_, "a.jpg");
    first->addLocalFolder(photos_);
    first->addLocalFolder(later);
    finishSyncs(*first);
    staleID = first->localFolders()[0].id;
    laterID = first->localFolders()[1].id;
    oldBookmark = first->index()->source(staleID)->rootFolderID;
    // Written straight to the index, so the running library does not list it. The space and the
    // exclamation mark are not in the base64 alphabet, so the next start meets a bookmark it
    // cannot decode.
    brokenID = *first->index()->addSource(SourceKind::localFolder, "Kaputt", "/x", "kein base64!").id;
  }
  // The folder is replaced by another one at the same place; the second one is gone.
  std::filesystem::rename(photos_, dir_ / "alt");
  std::filesystem::create_directory(photos_);
  addPhoto(photos_, "neu.jpg");
  std::filesystem::rename(later, dir_ / "weg");

  auto library = makeLibrary();
  library->start();
  const auto& folders = library->localFolders();
  ASSERT_EQ(folders.size(), 3u);
  // The stored path still leads to a folder, so the source keeps its id and is given a new
  // rootFolderID. The list carries the old bookmark for the later folder, which could not be
  // found, and none for this one.
  EXPECT_EQ(folders[0].id, staleID);
  EXPECT_FALSE(folders[0].missing);
  EXPECT_FALSE(folders[0].bookmark.has_value());
  EXPECT_TRUE(folders[1].missing);
  EXPECT_TRUE(folders[1].bookmark.has_value()) << "kept to be tried again";
  EXPECT_EQ(folders[1].path, later.string());
  EXPECT_TRUE(folders[2].missing);
  EXPECT_EQ(folders[2].name, "Kaputt");

  const auto renewed = library->index()->source(staleID);
  EXPECT_NE(renewed->rootFolderID, oldBookmark);
  EXPECT_EQ(library->runningSyncCount(), 1u) << "only the folder that was found is read";
  finishSyncs(*library);
  EXPECT_EQ(library->index()->orderedAssets({1, 2}).size(), 1u) << "the old photo went with the new listing";
  EXPECT_EQ(photosOf(*library, staleID), 1);

  // Putting the folder back is enough: the next check tries the kept bookmark again and starts a
  // sync. The broken source has nothing that could be resolved and stays missing.
  std::filesystem::rename(dir_ / "weg", later);
  scheduler_.advance(300s);
  EXPECT_FALSE(library->localFolders()[1].missing) << "resolved again at the check";
  EXPECT_TRUE(library->localFolders()[2].missing);
  EXPECT_TRUE(library->isSyncing(laterID));
  EXPECT_FALSE(library->isSyncing(brokenID));
  finishSyncs(*library);
  EXPECT_FALSE(library->alert().has_value());
}

TEST_F(LibrarySourcesTests, RemovingAFolderRefreshesSidebarAndTimelineAndKeepsItsFiles) {
  auto library = startWithTwoPhotos();
  const auto id = library->localFolders()[0].id;
  settle();
  ASSERT_EQ(library->photoCount(), 2);
  ASSERT_EQ(library->sourceSummaries().size(), 1u);
  EXPECT_EQ(library->sourceSummaries()[0].count, 2);
  EXPECT_EQ(library->sourceSummaries()[0].displayName, "Urlaub");
  // The ids are read before the removal because the rows are gone afterwards, and they are needed
  // to ask the thumbnail cache. Finding a thumbnail there now gives its absence later a meaning.
  const auto ids = library->index()->orderedAssets({1, 2});
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_TRUE(library->thumbnailCache().contains(*ids[0].id));

  const int albumsTold = notifications_[Property::albums];
  // The folder list, connector, progress and cached thumbnails are gone as soon as the call
  // returns. The sidebar and the photo count follow through the observations, hence the settle
  // before they are checked.
  library->removeLocalFolder(id);
  EXPECT_TRUE(library->localFolders().empty());
  EXPECT_EQ(library->connector(id), nullptr);
  EXPECT_FALSE(library->progressBySource().contains(id));
  EXPECT_FALSE(library->thumbnailCache().contains(*ids[0].id));
  settle();
  EXPECT_TRUE(library->sourceSummaries().empty());
  EXPECT_EQ(library->photoCount(), 0);
  EXPECT_EQ(notifications_[Property::albums], albumsTold) << "unchanged albums tell nobody";
  EXPECT_TRUE(std::filesystem::exists(photos_ / "a.jpg"));

  // 600 s would cover two checks of 300 s each.
  scheduler_.advance(600s);
  EXPECT_EQ(library->runningSyncCount(), 0u) << "the check loop ended with the last folder";
  EXPECT_FALSE(library->alert().has_value());
}

TEST_F(LibrarySourcesTests, FailedSyncsAreRoutedByKind) {
  // `alert` tells whether the failure is shown, `idle` whether an idle progress entry remains. A
  // transport error gives both, being offline only the idle entry, and a cancellation neither.
  const struct {
    SourceKind kind;
    std::exception_ptr error;
    bool alert;
    bool idle;
  } cases[] = {
      {SourceKind::dropbox, std::make_exception_ptr(ConnectorError::transport("Der Server antwortet nicht.")), true,
       true},
      {SourceKind::googleDrive, std::make_exception_ptr(HttpError(HttpError::Code::timedOut, "offline")), false, true},
      {SourceKind::oneDrive, std::make_exception_ptr(CancellationError()), false, false},
  };
  auto library = makeLibrary();
  library->start();
  for (const auto& c : cases) {
    // The source is added to the index alone and its connector is handed to the sync directly, so
    // no account or server is involved. The method accepts any source kind, not just folders.
    const auto id = *library->index()->addSource(c.kind, "Quelle", std::nullopt, std::nullopt).id;
    // Clears the alert of the case before, which would otherwise be taken for this one's.
    library->setAlert(std::nullopt);
    library->runLocalFolderSync(id, std::make_shared<FailingConnector>(c.kind, c.error), "Titel");
    finishSyncs(*library);
    EXPECT_EQ(library->alert().has_value(), c.alert) << storedText(c.kind);
    if (c.alert) {
      EXPECT_EQ(library->alert()->title, "Titel");
      EXPECT_EQ(library->alert()->message, "Der Server antwortet nicht.");
    }
    // A cancelled sync leaves no progress; a failed one an idle progress.
    if (c.idle)
      EXPECT_EQ(library->progressBySource().at(id), SyncEngine::Progress{}) << storedText(c.kind);
    else
      EXPECT_FALSE(library->progressBySource().contains(id)) << storedText(c.kind);
    EXPECT_FALSE(library->isSyncing(id));
  }

  // Any failure of a folder marks it unreachable, offline ones included, and
  // shows nothing.
  library->setAlert(std::nullopt);
  library->addLocalFolder(photos_);
  const auto folder = library->localFolders()[0].id;
  finishSyncs(*library);
  for (auto error : {std::make_exception_ptr(HttpError(HttpError::Code::timedOut, "offline")),
                     std::make_exception_ptr(ConnectorError::notAuthorized())}) {
    // Resets the flag before each error; left set by the first failure, it would let the second
    // pass without having marked anything.
    library->setLocalFolderMissing(folder, false);
    library->runLocalFolderSync(folder, std::make_shared<FailingConnector>(SourceKind::localFolder, error), "T");
    finishSyncs(*library);
    EXPECT_TRUE(library->localFolders()[0].missing);
    EXPECT_EQ(library->progressBySource().at(folder), SyncEngine::Progress{});
  }
  EXPECT_FALSE(library->alert().has_value());
}

TEST_F(LibrarySourcesTests, ASecondRequestJoinsTheRunningSyncAndCancelStopsIt) {
  auto library = makeLibrary();
  library->start();
  const auto id = *library->index()->addSource(SourceKind::dropbox, "Dropbox", std::nullopt, std::nullopt).id;
  auto blocked = std::make_shared<FailingConnector>(
      SourceKind::dropbox, std::make_exception_ptr(ConnectorError::transport("nie")), true);
  library->runLocalFolderSync(id, blocked, "T");
  // Blocks the test thread without pumping the executor, which works because the listing runs on
  // another thread. From here on the first sync is certainly inside changes() and held there.
  blocked->entered.wait();
  // The joined call counts as running until the executor has handed back its return, so the count
  // goes from 2 to 1 while the first sync is still held. It adds no task of its own, hence the
  // single syncTasks notification.
  library->runLocalFolderSync(id, blocked, "T");
  EXPECT_EQ(library->runningSyncCount(), 2u);
  ASSERT_TRUE(executor_.runUntil([&] { return library->runningSyncCount() == 1; }))
      << "the second call returns at once";
  EXPECT_TRUE(library->isSyncing(id)) << "the first sync stays kept";
  EXPECT_EQ(notifications_[Property::syncTasks], 1);

  // The sync and its progress entry disappear at once, though the worker has yet to notice the
  // stop. Only finishSyncs waits for it to end, and its late outcome must not raise an alert.
  library->cancelSync(id);
  EXPECT_FALSE(library->isSyncing(id));
  EXPECT_FALSE(library->progressBySource().contains(id));
  finishSyncs(*library);
  EXPECT_FALSE(library->alert().has_value()) << "a cancelled sync is no failure";

  // Progress still on its way when the cancel comes does not bring the entry back.
  auto again = std::make_shared<FailingConnector>(
      SourceKind::dropbox, std::make_exception_ptr(ConnectorError::transport("nie")), true);
  library->runLocalFolderSync(id, again, "T");
  again->entered.wait();
  library->cancelSync(id);
  finishSyncs(*library);
  EXPECT_FALSE(library->progressBySource().contains(id));

  // Without an engine nothing starts.
  auto env = environment();
  // A database that fails to open leaves the library without an engine. The used connector can be
  // passed again below because its listing is not entered.
  env.openDatabase = []() -> std::shared_ptr<Database> { throw DatabaseError(26, 26, "kaputt"); };
  Library broken(std::move(env));
  broken.runLocalFolderSync(id, blocked, "T");
  EXPECT_EQ(broken.runningSyncCount(), 0u);
  broken.addLocalFolder(photos_);
  EXPECT_TRUE(broken.localFolders().empty());
}

// The pause is 300 ms from the last report. The second batch comes at 200 ms, so the list is still
// empty at 499 ms and is set at 500 ms. Thumbnail 1, reported twice, is listed once, and 3, hidden
// again within the pause, is left out.
TEST_F(LibrarySourcesTests, VisibleThumbnailsReachTheEngineAfterThePause) {
  auto library = makeLibrary();
  library->setThumbnailVisible(1, true);
  library->setThumbnailVisible(2, true);
  scheduler_.advance(200ms);
  library->setThumbnailVisible(1, true);
  library->setThumbnailVisible(3, true);
  library->setThumbnailVisible(3, false);
  scheduler_.advance(299ms);
  EXPECT_TRUE(library->engine()->priority().empty()) << "each report restarts the pause";
  scheduler_.advance(1ms);
  EXPECT_EQ(library->engine()->priority(), (std::vector<std::int64_t>{1, 2}));
}

TEST_F(LibrarySourcesTests, SidebarFailureEndsTheObservationWithOneAlert) {
  auto library = makeLibrary();
  // Created in the reverse of the expected order, so finding "A" first shows that the sidebar does
  // not simply follow creation.
  library->index()->createAlbum(AlbumKind::category, "b");
  library->index()->createAlbum(AlbumKind::gallery, "A");
  library->start();
  settle();
  ASSERT_EQ(library->albums().size(), 2u);
  EXPECT_EQ(library->albums()[0].name, "A");

  // Takes away a table the sidebar reads. The commit itself sets off the observation, whose query
  // then fails. The later settle gives a second alert time to appear, and the count of one shows
  // that none did.
  library->index()->database().write([](Connection& c) { c.execute("ALTER TABLE persons RENAME TO persons_gone"); });
  ASSERT_TRUE(executor_.runUntil([&] { return library->alert().has_value(); }));
  EXPECT_EQ(library->alert()->title, "Die Seitenleiste ließ sich nicht lesen");
  settle();
  EXPECT_EQ(notifications_[Property::alert], 1);
  EXPECT_EQ(library->albums().size(), 2u) << "the last values stay";
}

TEST_F(LibrarySourcesTests, ABurstOfCommitsIsAppliedAtMostTwiceASecond) {
  auto library = makeLibrary();
  library->start();
  settle();
  // Taken after the start has settled, so that the initial values are not counted as part of the
  // burst.
  const int before = notifications_[Property::hiddenCount];
  library->index()->database().write([](Connection& c) {
    c.execute("INSERT INTO sources (id, kind, displayName) VALUES (7, 'localFolder', 'x')");
  });
  // Makes 100 separate commits and pumps after each, so results can arrive between them. The clock
  // stands still meanwhile, so the pause after the first applied result cannot end during the
  // burst.
  for (int i = 0; i < 100; ++i) {
    library->index()->database().write([i](Connection& c) {
      Asset asset = Asset::make(7, "p" + std::to_string(i), std::nullopt, std::nullopt);
      asset.insert(c);
      c.execute("UPDATE assets SET hidden = 1 WHERE id = ?", {asset.id.value()});
    });
    executor_.runPending();
  }
  executor_.runUntil([] { return false; }, 200ms);
  EXPECT_LE(notifications_[Property::hiddenCount] - before, 1) << "only the first result before the pause";
  // Each advance ends one pause of half a second. That allows at most three notifications: one
  // during the burst and one for each advance. The checks set upper bounds because how many
  // results arrive in time depends on real threads, but the final value must be the full 100.
  scheduler_.advance(500ms);
  executor_.runUntil([] { return false; }, 200ms);
  scheduler_.advance(500ms);
  EXPECT_EQ(library->hiddenCount(), 100);
  EXPECT_LE(notifications_[Property::hiddenCount] - before, 3);
}

}  // namespace
}  // namespace pelvaro
