/*
 * Drives the settings window through a real main window: tests click its controls, run the
 * fixture's executor until background work has finished, then read the labels and compare them
 * with the library's state. The fixture replaces the outside world with a local HTTP server for
 * the face model, a folder chooser with prepared answers and a temporary directory. Routes, stored
 * settings and model files that should count from the start are put in place before open(), which
 * builds the window and triggers the menu entry. A test that starts a download ends it with
 * finishInstall(), and a stalled one has to be cancelled first by switching recognition off.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include "ArchiveFixtures.h"
#include "FakePhotoLibrary.h"
#include "LabelFit.h"
#include "MockHttpServer.h"
#include "OnnxModels.h"
#include "Pelvaro/App/MainWindow.h"
#include "Pelvaro/App/ModalPresenter.h"
#include "Pelvaro/App/Settings/FacesSettingsTab.h"
#include "Pelvaro/App/Settings/SettingsForm.h"
#include "Pelvaro/App/Settings/SettingsWindow.h"
#include "Pelvaro/App/Settings/SourcesSettingsTab.h"
#include "TextFiles.h"
#include "WindowFixture.h"

namespace pelvaro {
namespace {

using testing::MockResponse;
using testing::readTextFile;

// The settings window of a main window over a model in test mode; the face
// model comes from a local server.
class SettingsWindowTests : public testing::WindowFixture {
 protected:
  // The model's settings name this directory for temporary files, so it exists before a test
  // builds its environment. The directory for the model file is not made here; a test that puts a
  // model there creates it itself.
  SettingsWindowTests() { std::filesystem::create_directories(dir_ / "tmp"); }

  Library::Environment environment() {
    auto env = WindowFixture::environment();
    env.testMode = true;
    env.folderChooser = &chooser_;
    // Given as a function, so the server's address and the archive's digest are worked out when
    // the settings are asked for. The digest comes from the very file that serveArchive() sends,
    // which is why that download passes the check.
    env.faceModelSettings = [this] {
      FaceModel::Settings settings;
      settings.downloadURL = server_.url(kModelPath);
      settings.digest = FaceModel::sha256(archiveFile());
      settings.modelFile = modelFile_;
      settings.temporaryDirectory = dir_ / "tmp";
      return settings;
    };
    return env;
  }

  // Opens the window and the settings window through the menu.
  void open(Library::Environment env) {
    WindowFixture::open(std::move(env));
    menuAction("Einstellungen …")->trigger();
    // A failed ASSERT leaves just this helper, not the test that called it.
    ASSERT_NE(window_->settingsWindow(), nullptr);
  }

  SourcesSettingsTab* sources() const { return window_->settingsWindow()->sourcesTab(); }
  FacesSettingsTab* faces() const { return window_->settingsWindow()->facesTab(); }
  // Null when no dialog is up and also when the current one is not a message box, so tests check
  // the result before reading its text.
  QMessageBox* shownAlert() const { return qobject_cast<QMessageBox*>(window_->modals()->current()); }

  // The model's archive, written once: the digest the model expects is its.
  std::filesystem::path archiveFile() {
    const auto file = dir_ / "AuraFace.tar.zst";
    if (!std::filesystem::exists(file))
      testing::writeRawArchive(file, {testing::fileEntry(FaceModel::kArchiveEntry,
                                                         readTextFile(testing::writeEmbeddingModel(dir_ / "m.onnx")))});
    return file;
  }
  // Can be called again between two installs: the switching test first serves a stalled answer,
  // then the whole archive at the same path.
  void serveModel(MockResponse response) { server_.route("GET", kModelPath, std::move(response)); }
  void serveArchive() { serveModel(MockResponse::text(200, readTextFile(archiveFile()))); }
  // Waits for the install to end in whatever way: success, failure or cancellation. Tests that
  // care which it was check the state or the status text afterwards. A stalled download does not
  // end by itself, so it is switched off before this is called.
  void finishInstall() {
    ASSERT_TRUE(executor_.runUntil([&] { return !library_->faceModel().isInstalling(); }));
  }

  // Switches recognition on and off in the faces tab, chosen after the other
  // tabs in several orders; `configured`: the model has an address.
  void expectFacesTabFits(bool configured);

  static constexpr const char* kModelPath = "/models/AuraFace-v1.tar.zst";
  // Built from the base fixture's directory, which is ready because base members are initialized
  // before those of this class.
  std::filesystem::path modelFile_ = dir_ / "Support" / "Models" / "AuraFace-v1.onnx";
  testing::MockHttpServer server_;
  testing::FakeFolderChooser chooser_;
};

TEST_F(SettingsWindowTests, TheMenuOpensOneSettingsWindowWithItsTabs) {
  open(environment());
  auto* action = menuAction("Einstellungen …");
  EXPECT_EQ(action->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
  auto* settings = window_->settingsWindow();
  EXPECT_TRUE(settings->isVisible());
  EXPECT_EQ(settings->windowTitle(), "Einstellungen");
  EXPECT_EQ(settings->width(), 460);
  // Two tabs as long as the main window has been given no updater; expectFacesTabFits() hands one
  // over and then counts three.
  ASSERT_EQ(settings->tabs()->count(), 2);
  EXPECT_EQ(settings->tabs()->tabText(0), "Quellen");
  EXPECT_EQ(settings->tabs()->tabText(1), "Gesichter");
  EXPECT_EQ(settings->tabs()->currentWidget(), sources());
  EXPECT_EQ(faces()->noticeLink(), nullptr) << "no web site configured";

  // Closing just hides the window. Triggering the entry again must bring back the same object,
  // which comparing the pointers shows.
  settings->close();
  action->trigger();
  EXPECT_EQ(window_->settingsWindow(), settings);
  EXPECT_TRUE(settings->isVisible());
}

// Ctrl+PageDown and Ctrl+PageUp choose the tabs in turn from wherever the
// keyboard is in the window, and give it to the chosen tab's first control:
// in "Gesichter", Space then switches recognition on.
TEST_F(SettingsWindowTests, CtrlPageDownAndUpChooseTheTabsAndTheirFirstControl) {
  MockResponse stalled = MockResponse::text(200, readTextFile(archiveFile()));
  // The answer stalls, so the download is still under way when the status is read and the outcome
  // does not depend on how fast the server is.
  stalled.stall = true;
  serveModel(stalled);
  open(environment());
  auto* settings = window_->settingsWindow();
  settings->activateWindow();
  // A widget has the keyboard focus only while its window is active, so the focus checks below
  // would fail without this wait.
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == settings; }));
  const auto press = [&](Qt::Key key) {
    // Sends the key to the widget that has the focus, as real typing would, and to the window
    // itself when none has it. This is what tests that the shortcut works from inside any control
    // the focus lands on here.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : settings, key, Qt::ControlModifier);
  };

  press(Qt::Key_PageDown);
  ASSERT_EQ(settings->tabs()->currentWidget(), faces());
  ASSERT_TRUE(faces()->recognitionSwitch()->hasFocus());
  QTest::keyClick(faces()->recognitionSwitch(), Qt::Key_Space);
  EXPECT_TRUE(settings_.boolValue("recognizesFaces", false));
  EXPECT_EQ(faces()->statusLabel()->text(), "Wird eingerichtet");

  press(Qt::Key_PageDown);
  EXPECT_EQ(settings->tabs()->currentWidget(), sources()) << "past the last tab, the first";
  press(Qt::Key_PageUp);
  EXPECT_EQ(settings->tabs()->currentWidget(), faces());
  press(Qt::Key_PageUp);
  EXPECT_EQ(settings->tabs()->currentWidget(), sources());
  // Cancels the stalled download, without which finishInstall() would wait in vain.
  faces()->recognitionSwitch()->click();
  finishInstall();
}

// Follows two folders from the chooser to the rows, then marks one as missing and removes the
// other. Adding needs the executor to run before the rows appear, but both later changes are
// expected in the rows at once.
TEST_F(SettingsWindowTests, FolderRowsFollowTheModelAndEntfernenRemovesAtOnce) {
  open(environment());
  EXPECT_TRUE(sources()->folderRows().empty());
  EXPECT_EQ(sources()->folderSection()->rows()->count(), 1) << "only the button between header and footer";

  const auto urlaub = makeFolder("Urlaub");
  const auto familie = makeFolder("Familie");
  chooser_.answer = {urlaub, familie};
  sources()->addFolderButton()->click();
  // The rows come once the folders' rows are stored.
  ASSERT_TRUE(executor_.runUntil([&] { return sources()->folderRows().size() == 2; }));
  auto rows = sources()->folderRows();
  EXPECT_EQ(rows[0]->titleLabel()->text(), "Urlaub");
  EXPECT_EQ(rows[0]->statusLabel()->text(), QString::fromStdString(urlaub.string()));
  EXPECT_FALSE(rows[0]->statusIsWarning());
  EXPECT_EQ(rows[0]->button()->text(), "Entfernen");
  EXPECT_EQ(rows[1]->titleLabel()->text(), "Familie");

  library_->localFolders().setLocalFolderMissing(library_->localFolders().folders()[1].id, true);
  // The rows are fetched anew after a change, so the checks hold whether the tab updates its row
  // widgets or builds new ones.
  rows = sources()->folderRows();
  EXPECT_EQ(rows[1]->statusLabel()->text(), QString::fromStdString("Nicht erreichbar: " + familie.string()));
  EXPECT_TRUE(rows[1]->statusIsWarning());

  rows[0]->button()->click();
  EXPECT_EQ(window_->modals()->current(), nullptr) << "no confirmation";
  ASSERT_EQ(library_->localFolders().folders().size(), 1u);
  EXPECT_EQ(library_->localFolders().folders()[0].name, "Familie");
  ASSERT_EQ(sources()->folderRows().size(), 1u);
  EXPECT_EQ(sources()->folderRows()[0]->titleLabel()->text(), "Familie");
  // Removing takes the folder out of the library and leaves it on the disk.
  EXPECT_TRUE(std::filesystem::exists(urlaub));
  // Lets the reading that began with the added folders finish before the fixture is torn down.
  ASSERT_TRUE(executor_.runUntil([&] { return library_->syncs().runningSyncCount() == 0; }));
}

// Makes the database refuse the write that begins a removal, and checks that the user is told and
// the folder is still listed.
TEST_F(SettingsWindowTests, ARemovalTheIndexRefusesShowsTheAlertAndTheRowStays) {
  open(environment());
  chooser_.answer = {makeFolder("Urlaub")};
  sources()->addFolderButton()->click();
  // Waits for the row and also for the reading of the folder, so that no sync is still writing
  // when the trigger is set up.
  ASSERT_TRUE(executor_.runUntil(
      [&] { return sources()->folderRows().size() == 1 && library_->syncs().runningSyncCount() == 0; }));
  testing::permitted(library_->index())->database().write([](Connection& c) {
    // The trigger fires on an update that names the column removing, and RAISE(ABORT) undoes that
    // statement and returns an error to the caller. Being TEMP, it belongs to this one connection
    // and is not written to the database file.
    c.execute("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF removing ON sources BEGIN SELECT RAISE(ABORT, 'x'); END");
  });

  sources()->folderRows()[0]->button()->click();
  // The index is told on a thread of its own; its refusal comes back later.
  ASSERT_TRUE(executor_.runUntil([&] { return library_->alert().has_value(); }));
  auto* alert = shownAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), "Der Ordner ließ sich nicht entfernen");
  EXPECT_TRUE(alert->informativeText().startsWith("Pelvaro konnte seine Datenbank nicht schreiben."));
  ASSERT_EQ(sources()->folderRows().size(), 1u);
  EXPECT_EQ(sources()->folderRows()[0]->titleLabel()->text(), "Urlaub");
}

// The opener throws, so the library comes up without an index. The click must then be refused
// before the user is asked for a folder: the chooser has an answer ready, but its call count stays
// at zero.
TEST_F(SettingsWindowTests, WithoutAnIndexAddingIsRefusedWithTheModelsAlert) {
  auto env = environment();
  env.testMode = false;
  env.openDatabase = []() -> std::shared_ptr<Database> { throw DatabaseError(26, 26, "file is not a database"); };
  open(std::move(env));
  chooser_.answer = {makeFolder("Urlaub")};
  sources()->addFolderButton()->click();
  EXPECT_EQ(chooser_.calls, 0);
  auto* alert = shownAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), "Der Ordner ließ sich nicht einbinden");
  EXPECT_TRUE(sources()->folderRows().empty());
}

// Runs through the row twice, first on a system without a photo library and then with a fake one
// that grants access when asked.
TEST_F(SettingsWindowTests, PhotoLibraryRowWithoutALibraryAndWhileConnected) {
  open(environment());
  // Without a photo library on the system the section is not offered at all.
  EXPECT_FALSE(sources()->photoLibrarySection()->isVisibleTo(sources()));
  auto* row = sources()->photoLibraryRow();
  EXPECT_EQ(row->titleLabel()->text(), "iCloud-Fotos");
  EXPECT_EQ(row->statusLabel()->text(), "Auf diesem Computer gesperrt");
  EXPECT_EQ(row->button(), nullptr);
  EXPECT_EQ(row->toolTip(), "Auf diesem System gibt es keine Fotos-Mediathek, die Pelvaro lesen kann.");

  // The first window goes before a second one is built over another environment. Pointers into its
  // tabs are no longer valid, so the row is fetched again below.
  window_.reset();
  auto fake = std::make_shared<testing::FakePhotoLibrary>();
  fake->setAnswerToRequest(PhotoLibraryAuthorizationStatus::authorized);
  auto env = environment();
  env.photoLibrary = fake;
  open(std::move(env));
  EXPECT_TRUE(sources()->photoLibrarySection()->isVisibleTo(sources()));
  row = sources()->photoLibraryRow();
  EXPECT_EQ(row->statusLabel()->text(), "Nicht verbunden");
  ASSERT_NE(row->button(), nullptr);
  EXPECT_EQ(row->button()->text(), "Verbinden …");
  row->button()->click();
  ASSERT_TRUE(executor_.runUntil([&] { return row->statusLabel()->text() == "Verbunden"; }));
  // Connecting starts reading the library, and the button is disabled while that runs. Its enabled
  // state is checked once no sync is left.
  ASSERT_TRUE(executor_.runUntil([&] { return library_->syncs().runningSyncCount() == 0; }));
  ASSERT_NE(row->button(), nullptr);
  EXPECT_EQ(row->button()->text(), "Neu einlesen");
  EXPECT_TRUE(row->button()->isEnabled());

  // Any source being read holds the button back.
  SyncEngine::Progress listing;
  listing.phase = SyncEngine::Phase::listing;
  // No sync is running here, so this report alone makes the combined phase listing. It does not
  // come from the photo library, yet the row's button must react to it.
  library_->syncs().reportProgress(999, listing);
  // The row follows when the executor has run what the report queued, not during the call itself.
  executor_.runPending();
  EXPECT_FALSE(row->button()->isEnabled());
  library_->syncs().reportProgress(999, SyncEngine::Progress{});
  executor_.runPending();
  EXPECT_TRUE(row->button()->isEnabled());
}

// Takes one tab through a whole life of the model: download started, cancelled, started again and
// finished, then switched off and removed. Each step checks the status together with the rows that
// must be hidden, since these depend on the same state.
TEST_F(SettingsWindowTests, SwitchingOnDownloadsTheModelAndSwitchingOffCancels) {
  MockResponse stalled = MockResponse::text(200, readTextFile(archiveFile()));
  stalled.stall = true;
  serveModel(stalled);
  open(environment());
  auto* tab = faces();
  EXPECT_EQ(tab->statusLabel()->text(), "Aus");
  EXPECT_FALSE(tab->recognitionSwitch()->isChecked());
  EXPECT_FALSE(tab->removalSection()->isVisibleTo(tab));

  tab->recognitionSwitch()->click();
  EXPECT_TRUE(settings_.boolValue("recognizesFaces", false));
  EXPECT_TRUE(tab->recognitionSwitch()->isChecked());
  EXPECT_EQ(tab->statusLabel()->text(), "Wird eingerichtet");
  EXPECT_TRUE(tab->downloadRow()->isVisibleTo(tab));
  EXPECT_EQ(tab->downloadText()->text(), "0 % von 121 MB");
  EXPECT_FALSE(tab->installButton()->isVisibleTo(tab));
  EXPECT_FALSE(tab->scanRow()->isVisibleTo(tab));

  tab->recognitionSwitch()->click();
  EXPECT_FALSE(tab->recognitionSwitch()->isChecked());
  // The fallback is the opposite of what is expected, here true and above false, so a setting that
  // was not stored at all would fail the check.
  EXPECT_FALSE(settings_.boolValue("recognizesFaces", true));
  // The switch and the setting change at once, but the cancelled install ends a little later;
  // until then the status need not be "Aus".
  finishInstall();
  EXPECT_EQ(tab->statusLabel()->text(), "Aus");
  EXPECT_FALSE(tab->downloadRow()->isVisibleTo(tab));

  serveArchive();
  tab->recognitionSwitch()->click();
  finishInstall();
  EXPECT_EQ(library_->faceModel().state(), FaceModel::State::ready());
  // No photos have been added, so the scan stands at 0 of 0 and the status is the short one
  // without a count.
  EXPECT_EQ(tab->statusLabel()->text(), "Eingeschaltet");
  EXPECT_FALSE(tab->downloadRow()->isVisibleTo(tab));
  EXPECT_FALSE(tab->preparingRow()->isVisibleTo(tab));
  EXPECT_FALSE(tab->removalSection()->isVisibleTo(tab));

  // Off with the model there: it may be removed, and is gone at once.
  tab->recognitionSwitch()->click();
  EXPECT_EQ(tab->statusLabel()->text(), "Aus");
  ASSERT_TRUE(tab->removalSection()->isVisibleTo(tab));
  // One click is enough: the state changes and the file is gone without the executor running in
  // between.
  tab->removeButton()->click();
  EXPECT_EQ(library_->faceModel().state(), FaceModel::State::notInstalled());
  EXPECT_FALSE(std::filesystem::exists(modelFile_));
  EXPECT_FALSE(tab->removalSection()->isVisibleTo(tab));
  EXPECT_EQ(tab->statusLabel()->text(), "Aus");
}

// The server's 404 ends the install as a failure. The reason stays in the status when recognition
// is switched off, since a failure is told before the switch is looked at.
TEST_F(SettingsWindowTests, AFailedInstallSaysWhyAndSwitchingOffKeepsTheText) {
  serveModel(MockResponse::text(404, "weg"));
  open(environment());
  auto* tab = faces();
  // Brings the faces tab to the front so that its labels get their real size, which the height
  // check below measures.
  window_->settingsWindow()->findChild<QTabWidget*>()->setCurrentWidget(tab);
  tab->recognitionSwitch()->click();
  finishInstall();
  // The longer status wraps, and the tab grows for all its lines.
  QCoreApplication::processEvents();
  auto* status = tab->statusLabel();
  // heightForWidth() is the height the wrapped text needs at the label's present width; a smaller
  // label would cut off its last line.
  EXPECT_GE(status->height(), status->heightForWidth(status->width()));
  const auto& state = library_->faceModel().state();
  ASSERT_EQ(state.kind, FaceModel::State::Case::failed);
  const auto failure = QString::fromUtf8(
      "Das Gesichtsmodell ließ sich nicht laden: Der Server hat unverständlich "
      "geantwortet.");
  EXPECT_EQ(tab->statusLabel()->text(), failure);
  EXPECT_TRUE(tab->recognitionSwitch()->isChecked());
  // The casts give the list one common type, QWidget*, which the loop needs to deduce its element
  // type.
  for (auto* hidden : {tab->downloadRow(), tab->preparingRow(), tab->scanRow(),
                       static_cast<QWidget*>(tab->removalSection()), static_cast<QWidget*>(tab->installButton())})
    EXPECT_FALSE(hidden->isVisibleTo(tab));

  tab->recognitionSwitch()->click();
  EXPECT_FALSE(tab->recognitionSwitch()->isChecked());
  EXPECT_EQ(tab->statusLabel()->text(), failure);
}

// The setting is stored before the window opens, so the switch starts out on without a click
// having begun an install. Opening must not download anything by itself, which the empty request
// list shows; the single request at the end comes from the button.
TEST_F(SettingsWindowTests, OnWithTheModelMissingOffersTheInstallInsteadOfWaitingForever) {
  settings_.setValue("recognizesFaces", true);
  serveArchive();
  open(environment());
  auto* tab = faces();
  EXPECT_TRUE(tab->recognitionSwitch()->isChecked());
  EXPECT_EQ(tab->statusLabel()->text(), "Das Erkennungsmodell fehlt");
  ASSERT_TRUE(tab->installButton()->isVisibleTo(tab));
  EXPECT_EQ(tab->installButton()->text(), "Modell laden");
  EXPECT_TRUE(server_.requests().empty());

  tab->installButton()->click();
  EXPECT_EQ(tab->statusLabel()->text(), "Wird eingerichtet");
  EXPECT_FALSE(tab->installButton()->isVisibleTo(tab));
  finishInstall();
  EXPECT_EQ(tab->statusLabel()->text(), "Eingeschaltet");
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(SettingsWindowTests, OnWithTheModelReadyStartsWithoutADownload) {
  // copy_file() does not create missing directories. The model has to be in place before open(),
  // so that the tab starts with a ready model and offers its removal.
  std::filesystem::create_directories(modelFile_.parent_path());
  std::filesystem::copy_file(testing::writeEmbeddingModel(dir_ / "m.onnx"), modelFile_);
  auto env = environment();
  // The web site's address is what makes the notice link appear; without it noticeLink() is null,
  // as in the test of the menu.
  env.configuration = Configuration(nlohmann::json{{"WebsiteURL", "https://pelvaro.example.org"}});
  open(std::move(env));
  auto* tab = faces();
  ASSERT_NE(tab->noticeLink(), nullptr);
  EXPECT_EQ(tab->noticeLink()->text(),
            "<a href=\"https://pelvaro.example.org/apps/pelvaro/files/models/AuraFace-v1-NOTICE.txt\">Lizenz und "
            "Hinweise zum Modell</a>");
  EXPECT_EQ(tab->statusLabel()->text(), "Aus");
  EXPECT_TRUE(tab->removalSection()->isVisibleTo(tab));
  tab->recognitionSwitch()->click();
  // Read straight after the click, without running the executor, as nothing has to be fetched. The
  // server has no route for the model here and must not be asked.
  EXPECT_EQ(tab->statusLabel()->text(), "Eingeschaltet");
  EXPECT_FALSE(tab->removalSection()->isVisibleTo(tab));
  EXPECT_FALSE(library_->faceModel().isInstalling());
  EXPECT_TRUE(server_.requests().empty());
}

// Whichever tabs were chosen before, the faces tab takes the height of its
// status and bars when recognition is switched on and off: no text is cut off
// or drawn over another, the footer included. Without an address for the
// model the set-up error takes two lines, which the window learns of only
// after the tab's layouts have passed it up.
TEST_F(SettingsWindowTests, TheFacesTabFitsInEveryOrderOfChoosingTheTabs) { expectFacesTabFits(true); }

TEST_F(SettingsWindowTests, TheFacesTabFitsItsTwoLineSetUpError) { expectFacesTabFits(false); }

void SettingsWindowTests::expectFacesTabFits(bool configured) {
  // With an address, the stalled answer keeps the download row on screen while the labels are
  // measured.
  MockResponse stalled = MockResponse::text(200, readTextFile(archiveFile()));
  stalled.stall = true;
  serveModel(stalled);
  auto env = environment();
  if (!configured) {
    // Leaves out the address and the digest, so switching on ends in the set-up error instead of a
    // download.
    env.faceModelSettings = [this] {
      FaceModel::Settings settings;
      settings.modelFile = modelFile_;
      settings.temporaryDirectory = dir_ / "tmp";
      return settings;
    };
  }
  Updates::Environment updatesEnvironment;
  updatesEnvironment.executor = &executor_;
  updatesEnvironment.settings = &settings_;
  updatesEnvironment.temporaryDirectory = dir_ / "tmp";
  updatesEnvironment.downloadsDirectory = dir_ / "Downloads";
  Updates updates(std::move(updatesEnvironment));
  // Calls the base class's open(), since the one of this class would show the settings window
  // before the updater is handed over and its tab counted.
  WindowFixture::open(std::move(env));
  window_->setUpdates(updates);
  menuAction("Einstellungen …")->trigger();
  auto* settings = window_->settingsWindow();
  auto* tabs = settings->tabs();
  ASSERT_EQ(tabs->count(), 3);

  // Index 0 is the sources tab, 1 the faces tab and 2 the one that comes with the updater. Each
  // order ends at 1, so the faces tab is the one being measured, reached from different tabs.
  for (const auto& order : {std::vector{2, 1}, std::vector{0, 2, 0, 1}, std::vector{1}}) {
    for (const int tab : order) {
      tabs->setCurrentIndex(tab);
      QCoreApplication::processEvents();
    }
    // Switching on and then off leaves recognition as it was, so the next order starts from the
    // same state.
    for (const bool on : {true, false}) {
      faces()->recognitionSwitch()->click();
      // Waits just after switching off. While on, the stalled download would keep the install
      // running.
      if (!on) finishInstall();
      if (on && !configured) {
        EXPECT_EQ(faces()->statusLabel()->text().toStdString(),
                  "Die Gesichtserkennung kann nicht eingerichtet werden: Es ist keine Adresse für das Gesichtsmodell "
                  "eingestellt.");
      }
      // The window system applies the new height with its next events.
      (void)QTest::qWaitFor([&] { return testing::cutLabels(*settings).empty(); }, 2000);
      // The three orders have 2, 4 and 1 entries, so the length is enough to tell which of them
      // failed.
      SCOPED_TRACE(std::to_string(order.size()) + (on ? " on" : " off"));
      EXPECT_EQ(testing::cutLabels(*settings), std::vector<std::string>{});
    }
  }
  window_.reset();  // its bridges observe the updater
}

}  // namespace
}  // namespace pelvaro
