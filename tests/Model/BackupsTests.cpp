/*
 * Takes a photo library's backup from the wording of its summary to a restore at the next start. A
 * fixture builds the library around a scripted file dialog, a support folder that can be swapped
 * or made to fail, a cache inside the test's directory and a relaunch that is merely counted.
 * Exporting and checking an import are work whose end the tests await on the executor. Confirming
 * stages the checked backup in the support folder, and the next library built with the instance
 * lock puts it in place. Results are read from alerts, the index and the files left behind.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "ModelFixture.h"
#include "OrganizingFixture.h"
#include "Pelvaro/Model/BackupSummary.h"
#include "Platform/InstanceLock.h"
#include "SmallDisk.h"
#include "TextFiles.h"

namespace pelvaro {
namespace {

namespace fs = std::filesystem;
using Manifest = LibraryBackup::Manifest;

TEST(BackupSummaryTests, CountsDatesAndSourceLabels) {
  const Calendar berlin("Europe/Berlin");
  // Berlin is one hour ahead of UTC in early March, so 12:00 UTC has to appear as 13:00 in the
  // summaries below.
  const auto march4 = dateFromMilliseconds(1709553600000);  // 2024-03-04 12:00 UTC
  const struct {
    // The two numbers after the version are the photo count and the thumbnail count: 0 and 12345
    // come out as "0 Fotos, 12.345 Vorschaubilder". A Dropbox source with an empty root name reads
    // "ganze Dropbox", while one with no root name gets no brackets. A local folder shows its name
    // without its path.
    Manifest manifest;
    std::string summary;
  } cases[] = {
      {{1, march4, "1", 1, 1, {}, {}}, "Stand vom 4. März 2024 um 13:00: 1 Foto, 1 Vorschaubilder."},
      {{1, march4, "1", 0, 12345, {}, {}}, "Stand vom 4. März 2024 um 13:00: 0 Fotos, 12.345 Vorschaubilder."},
      {{1,
        march4,
        "1",
        2,
        2,
        {{SourceKind::dropbox, "Dropbox", ""},
         {SourceKind::dropbox, "Dropbox", std::nullopt},
         {SourceKind::googleDrive, "Google Drive", "Fotos"},
         {SourceKind::photoKit, "Fotos", std::nullopt},
         {SourceKind::localFolder, "Urlaub", "/home/anna/Urlaub"}},
        {}},
       "Stand vom 4. März 2024 um 13:00: 2 Fotos, 2 Vorschaubilder.\nQuellen: Dropbox (ganze Dropbox), Dropbox, "
       "Google Drive (Fotos), iCloud-Fotos und Urlaub"},
  };
  for (const auto& c : cases) EXPECT_EQ(backupSummary(c.manifest, berlin, "de_DE", "de_DE"), c.summary);

  // No calendar is passed here. In Berlin this moment is already 00:00 on 5 March, so the expected
  // 03-04 is the UTC day, not the Berlin one.
  EXPECT_EQ(proposedBackupName(dateFromMilliseconds(1709593200000)),  // 2024-03-04 23:00 UTC
            "Pelvaro-Sicherung 2024-03-04.pelvarobackup");
}

// Stands in for the file dialogs: it notes what was asked and returns `answer` at once. The answer
// isn't used up, so later dialogs get the same path until a test changes it; an empty answer is a
// cancelled dialog.
class ScriptedBackupChooser final : public BackupFileChooser {
 public:
  std::optional<fs::path> chooseExportFile(const std::string& title, const std::string& message,
                                           const std::string& proposedName) override {
    // Joined with bars so that one string comparison covers title, message and proposed name. An
    // import adds its title alone.
    asked.push_back(title + "|" + message + "|" + proposedName);
    return answer;
  }
  std::optional<fs::path> chooseImportFile(const std::string& title) override {
    asked.push_back(title);
    return answer;
  }
  std::optional<fs::path> answer;
  std::vector<std::string> asked;
};

class BackupsTests : public testing::ModelTest {
 protected:
  BackupsTests() {
    // Copied into a string before setenv, because the pointer from getenv may not stay valid once
    // the variable is changed. An empty optional records that the variable was not set at all.
    if (const char* previous = std::getenv("XDG_CACHE_HOME")) savedCache_ = previous;
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
  }
  ~BackupsTests() override {
    // A variable that was absent before is removed again, not left empty, so later tests in the
    // same process see the environment they would have had.
    if (savedCache_)
      ::setenv("XDG_CACHE_HOME", savedCache_->c_str(), 1);
    else
      ::unsetenv("XDG_CACHE_HOME");
  }

  Library::Environment backupEnvironment() {
    auto env = environment();
    env.backupChooser = &backupChooser_;
    // Evaluated at each call, so a test can change `supportAvailable_` or `supportFolder_` after
    // the library is built and affect just the next step. The lambdas hold `this`, so the library
    // must not outlive the fixture.
    env.supportFolder = [this] {
      if (!supportAvailable_) throw std::runtime_error("kein Ordner");
      return supportFolder_;
    };
    env.relaunch = [this] { ++relaunches_; };
    env.appVersion = "0.1.0";
    return env;
  }

  // Waits until the backup work has ended.
  void finishWork(Library& library) {
    // The activity text is empty once the work has ended. A failed ASSERT leaves only this helper;
    // the calling test carries on after it.
    ASSERT_TRUE(executor_.runUntil([&] { return !library.backups().activity(); }));
  }

  fs::path exportFrom(Library& library) {
    const auto file = dir_ / "out" / "Sicherung.pelvarobackup";
    fs::create_directories(file.parent_path());
    // The answer stays set afterwards, so an import that follows without a new answer picks the
    // file just exported.
    backupChooser_.answer = file;
    library.backups().exportBackup();
    finishWork(library);
    return file;
  }

  std::vector<std::string> imports() const {
    std::vector<std::string> names;
    std::error_code ignored;
    // With an error code the iterator doesn't throw when the folder is missing; the loop is then
    // skipped and the list is empty, which is what a test sees before anything was unpacked.
    for (fs::directory_iterator it(dir_ / "cache" / "Pelvaro" / "tmp", ignored), end; !ignored && it != end; ++it)
      if (it->path().filename().string().starts_with("Import-")) names.push_back(it->path().filename());
    return names;
  }

  static std::int64_t allPhotos(Library& library) {
    return testing::permitted(library.index())->database().read([](Connection& c) {
      // COUNT(*) yields one row even for an empty table, so the result can be dereferenced without
      // a check.
      return *c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM assets");
    });
  }

  ScriptedBackupChooser backupChooser_;
  int relaunches_ = 0;
  bool supportAvailable_ = true;
  // `dir_` belongs to the base class and is therefore constructed before this initializer reads
  // it.
  fs::path supportFolder_ = dir_.path();
  std::optional<std::string> savedCache_;
};

TEST_F(BackupsTests, ExportAsksForAFileWritesItOffTheMainThreadAndReports) {
  auto library = makeLibrary(backupEnvironment());
  addPhotos(*library, 3);

  // A cancelled dialog changes nothing.
  library->backups().exportBackup();
  // The chooser has no answer yet, which is how the cancelled dialog comes about; the question is
  // recorded all the same.
  ASSERT_EQ(backupChooser_.asked.size(), 1u);
  EXPECT_TRUE(backupChooser_.asked[0].starts_with(
      "Sicherung exportieren|Index, Quellen und alle Vorschaubilder in einer Datei. Zugangsdaten gehören nicht "
      "dazu.|Pelvaro-Sicherung "));
  EXPECT_TRUE(backupChooser_.asked[0].ends_with(".pelvarobackup"));
  EXPECT_FALSE(library->backups().activity());

  std::vector<std::optional<std::string>> activities;
  // The observer reads the activity at the moment of each notice, so the list keeps the order of
  // changes: the text when the work starts, then nothing when it ends. A further notice would add
  // an entry and fail the comparison.
  library->backups().addObserver([&](BackupProperty p) {
    if (p == BackupProperty::activity) activities.push_back(library->backups().activity());
  });
  const auto file = exportFrom(*library);
  EXPECT_EQ(activities, (std::vector<std::optional<std::string>>{"Sicherung wird geschrieben …", std::nullopt}));
  EXPECT_GT(notifications_[BackupProperty::progress], 0);
  EXPECT_FALSE(library->backups().progress());
  ASSERT_TRUE(library->alert());
  EXPECT_EQ(library->alert()->title, "Sicherung gespeichert");
  EXPECT_TRUE(library->alert()->information);
  // The search starts at the colon because the text before it holds the time of the export, which
  // differs from run to run.
  EXPECT_TRUE(library->alert()->message.find(
                  ": 3 Fotos, 0 Vorschaubilder.\nQuellen: Bilder\n\nSicherung.pelvarobackup") != std::string::npos)
      << library->alert()->message;
  EXPECT_TRUE(fs::exists(file));

  // A failure is told in German, without the system's English text, and leaves no file.
  const auto nowhere = dir_ / "fehlt" / "x.pelvarobackup";
  // The parent folder "fehlt" is never created, so the file cannot be opened for writing.
  backupChooser_.answer = nowhere;
  library->backups().exportBackup();
  finishWork(*library);
  EXPECT_EQ(library->alert()->title, "Die Sicherung ließ sich nicht schreiben");
  EXPECT_EQ(library->alert()->message, "Pelvaro konnte „" + nowhere.string() +
                                           "“ nicht anlegen oder lesen. Prüfe den Ordner und versuche es dann erneut.");
  EXPECT_FALSE(library->alert()->information);
  EXPECT_FALSE(fs::exists(nowhere));
}

TEST_F(BackupsTests, NothingIsAskedWithoutAnIndexOrWhileABackupRuns) {
  auto env = backupEnvironment();
  // With no database the library comes up without an index, and the export must give up before it
  // opens a dialog.
  env.openDatabase = []() -> std::shared_ptr<Database> { throw std::runtime_error("kaputt"); };
  auto broken = makeLibrary(std::move(env));
  broken->backups().exportBackup();
  EXPECT_TRUE(backupChooser_.asked.empty());

  auto library = makeLibrary(backupEnvironment());
  backupChooser_.answer = dir_ / "a.pelvarobackup";
  library->backups().exportBackup();
  // Checked before the executor has run anything: the activity is set within exportBackup itself.
  // That is what lets the two calls below be refused, leaving the count of questions at one.
  ASSERT_TRUE(library->backups().activity());
  library->backups().exportBackup();
  library->backups().importBackup();
  EXPECT_EQ(backupChooser_.asked.size(), 1u);
  finishWork(*library);
}

// A restore confirmed during an export of originals would restart the
// application in the middle of it.
TEST_F(BackupsTests, BackupsAndExportsOfOriginalsShareOneActivity) {
  // Declared before the library, which holds a pointer to it, so it is destroyed after the
  // library.
  testing::RecordingDesktop desktop;
  desktop.answer = dir_ / "Ziel";
  auto env = backupEnvironment();
  env.desktop = &desktop;
  auto library = makeLibrary(std::move(env));
  addPhotos(*library, 1);
  const auto photo = testing::permitted(library->index())->database().read([](Connection& c) {
    return *c.fetchOne<std::int64_t>("SELECT id FROM assets");
  });
  const auto backup = exportFrom(*library);
  // Forgets the question of the export above, so that the count taken inside the observer starts
  // at zero.
  backupChooser_.asked.clear();

  // The export starts once its photos are read; one photo may be copied
  // before the main thread looks again, so the backup is asked for as soon as
  // the export is heard to start.
  std::size_t askedWhileExporting = 0;
  bool started = false;
  const int token = library->originalExport().addObserver([&](OriginalExportProperty) {
    // Acts on the first notice that finds an activity. `started` is set before the backup calls,
    // so a notice they might cause cannot enter this part again.
    if (started || !library->originalExport().activity()) return;
    started = true;
    library->backups().exportBackup();
    library->backups().importBackup();
    askedWhileExporting = backupChooser_.asked.size();
  });
  library->originalExport().exportFiltered({photo});
  ASSERT_TRUE(executor_.runUntil([&] { return started; }));
  library->originalExport().removeObserver(token);
  EXPECT_EQ(askedWhileExporting, 0u);
  // The export has to end before the import below, which would otherwise be refused like the two
  // in the observer.
  ASSERT_TRUE(executor_.runUntil([&] { return !library->originalExport().activity(); }));

  backupChooser_.answer = backup;
  library->backups().importBackup();
  // The import has set its activity but its check is still to finish, so this export meets the
  // first of the two refusals. The one after backupToRestore() is confirmed meets the second, when
  // no work runs but a backup waits.
  library->originalExport().exportFiltered({photo});
  finishWork(*library);
  ASSERT_TRUE(executor_.runUntil([&] { return library->originalExport().runningTasks() == 0; }));
  ASSERT_TRUE(library->backups().backupToRestore());
  library->originalExport().exportFiltered({photo});
  ASSERT_TRUE(executor_.runUntil([&] { return library->originalExport().runningTasks() == 0; }));
  // The one question belongs to the export that was allowed at the start; each refused export
  // would have added another.
  EXPECT_EQ(desktop.asked.size(), 1u) << "neither while the backup is checked nor while it waits";
  library->backups().cancelRestore();
}

TEST_F(BackupsTests, ImportWaitsForConfirmationThenStagesAndRelaunches) {
  auto library = makeLibrary(backupEnvironment());
  addPhotos(*library, 2);
  const auto file = exportFrom(*library);

  // Not a backup: told, and nothing waits.
  testing::writeFile(dir_ / "bad.pelvarobackup", std::vector<std::uint8_t>{'x', 'y'});
  backupChooser_.answer = dir_ / "bad.pelvarobackup";
  library->backups().importBackup();
  // Read straight after the call, before the executor runs, so the text must be there from the
  // first moment.
  EXPECT_EQ(library->backups().activity(), "Sicherung wird geprüft …");
  finishWork(*library);
  EXPECT_EQ(library->alert()->title, "Die Sicherung ließ sich nicht lesen");
  EXPECT_EQ(library->alert()->message, "Die Datei ist keine Pelvaro-Sicherung.");
  EXPECT_FALSE(library->backups().backupToRestore());

  // A backup whose index is empty: told what is wrong, in German.
  testing::writeTextFile(dir_ / "empty" / "Manifest.json",
                         std::string(R"({"appVersion":"1","assetCount":0,"createdAt":"2024-03-04T12:00:00Z",)") +
                             R"("format":1,"sources":[],"thumbnailCount":0})");
  // The archive and its manifest are well formed and only the index has no content, so this import
  // gets past the check that "bad.pelvarobackup" failed and stops at a later one.
  testing::writeTextFile(dir_ / "empty" / "Index.sqlite", "");
  LibraryBackup::writeArchive(dir_ / "empty", dir_ / "empty.pelvarobackup");
  backupChooser_.answer = dir_ / "empty.pelvarobackup";
  library->backups().importBackup();
  finishWork(*library);
  EXPECT_EQ(library->alert()->message, "Die Sicherung enthält keinen Pelvaro-Index.");
  EXPECT_FALSE(library->backups().backupToRestore());

  backupChooser_.answer = file;
  library->backups().importBackup();
  finishWork(*library);
  ASSERT_TRUE(library->backups().backupToRestore());
  EXPECT_EQ(library->backups().backupToRestore()->manifest.assetCount, 2);
  // One folder for three imports: the two that failed have left nothing unpacked behind, and the
  // one that waits keeps its own.
  EXPECT_EQ(imports().size(), 1u);

  // Cancelling discards the unpacked folder.
  library->backups().cancelRestore();
  EXPECT_FALSE(library->backups().backupToRestore());
  EXPECT_TRUE(imports().empty());

  // Without a support folder the backup keeps waiting, silently.
  library->backups().importBackup();
  finishWork(*library);
  // Clears what earlier steps told, so that the last check of this test proves that neither
  // confirmation raised an alert.
  library->setAlert(std::nullopt);
  supportAvailable_ = false;
  library->backups().confirmRestore();
  EXPECT_TRUE(library->backups().backupToRestore());
  supportAvailable_ = true;

  // The failed confirmation has staged nothing, though the backup still waits and can be confirmed
  // again.
  EXPECT_FALSE(LibraryBackup::hasPendingRestore(dir_.path()));
  // Staging and the call to relaunch happen inside confirmRestore, so the results are checked
  // without waiting. The count of one also shows that the failed attempt did not relaunch.
  library->backups().confirmRestore();
  EXPECT_FALSE(library->backups().backupToRestore());
  EXPECT_TRUE(LibraryBackup::hasPendingRestore(dir_.path()));
  EXPECT_EQ(relaunches_, 1);
  EXPECT_FALSE(library->alert());
}

// Each step that writes, on a disk with no room left, tells the user so with
// what it means for that step, and leaves the library as it was.
TEST_F(BackupsTests, AFullDiskIsToldAsSuchAtEachStepThatWrites) {
  testing::SmallDisk disk(dir_ / "voll", 64 << 10);
  if (!disk.path()) GTEST_SKIP() << "no mount namespace for a small disk";
  const fs::path full = *disk.path();
  // The filler is as large as the disk, 64 << 10 = 65536 bytes, so nothing more fits beside it.
  testing::writeTextFile(full / "filler", std::string(64 << 10, 'x'));
  // Gives "nothing" when there is no alert, so a silent step fails with a readable difference. The
  // title is the same at each step but the message is not, so an alert left over from the step
  // before doesn't pass.
  const auto told = [](Library& library) {
    return library.alert() ? library.alert()->title + "|" + library.alert()->message : std::string("nothing");
  };
  const std::string title = "Kein Platz mehr auf dem Datenträger|";

  auto library = makeLibrary(backupEnvironment());
  addPhotos(*library, 2);
  // A thumbnail for the restore to copy.
  const auto photo = library->index()->database().read(
      [](Connection& c) { return *c.fetchOne<std::int64_t>("SELECT MIN(id) FROM assets"); });
  // Stored under the photo's id and before the export, so that the backup carries a thumbnail.
  // Without one the last step would have nothing to copy to the full disk.
  ThumbnailCache(dir_ / "Thumbnails").store(testing::makePatternJPEG(64, 48, 1), photo);
  const auto backup = exportFrom(*library);

  // The backup's file, on a full USB stick.
  backupChooser_.answer = full / "Sicherung.pelvarobackup";
  library->backups().exportBackup();
  finishWork(*library);
  EXPECT_EQ(told(*library), title +
                                "Auf dem Datenträger ist kein Platz mehr für die Sicherung. Schaffe Platz oder wähle "
                                "einen anderen Ort und versuche es erneut.");
  EXPECT_FALSE(fs::exists(full / "Sicherung.pelvarobackup"));

  // Unpacking a backup to check it, in the cache on the full disk.
  ::setenv("XDG_CACHE_HOME", full.c_str(), 1);
  backupChooser_.answer = backup;
  library->backups().importBackup();
  // The cache path goes back to the roomy folder only after the work has ended, so the unpacking
  // meets the full disk throughout.
  finishWork(*library);
  ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
  EXPECT_EQ(told(*library), title +
                                "Für das Entpacken der Sicherung ist nicht genug Speicherplatz frei. Schaffe Platz "
                                "und versuche es erneut.");
  EXPECT_FALSE(library->backups().backupToRestore());

  // Laying the checked backup ready in a support folder on the full disk.
  library->backups().importBackup();
  finishWork(*library);
  ASSERT_TRUE(library->backups().backupToRestore());
  // Changed only around confirmRestore, which runs to its end in the call; the import before it
  // used the normal cache and succeeded.
  supportFolder_ = full;
  library->backups().confirmRestore();
  supportFolder_ = dir_.path();
  EXPECT_EQ(told(*library), title +
                                "Auf dem Datenträger ist kein Platz mehr, um die Sicherung bereitzulegen. Schaffe "
                                "Platz und versuche es erneut; deine Bibliothek ist unverändert.");
  EXPECT_EQ(relaunches_, 0);
  EXPECT_FALSE(LibraryBackup::hasPendingRestore(full));

  // Swapping a staged backup in at the start, its thumbnails bound for the full disk.
  LibraryBackup::stage(LibraryBackup::prepare(backup), dir_.path());
  // The old library is closed before the restore, as the next one opens the same index in the
  // support folder.
  library.reset();
  auto lock = InstanceLock::acquire(dir_ / "Pelvaro.lock", std::chrono::milliseconds(0));
  auto env = backupEnvironment();
  env.instanceLock = &*lock;
  // Only the thumbnails go to the full disk, while the index stays on the normal one. The restore
  // therefore fails part of the way through and has to leave the previous index in use.
  env.openThumbnails = [full] { return ThumbnailCache(full / "Thumbnails"); };
  library = makeLibrary(std::move(env));
  EXPECT_EQ(told(*library), title +
                                "Auf dem Datenträger ist kein Platz mehr für die Sicherung. Schaffe Platz und spiele "
                                "sie erneut ein. Der bisherige Stand ist unverändert.");
  EXPECT_EQ(allPhotos(*library), 2);
}

// Adds the instance lock, which a library needs to apply a staged restore, and a way to stage one.
// The tests choose whether to pass the lock on.
class StartupRestoreTests : public BackupsTests {
 protected:
  // Stages a backup of a library with one folder of two photos, then adds a
  // photo to the live index, which a restore takes away again.
  void stageBackupOfTwoPhotos() {
    addPhoto(photos_, "a.jpg");
    addPhoto(photos_, "b.jpg");
    auto library = makeLibrary(backupEnvironment());
    startLibrary(*library);
    library->localFolders().addLocalFolder(photos_);
    finishSyncs(*library);
    const auto file = exportFrom(*library);
    // Prepares and stages by hand, without the dialog, the confirmation and the relaunch that the
    // import tests cover.
    const auto prepared = LibraryBackup::prepare(file);
    LibraryBackup::stage(prepared, dir_.path());
    addPhoto(photos_, "c.jpg");
    library->refreshAllSources();
    finishSyncs(*library);
    // Three photos live against two in the backup: the count alone tells a test whether the
    // restore was applied.
    ASSERT_EQ(allPhotos(*library), 3);
  }

  // Taken with no waiting time and held as long as the fixture lives; empty if it could not be
  // had.
  std::optional<InstanceLock> lock_ = InstanceLock::acquire(dir_ / "Pelvaro.lock", std::chrono::milliseconds(0));
};

TEST_F(StartupRestoreTests, AppliedWhileTheLockIsHeldAndTheVerySameFolderIsReadAtOnce) {
  stageBackupOfTwoPhotos();
  auto env = backupEnvironment();
  env.instanceLock = &*lock_;
  auto library = makeLibrary(std::move(env));
  // The restore is applied while the library is being made, so the alert is there before
  // startLibrary is called.
  ASSERT_TRUE(library->alert());
  EXPECT_EQ(library->alert()->title, "Sicherung eingespielt");
  EXPECT_TRUE(library->alert()->information) << "a success, not a warning";
  EXPECT_TRUE(library->alert()->message.find(": 2 Fotos, 2 Vorschaubilder.\nQuellen: Urlaub\n\nPelvaro gleicht die "
                                             "Quellen jetzt ab") != std::string::npos)
      << library->alert()->message;
  EXPECT_FALSE(LibraryBackup::hasPendingRestore(dir_.path()));
  EXPECT_EQ(allPhotos(*library), 2);

  startLibrary(*library);
  ASSERT_EQ(library->localFolders().folders().size(), 1u);
  EXPECT_FALSE(library->localFolders().folders()[0].missing);
  finishSyncs(*library);
  // The restore took the index from 3 photos back to 2. The folder is still the same one on disk,
  // so the sync reads it without asking and finds c.jpg again.
  EXPECT_EQ(allPhotos(*library), 3);
}

TEST_F(StartupRestoreTests, ARestoredFolderThatIsAnotherOneHereWaitsForTheUser) {
  addPhoto(photos_, "a.jpg");
  addPhoto(photos_, "b.jpg");
  fs::path file;
  {
    auto library = makeLibrary(backupEnvironment());
    startLibrary(*library);
    library->localFolders().addLocalFolder(photos_);
    finishSyncs(*library);
    file = exportFrom(*library);
  }
  // The backup is imported where its folder's path names another folder (made
  // anew, another inode), as on another computer.
  fs::rename(photos_, dir_ / "alt");
  // The old folder was moved, not deleted, so its inode stays in use and the new folder cannot be
  // given the same one. Path and file names match the backup; only the folder's identity differs.
  fs::create_directories(photos_);
  for (const char* name : {"a.jpg", "b.jpg"}) fs::copy_file(dir_ / "alt" / name, photos_ / name);
  addPhoto(photos_, "c.jpg");
  LibraryBackup::stage(LibraryBackup::prepare(file), dir_.path());
  auto env = backupEnvironment();
  env.instanceLock = &*lock_;
  auto library = makeLibrary(std::move(env));

  // The restored folder is shown but not read …
  startLibrary(*library);
  ASSERT_EQ(library->localFolders().folders().size(), 1u);
  EXPECT_TRUE(library->localFolders().folders()[0].missing);
  EXPECT_TRUE(library->localFolders().folders()[0].needsChoosing);
  EXPECT_EQ(library->syncs().runningSyncCount(), 0u);

  // … until the user picks it again, and its record is stored.
  library->localFolders().addLocalFolder(photos_);
  awaitFolders(*library, 1);
  EXPECT_FALSE(library->localFolders().folders()[0].missing);
  EXPECT_FALSE(library->localFolders().folders()[0].needsChoosing);
  finishSyncs(*library);
  // Two restored photos plus c.jpg: picking the folder again does not count a.jpg and b.jpg a
  // second time.
  EXPECT_EQ(allPhotos(*library), 3);
  EXPECT_TRUE(testing::permitted(library->index())->sources()[0].rootFolderID.has_value());
}

TEST_F(StartupRestoreTests, WithoutTheLockTheRestoreStaysStagedAndTheUserIsTold) {
  stageBackupOfTwoPhotos();
  // Another instance holds the lock: this one cannot take it.
  ASSERT_FALSE(InstanceLock::acquire(dir_ / "Pelvaro.lock", std::chrono::milliseconds(0)));
  // Built without an instance lock in its environment, as an instance that failed to take it would
  // be. The staged backup is kept for a later start and the live index keeps its 3 photos.
  auto library = makeLibrary(backupEnvironment());
  ASSERT_TRUE(library->alert());
  EXPECT_EQ(library->alert()->title, "Die Sicherung wartet noch");
  EXPECT_TRUE(LibraryBackup::hasPendingRestore(dir_.path()));
  EXPECT_EQ(allPhotos(*library), 3);
}

TEST_F(StartupRestoreTests, AFailedRestoreKeepsThePreviousIndex) {
  {
    auto library = makeLibrary(backupEnvironment());
    addPhotos(*library, 4);
  }
  fs::create_directories(dir_ / "Wiederherstellung" / "Thumbnails");
  // Written straight to where a staged backup lies. The bytes lack the header of an SQLite file,
  // so the restore is refused when the index is checked.
  testing::writeFile(dir_ / "Wiederherstellung" / "Index.sqlite", std::vector<std::uint8_t>(4096, 'x'));
  auto env = backupEnvironment();
  env.instanceLock = &*lock_;
  auto library = makeLibrary(std::move(env));
  ASSERT_TRUE(library->alert());
  EXPECT_EQ(library->alert()->title, "Die Sicherung ließ sich nicht einspielen");
  EXPECT_EQ(library->alert()->message,
            "Die Sicherung wurde nicht eingespielt. Die Datei ist keine Pelvaro-Datenbank. Der bisherige Stand ist "
            "unverändert.");
  // Unlike a restore that only lacks the lock, one that failed is no longer pending, so the next
  // start does not try it again.
  EXPECT_FALSE(LibraryBackup::hasPendingRestore(dir_.path()));
  EXPECT_EQ(allPhotos(*library), 4);
}

}  // namespace
}  // namespace pelvaro
