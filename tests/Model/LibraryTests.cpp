/*
 * Follows a Library from its making through start() to its destruction. The tests swap hooks of
 * the environment before makeLibrary or write to the index directly, then read the outcome from
 * alerts, asset states, files and notification counts. Work in the background reaches the model
 * through executor_, so a test runs the executor or polls before it checks; an earlier check would
 * see the old state. Once started, the index refuses the test's own thread, which is why most
 * reads go through testing::permitted. Where one run must leave something to the next, a block
 * ends the first Library before the second is made over the same files.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <latch>
#include <map>
#include <thread>

#include "ModelFixture.h"
#include "Platform/Cancellation.h"
#include "Platform/Concurrency.h"
#include "Platform/DatabaseValue.h"
#include "Platform/Http/HttpError.h"

namespace pelvaro {
namespace {

using namespace std::chrono_literals;
using testing::FailingConnector;

class LibraryTests : public testing::ModelTest {};

TEST_F(LibraryTests, TestModeUsesAnEmptyInMemoryIndexAndStartsNothing) {
  auto env = environment();
  env.testMode = true;
  // A hook that throws makes a call to it show: the non-null index and the absent alert below hold
  // only if test mode got its index without this hook.
  env.openDatabase = []() -> std::shared_ptr<Database> { throw std::runtime_error("must not open the file"); };
  auto library = makeLibrary(std::move(env));
  ASSERT_NE(library->index(), nullptr);
  EXPECT_TRUE(testing::permitted(library->index())->sources().empty());
  library->start();
  EXPECT_FALSE(library->started());
  // No task waits in the executor, so start() did not even queue work. That started() is false
  // would not show this by itself.
  EXPECT_EQ(executor_.runPending(), 0);
  EXPECT_FALSE(library->alert().has_value());
}

TEST_F(LibraryTests, FailingIndexOpenShowsAnAlertAndTheModelKeepsRunning) {
  auto env = environment();
  env.openDatabase = []() -> std::shared_ptr<Database> { throw DatabaseError(26, 26, "file is not a database"); };
  auto library = makeLibrary(std::move(env));
  // From here on index and engine are both null, and the calls below must cope with it: start()
  // stays without effect, the timeline still takes a filter, and adding a folder ends in an alert.
  EXPECT_EQ(library->index(), nullptr);
  EXPECT_EQ(library->engine(), nullptr);
  ASSERT_TRUE(library->alert().has_value());
  EXPECT_EQ(library->alert()->title, "Die Datenbank ließ sich nicht öffnen");
  // SQLite's own text goes to the log only.
  const std::string unreadable =
      "Pelvaro konnte seine Datenbank nicht lesen oder schreiben. Versuche es erneut; hilft das nicht, starte Pelvaro "
      "neu.";
  EXPECT_EQ(library->alert()->message, unreadable);
  library->start();
  EXPECT_FALSE(library->started());
  library->timeline().setFilter(TimelineFilter::hidden());
  EXPECT_EQ(library->timeline().filter(), TimelineFilter::hidden());

  // Adding a folder tells why it cannot be done, instead of doing nothing.
  library->setAlert(std::nullopt);
  // The alert from the failed opening was cleared just before, so the one checked next can only
  // come from this call. Its message puts the reason in front of the same advice the first alert
  // gave.
  library->localFolders().addLocalFolders();
  ASSERT_TRUE(library->alert().has_value());
  EXPECT_EQ(library->alert()->title, "Der Ordner ließ sich nicht einbinden");
  EXPECT_EQ(library->alert()->message,
            "Pelvaro kann keine Ordner aufnehmen, weil sich die Datenbank beim Start nicht öffnen ließ. " + unreadable);

  // So does a folder chosen in the picker of a drive.
  const std::vector<std::pair<std::function<void()>, std::string>> choices = {
      {[&] { library->dropbox().chooseFolder("/Fotos"); }, "Der Dropbox-Ordner ließ sich nicht einbinden"},
      {[&] { library->cloudSources().chooseFolder(SourceKind::googleDrive, "f1", "Meine Ablage › Fotos"); },
       "Der Ordner bei Google Drive ließ sich nicht einbinden"},
      {[&] { library->cloudSources().chooseFolder(SourceKind::oneDrive, "root", "OneDrive"); },
       "Der Ordner bei OneDrive ließ sich nicht einbinden"},
  };
  // The alert is cleared in each round, or a choice that stays silent would pass on the alert of
  // the one before. The titles differ by service; the message is shared and, unlike that of a
  // local folder, ends without the general advice.
  for (const auto& [choose, title] : choices) {
    library->setAlert(std::nullopt);
    choose();
    ASSERT_TRUE(library->alert().has_value()) << title;
    EXPECT_EQ(library->alert()->title, title);
    EXPECT_EQ(library->alert()->message,
              "Pelvaro kann keine Ordner aufnehmen, weil sich die Datenbank beim Start nicht öffnen ließ.");
  }
}

TEST_F(LibraryTests, StrayTemporaryThumbnailFilesAreRemovedAtTheStart) {
  const auto stray = dir_ / "Thumbnails/2a/.42.jpg.A.tmp";
  std::filesystem::create_directories(stray.parent_path());
  std::ofstream(stray) << "halb";
  // Dated back by an hour, so the file is plainly older than the Library made next and cannot be
  // taken for one it is writing itself.
  std::filesystem::last_write_time(stray, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  auto library = makeLibrary(environment());
  // Making the Library is enough, start() is not called here. The removal need not be done when
  // makeLibrary returns, so the loop waits up to 500 × 10 ms = 5 s and stops as soon as the file
  // is gone.
  for (int i = 0; i < 500 && std::filesystem::exists(stray); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(std::filesystem::exists(stray));
}

TEST_F(LibraryTests, PhotosWhoseThumbnailFileWentMissingAreFetchedAgainAfterTheStart) {
  auto library = makeLibrary(environment());
  addPhotos(*library, 2);
  // Both photos are marked by hand, but only photo 1 gets a file below. Index and cache now
  // disagree about photo 2, which is the state the start has to repair.
  testing::permitted(library->index())->database().write([](Connection& c) {
    c.execute("UPDATE assets SET state = 'thumbnailed'");
  });
  // Three bytes are no picture, but they do here: the test needs a file to be there for photo 1,
  // not one that decodes.
  library->thumbnailCache().store(Blob{1, 2, 3}, 1);
  auto stateOf = [&](std::int64_t id) { return testing::permitted(library->index())->asset(id)->state; };
  EXPECT_EQ(stateOf(2), AnalysisState::thumbnailed) << "the files are looked at only once the window shows";

  library->start();
  // Waits for the state of photo 2 to change, for at most 5 s. Photo 1 is checked only afterwards,
  // when the look has already dealt with its neighbour; checked at once, it would pass even if no
  // look had run.
  for (int i = 0; i < 500 && stateOf(2) != AnalysisState::pending; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(stateOf(2), AnalysisState::pending);
  EXPECT_EQ(stateOf(1), AnalysisState::thumbnailed);
}

// After a clean end the next start trusts the cache without looking at its
// files: a photo the index says has a thumbnail keeps that state, though its
// file is missing, and the start neither flushes nor leaves the record behind
// until it ends cleanly itself.
TEST_F(LibraryTests, AfterACleanEndTheNextStartLeavesTheLookAtEveryFileOut) {
  const auto record = dir_ / "Thumbnails" / ThumbnailCache::cleanEndRecordName;
  std::promise<void> looked;
  auto env = environment();
  // Called once both looks have ended, and again at the end for the stores.
  env.flushFileSystem = [&looked, first = std::make_shared<std::atomic<bool>>(true)](const std::filesystem::path&) {
    // A promise takes a value once and throws at the second set_value, so exchange lets only the
    // first flush through. The flag sits behind a shared_ptr because std::function copies its
    // callable and an atomic cannot be copied; this way the copies share one flag.
    if (first->exchange(false)) looked.set_value();
  };
  {
    auto library = makeLibrary(env);
    addPhotos(*library, 2);
    testing::permitted(library->index())->database().write([](Connection& c) {
      c.execute("UPDATE assets SET state = 'thumbnailed'");
    });
    library->thumbnailCache().store(Blob{1}, 1);
    library->thumbnailCache().store(Blob{2}, 2);
    library->start();
    // Holds the block open until the first flush has come. Without the wait the Library could be
    // destroyed while the looks are still running, and the record expected below would depend on
    // timing.
    looked.get_future().wait();
  }
  ASSERT_TRUE(std::filesystem::exists(record));

  int flushes = 0;
  env = environment();
  env.flushFileSystem = [&flushes](const std::filesystem::path&) { ++flushes; };
  {
    auto library = makeLibrary(env);
    // A change of the index alone: the files are as the clean end left them.
    addPhotos(*library, 1, 10);
    // Photo 3 is now called thumbnailed with no file behind it. Had the looks run after this
    // start, it would fall back to pending, as photo 2 does in the test before.
    testing::permitted(library->index())->database().write([](Connection& c) {
      c.execute("UPDATE assets SET state = 'thumbnailed'");
    });
    library->start();
  }
  // The counter is read after the block, so it covers the end of the Library as well. Nothing was
  // stored in this run, and so the end had no stores to flush either.
  EXPECT_EQ(flushes, 0) << "the looks did not run";
  EXPECT_TRUE(std::filesystem::exists(record)) << "taken at the start, written again at the clean end";
  // This third Library is never started and serves only to read the states. As files are looked at
  // only after start(), it cannot change what it is asked about.
  auto library = makeLibrary(environment());
  for (const auto id : {1, 2, 3})
    EXPECT_EQ(testing::permitted(library->index())->asset(id)->state, AnalysisState::thumbnailed) << id;
}

// Thumbnail files cut short (by a crash of the machine during a sync) do not
// decode: the grid's request removes them, and the photos are fetched again and
// drawn while the application runs, once each.
TEST_F(LibraryTests, ThumbnailsCutShortAreMadeAgainWithoutARestart) {
  auto library = startWithTwoPhotos();
  const auto ids = testing::permitted(library->index())->database().read([](Connection& c) {
    return c.fetchAll<std::int64_t>("SELECT id FROM assets ORDER BY id");
  });
  ASSERT_EQ(ids.size(), 2u);
  const auto& cache = library->thumbnailCache();
  // Half a file is still a file: a look that only asks whether it exists would be content, and the
  // damage comes out when the image is decoded.
  for (const auto id : ids)
    std::filesystem::resize_file(cache.fileOf(id), std::filesystem::file_size(cache.fileOf(id)) / 2);

  std::map<std::int64_t, ThumbnailLoader::Image> shown;
  std::vector<ThumbnailLoader::Request> requests;
  // Asks for both images and waits until both callbacks have run. An image that could not be made
  // arrives as null and still gets an entry in shown, so the size counts answers, not pictures.
  // The requests are kept outside the lambda and so outlive each round.
  const auto show = [&] {
    shown.clear();
    for (const auto id : ids)
      requests.push_back(
          library->thumbnails().image(id, [&shown, id](ThumbnailLoader::Image image) { shown[id] = image; }));
    return executor_.runUntil([&] { return shown.size() == ids.size(); });
  };
  ASSERT_TRUE(show());
  for (const auto id : ids) EXPECT_EQ(shown[id], nullptr) << id;

  // The three conditions have to hold together. Right after the damaged file is removed the index
  // may still say thumbnailed, so the state alone proves nothing; and as long as a sync runs, the
  // photos may still be in work.
  const auto made = [&] {
    for (const auto id : ids)
      if (testing::permitted(library->index())->asset(id)->state != AnalysisState::thumbnailed || !cache.contains(id))
        return false;
    return library->syncs().runningSyncCount() == 0;
  };
  ASSERT_TRUE(executor_.runUntil(made, std::chrono::seconds(60)));
  ASSERT_TRUE(show());
  for (const auto id : ids) EXPECT_NE(shown[id], nullptr) << id;
}

TEST_F(LibraryTests, StartRunsOnceAndDeliversTheTimeline) {
  auto library = makeLibrary(environment());
  addPhotos(*library, 3);
  library->start();
  // The second call must change nothing. One notification for started and one for the timeline's
  // sections show that neither the start nor the load was done twice.
  library->start();
  EXPECT_EQ(notifications_[LibraryProperty::started], 1);
  ASSERT_TRUE(executor_.runUntil([&] { return library->timeline().hasLoaded(); }));
  EXPECT_EQ(library->timeline().photoCount(), 3);
  EXPECT_EQ(notifications_[TimelineProperty::sections], 1);
}

TEST_F(LibraryTests, OnceStartedTheIndexRefusesTheGuiThread) {
  if (!Database::refusesThreads()) GTEST_SKIP() << "this build does not refuse threads";
  auto library = makeLibrary(environment());
  EXPECT_NO_THROW(library->index()->sources()) << "the model is made before the window shows";
  library->start();
  EXPECT_THROW(library->index()->sources(), std::logic_error);
  // Tells the fixture's guiThread_ that the one refusal just provoked was intended.
  guiThread_.refusedOnPurpose(1);
  // The same read from another thread must pass. get() rethrows here whatever was thrown over
  // there, so EXPECT_NO_THROW would notice a refusal on that thread too.
  EXPECT_NO_THROW(std::async(std::launch::async, [&] { return library->index()->sources(); }).get());
}

TEST_F(LibraryTests, FailedSyncsAreRoutedByKind) {
  // One row for each way a sync can fail: alert says whether the user is told, idle whether an
  // entry of progress stays behind. A transport error is told, a timeout passes silently, and a
  // cancellation leaves neither alert nor progress.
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
    // Each case gets a source of its own, so that neither progress nor an alert already told
    // carries over from the case before.
    const auto id = *testing::permitted(library->index())->addSource(c.kind, "Quelle", std::nullopt, std::nullopt).id;
    library->setAlert(std::nullopt);
    library->syncs().runSync(id, std::make_shared<FailingConnector>(c.kind, c.error), "Titel");
    finishSyncs(*library);
    EXPECT_EQ(library->alert().has_value(), c.alert) << storedText(c.kind);
    if (c.alert) {
      EXPECT_EQ(library->alert()->title, "Titel");
      EXPECT_EQ(library->alert()->message,
                "Der Server antwortet nicht. Pelvaro versucht es beim nächsten Abgleich erneut.");
    }
    // A cancelled sync leaves no progress; a failed one an idle progress.
    if (c.idle)
      EXPECT_EQ(library->syncs().progressBySource().at(id), SyncEngine::Progress{}) << storedText(c.kind);
    else
      EXPECT_FALSE(library->syncs().progressBySource().contains(id)) << storedText(c.kind);
    EXPECT_FALSE(library->syncs().isSyncing(id));
  }

  // Any failure of a folder marks it unreachable, offline ones included. A
  // folder that is gone says no more; any other failure would stop the sync
  // unseen, so it is told once until a sync succeeds again.
  library->localFolders().addLocalFolder(photos_);
  awaitFolders(*library, 1);
  const auto folder = library->localFolders().folders()[0].id;
  // The folder's own first sync, begun when it was added, has to end before the cases below start
  // theirs for the same source.
  finishSyncs(*library);
  const std::string noAccess =
      "Pelvaro darf den Ordner nicht mehr lesen. Entferne ihn unter Einstellungen > Quellen und füge ihn erneut hinzu.";
  const std::string diskFull =
      "Auf dem Datenträger ist kein Platz mehr für Pelvaros Datenbank und Vorschaubilder. Schaffe Platz; beim "
      "nächsten Einlesen macht Pelvaro weiter.";
  // The order of the rows matters, since each builds on what was told before. The second
  // notAuthorized is silent because of the first; the null row then clears that memory. A full
  // disk is tried once as a database error and once as a file system error, with a success between
  // them, and both must give the same text.
  const struct {
    std::exception_ptr error;
    std::optional<std::string> alert;
  } folderCases[] = {
      {std::make_exception_ptr(HttpError(HttpError::Code::timedOut, "offline")), std::nullopt},
      {std::make_exception_ptr(ConnectorError::notFound(photos_.string())), std::nullopt},
      {std::make_exception_ptr(ConnectorError::notAuthorized()), noAccess},
      {std::make_exception_ptr(ConnectorError::notAuthorized()), std::nullopt},  // told already
      {nullptr, std::nullopt},                                                   // a sync that succeeds
      {std::make_exception_ptr(DatabaseError(13, 13, "database or disk is full")), diskFull},
      {nullptr, std::nullopt},
      {std::make_exception_ptr(
           std::filesystem::filesystem_error("write", std::make_error_code(std::errc::no_space_on_device))),
       diskFull},
  };
  for (const auto& c : folderCases) {
    library->setAlert(std::nullopt);
    // Set back to false before each round, so that the flag checked afterwards was set by this
    // round's sync and not left by the last.
    library->localFolders().setLocalFolderMissing(folder, false);
    // A row without an error takes the ordinary way: readLocalFolder reads the real folder with
    // its own connector, which is what counts as a success.
    if (c.error)
      library->syncs().runSync(folder, std::make_shared<FailingConnector>(SourceKind::localFolder, c.error), "T");
    else
      library->localFolders().readLocalFolder(folder);
    finishSyncs(*library);
    EXPECT_EQ(library->localFolders().folders()[0].missing, c.error != nullptr);
    if (c.error) {
      EXPECT_EQ(library->syncs().progressBySource().at(folder), SyncEngine::Progress{});
    }
    // Both sides are optionals, so the comparison also catches an alert where silence was
    // expected, not just a wrong text.
    EXPECT_EQ(library->alert() ? std::optional(library->alert()->message) : std::nullopt, c.alert);
    if (c.alert) {
      // A full disk is no fault of the folder.
      EXPECT_EQ(library->alert()->title, c.alert == diskFull ? "Kein Platz mehr auf dem Datenträger" : "T");
    }
  }
}

// A service that trickles does so sync after sync: told once, and again only
// after a sync of the source has succeeded.
TEST_F(LibraryTests, AnAnswerTooSlowIsToldOnceUntilASyncSucceeds) {
  auto library = makeLibrary();
  library->start();
  const auto id =
      *testing::permitted(library->index())->addSource(SourceKind::oneDrive, "Quelle", std::nullopt, std::nullopt).id;
  const auto tooSlow = std::make_exception_ptr(HttpError(HttpError::Code::tooSlow));
  // Traced through: the first slow answer is told, the second is silent, the null error stands for
  // a sync that succeeds and tells nothing, and the fourth round is told again. Without the third
  // round the fourth would have to be silent like the second.
  const std::pair<std::exception_ptr, bool> rounds[] = {
      {tooSlow, true}, {tooSlow, false}, {nullptr, false}, {tooSlow, true}};
  for (const auto& [error, told] : rounds) {
    library->setAlert(std::nullopt);
    library->syncs().runSync(id, std::make_shared<FailingConnector>(SourceKind::oneDrive, error), "Titel");
    finishSyncs(*library);
    ASSERT_EQ(library->alert().has_value(), told);
    if (told) {
      EXPECT_EQ(
          library->alert()->message,
          "Der Server antwortet zu langsam (Zeitüberschreitung). Pelvaro versucht es beim nächsten Abgleich erneut.");
    }
  }
}

}  // namespace
}  // namespace pelvaro
