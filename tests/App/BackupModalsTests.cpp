/*
 * Runs backup export and import from the menu to the closing dialog, with files in a temporary
 * folder and the file chooser and relaunch replaced by fakes. A menu item starts an activity, the
 * executor runs until it ends, and the window then shows a result or asks whether to restore. The
 * import helper must have finished before a test looks for that question, and the cache variable
 * changed for the process is put back at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "Pelvaro/App/BackupModals.h"
#include "Pelvaro/App/MainWindow.h"
#include "Pelvaro/App/ModalPresenter.h"
#include "WindowFixture.h"

namespace pelvaro {
namespace {

namespace fs = std::filesystem;

// Stands in for the file dialogs: both questions return the preset answer at once, so a test must
// set it before it triggers a menu item.
struct FakeBackupChooser final : BackupFileChooser {
  std::optional<fs::path> chooseExportFile(const std::string&, const std::string&, const std::string&) override {
    ++calls;
    return answer;
  }
  std::optional<fs::path> chooseImportFile(const std::string&) override {
    ++calls;
    return answer;
  }
  int calls = 0;
  std::optional<fs::path> answer;
};

class BackupModalsTests : public testing::WindowFixture {
 protected:
  BackupModalsTests() {
    // Copied into a string before the variable is overwritten, because the pointer from getenv may
    // not survive setenv.
    if (const char* previous = std::getenv("XDG_CACHE_HOME")) savedCache_ = previous;
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    auto env = environment();
    // The window gets the address of a member, which works because the fixture outlives the
    // window's use of it. The support folder is the same path that the restore test inspects
    // later, and a relaunch is merely counted.
    env.backupChooser = &chooser_;
    env.supportFolder = [this] { return dir_.path(); };
    env.relaunch = [this] { ++relaunches_; };
    // Nothing of the main thread runs before a test: the timeline has not loaded.
    open(std::move(env), false);
  }
  // After TearDown has closed the library.
  ~BackupModalsTests() override {
    // A variable that was not set before is removed, not left empty, so later tests in this
    // process see the original state.
    if (savedCache_)
      ::setenv("XDG_CACHE_HOME", savedCache_->c_str(), 1);
    else
      ::unsetenv("XDG_CACHE_HOME");
  }

  void finishWork() {
    // Returns at once when nothing is running, so the menu item has to start its activity within
    // the trigger call; the export test asserts just that.
    ASSERT_TRUE(executor_.runUntil([&] { return !library_->backups().activity(); }));
  }

  // Imports a backup of the (empty) index through the menu.
  void importThroughTheMenu() {
    const auto file = dir_ / "Sicherung.pelvarobackup";
    // Written on the first call and reused afterwards, which lets one test import the same file
    // three times.
    if (!fs::exists(file))
      LibraryBackup::create(testing::permitted(library_->index())->database(), dir_ / "Thumbnails", "1", file);
    chooser_.answer = file;
    menuAction("Sicherung importieren …")->trigger();
    finishWork();
    ASSERT_TRUE(library_->backups().backupToRestore());
  }

  // Null when the current modal is something else, such as the activity sheet.
  QMessageBox* confirmation() const { return qobject_cast<QMessageBox*>(window_->modals()->current()); }

  // Empty means the variable was not set, which differs from being set to an empty text.
  std::optional<std::string> savedCache_;
  FakeBackupChooser chooser_;
  int relaunches_ = 0;
};

// Walks the menu through its states: before the timeline has loaded, when idle, during an export
// and after it.
TEST_F(BackupModalsTests, ExportWaitsForTheTimelineAndBothItemsRestWhileABackupRuns) {
  auto* exportItem = menuAction("Sicherung exportieren …");
  ASSERT_NE(exportItem, nullptr);
  EXPECT_FALSE(exportItem->isEnabled());
  EXPECT_TRUE(menuAction("Sicherung importieren …")->isEnabled());
  ASSERT_TRUE(executor_.runUntil([&] { return library_->timeline().hasLoaded(); }));
  // Runs the pending Qt events, so that the menu has caught up with the loaded timeline.
  QCoreApplication::processEvents();
  ASSERT_TRUE(menuAction("Sicherung exportieren …")->isEnabled());

  chooser_.answer = dir_ / "neu.pelvarobackup";
  menuAction("Sicherung exportieren …")->trigger();
  // Checked before the executor runs again, while the export is still under way.
  ASSERT_TRUE(library_->backups().activity());
  EXPECT_FALSE(menuAction("Sicherung exportieren …")->isEnabled());
  EXPECT_FALSE(menuAction("Sicherung importieren …")->isEnabled());

  // The sheet shows what runs, offers to stop an export and ignores Escape.
  auto* sheet = qobject_cast<BackupActivitySheet*>(window_->modals()->current());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->activityLabel()->text(), "Sicherung wird geschrieben …");
  EXPECT_FALSE(sheet->cancelButton()->isHidden());
  // QDialog closes on Escape by default, so staying visible takes special handling in the sheet.
  QTest::keyClick(sheet, Qt::Key_Escape);
  EXPECT_TRUE(sheet->isVisible());

  finishWork();
  QCoreApplication::processEvents();
  EXPECT_TRUE(menuAction("Sicherung importieren …")->isEnabled());
  // The sheet has gone; the result waits in the model alert.
  auto* alert = qobject_cast<QMessageBox*>(window_->modals()->current());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), "Sicherung gespeichert");
  EXPECT_EQ(alert->icon(), QMessageBox::Information);
  EXPECT_TRUE(fs::exists(dir_ / "neu.pelvarobackup"));
}

TEST_F(BackupModalsTests, ClosingTheConfirmationDiscardsTheBackupOnceAndRestoringRelaunches) {
  importThroughTheMenu();
  auto* box = confirmation();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Sicherung einspielen?");
  // The date in between varies with the run, so just the start and the end of the text are
  // compared.
  EXPECT_TRUE(box->informativeText().startsWith("Stand vom "));
  EXPECT_TRUE(box->informativeText().endsWith(
      "\n\nDie Sicherung ersetzt den jetzigen Stand von Pelvaro. Deine Fotos bei Dropbox, Google Drive, "
      "OneDrive und in deinen Ordnern bleiben unberührt. Pelvaro startet dafür neu."))
      << "no photo library on this system";
  EXPECT_TRUE(BackupModals::restoreMessage(library_->backups().backupToRestore()->manifest, true)
                  .contains("Deine Fotos bei iCloud, Dropbox"));
  int told = 0;
  // Added after the import, so it misses the backup being set and counts its clearing alone.
  // Exactly one notice shows that closing the box does not discard the backup twice.
  library_->backups().addObserver([&](BackupProperty p) { told += p == BackupProperty::backupToRestore; });
  QTest::keyClick(box, Qt::Key_Escape);
  EXPECT_FALSE(library_->backups().backupToRestore());
  EXPECT_EQ(told, 1);
  EXPECT_EQ(relaunches_, 0);

  // Return answers "Abbrechen" too: replacing the library takes a click.
  importThroughTheMenu();
  box = confirmation();
  ASSERT_NE(box, nullptr);
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_FALSE(library_->backups().backupToRestore());
  EXPECT_EQ(relaunches_, 0);

  importThroughTheMenu();
  box = confirmation();
  ASSERT_NE(box, nullptr);
  // The click does not swap the library in place: it leaves a pending restore in the support
  // folder and asks for the relaunch.
  button(box, "Einspielen und neu starten")->click();
  EXPECT_EQ(relaunches_, 1);
  EXPECT_TRUE(LibraryBackup::hasPendingRestore(dir_.path()));
}

}  // namespace
}  // namespace pelvaro
