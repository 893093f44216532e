/*
 * Drives the account rows, menu entries, sign-in prompts and folder pickers in real windows over a
 * model whose services sit on a local server. A click or menu entry records a request in the
 * model, tagged with the window that asked; that window's AccountDialogs then shows the dialog
 * once events have run. Closing a dialog clears its own request and no other. Tokens are stored
 * before the windows open, and tests turn the event loops through settle or waitFor before they
 * look at dialogs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "MemorySecrets.h"
#include "MockHttpServer.h"
#include "Pelvaro/App/Accounts/AccountDialogs.h"
#include "Pelvaro/App/MainWindow.h"
#include "Pelvaro/App/ModalPresenter.h"
#include "Pelvaro/App/Settings/AccountRows.h"
#include "Pelvaro/App/Settings/SettingsForm.h"
#include "Pelvaro/App/Settings/SettingsWindow.h"
#include "Pelvaro/App/Settings/SourcesSettingsTab.h"
#include "Pelvaro/App/Timeline/TimelineView.h"
#include "Platform/Http/LoopbackListener.h"
#include "WindowFixture.h"

namespace pelvaro {
namespace {

using State = AccountState;

using testing::MemorySecrets;

// Port 0 lets the system choose. The temporary listener ends with the return statement and frees
// the port, so the caller can bind it.
std::uint16_t freePort() { return LoopbackListener(0).port(); }

std::vector<std::string> texts(const std::vector<QPushButton*>& buttons) {
  std::vector<std::string> result;
  for (auto* button : buttons) result.push_back(button->text().toStdString());
  return result;
}

// The main window and its settings window over a model in test mode whose
// Dropbox, Google Drive and OneDrive live on a local server that answers
// nothing; the browser of the sign-ins never comes back.
class AccountViewsTests : public testing::WindowFixture {
 protected:
  // A test can pass its own client IDs. A service whose ID is left out counts as not set up in
  // this build, which is how the tests get an unavailable row or a missing menu entry.
  Library::Environment environment(nlohmann::json config = {{"DropboxClientID", "dbx-key"},
                                                            {"GoogleClientID", "google-id"},
                                                            {"MicrosoftClientID", "microsoft-id"}}) {
    auto env = WindowFixture::environment();
    env.testMode = true;
    env.configuration = Configuration(std::move(config));
    auto& accounts = env.accounts;
    // Shared with the fixture, so a test can store tokens before the model exists and look at what
    // is left after a disconnect.
    accounts.secrets = secrets_;
    // Counts the calls instead of starting a browser, so tests can prove that a cancelled prompt
    // never got this far. It captures the fixture, which must outlive the model.
    accounts.openURL = [this](const std::string&) { ++browserOpened_; };
    accounts.activate = [] {};
    const auto origin = server_.origin();
    accounts.dropbox = DropboxEndpoints{origin, origin, origin, origin, freePort()};
    accounts.googleDrive = GoogleDriveEndpoints{origin + "/drive/v3/", {origin}};
    accounts.graphOrigin = origin;
    // Runs after environment() has returned, so it holds its own copy of origin. Any kind other
    // than googleDrive gets the Microsoft provider.
    accounts.provider = [origin](SourceKind kind, const Configuration& configuration) {
      auto provider = kind == SourceKind::googleDrive ? OAuthProvider::google(configuration)
                                                      : OAuthProvider::microsoft(configuration);
      // Without a client ID there may be no provider. The empty result is passed on as it is, and
      // only an existing provider is redirected to the local server.
      if (provider) {
        provider->authorizeURL = origin + "/authorize";
        provider->tokenURL = origin + "/token";
        provider->redirectHost = "127.0.0.1";
        provider->redirectPort = freePort();
      }
      return provider;
    };
    return env;
  }

  // Called before open, so the account already finds its token when the model is built and starts
  // as signed in.
  void signedIn(const std::string& account) { secrets_->save(account, R"({"refreshToken":"r"})", "Pelvaro"); }

  // Opens the main window and its settings window.
  void open(Library::Environment env) {
    WindowFixture::open(std::move(env));
    window_->showSettings();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_->settingsWindow()));
    settle();
  }

  // Runs the model's main thread and Qt's events until `done` holds.
  bool settle(
      const std::function<bool()>& done = [] { return false; },
      std::chrono::milliseconds limit = std::chrono::milliseconds(100)) {
    // The default condition never holds, so a plain settle() spends its whole 100 ms turning both
    // loops and returns false. Tests use it to give an unwanted dialog or alert time to appear
    // before they check that there is none.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      // Both queues are emptied in each round, because the model's work can cause Qt events and
      // the other way round. Running only one of them could wait forever on the other.
      executor_.runPending();
      QApplication::processEvents();
      // Checked before the deadline, so a condition that came true in the last round still counts.
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Leaves time to the server and to other threads whose results arrive through the executor.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Returns as soon as the condition holds; the 10 seconds are only spent when a test is about to
  // fail.
  bool waitFor(const std::function<bool()>& done) { return settle(done, std::chrono::seconds(10)); }

  SourcesSettingsTab* sources() const { return window_->settingsWindow()->sourcesTab(); }
  AccountDialogs* settingsDialogs() const { return sources()->accountDialogs(); }
  AccountDialogs* mainDialogs() const { return window_->accountDialogs(); }
  // Relies on the order of the cloud rows: Google Drive is at 0, and any other kind is taken to be
  // OneDrive at 1.
  CloudSourceRow* cloudRow(SourceKind kind) const {
    return sources()->cloudRows()[kind == SourceKind::googleDrive ? 0 : 1];
  }
  // Matches the whole caption, including the space before the ellipsis. The result is null if the
  // row has no such button, so a direct click on it presumes that the row is in the right state.
  QPushButton* rowButton(AccountSourceRow* row, const QString& text) const {
    for (auto* candidate : row->buttons())
      if (candidate->text() == text) return candidate;
    return nullptr;
  }
  // The main window's invitation button, if it is shown there.
  QPushButton* connectButton(const QString& text) const {
    for (auto* candidate : window_->timeline()->findChildren<QPushButton*>())
      if (candidate->text() == text && !candidate->isHidden()) return candidate;
    return nullptr;
  }

  testing::MockHttpServer server_;
  std::shared_ptr<MemorySecrets> secrets_ = std::make_shared<MemorySecrets>();
  // Atomic, so openURL may be called from any thread while the test reads the count.
  std::atomic<int> browserOpened_ = 0;
};

TEST_F(AccountViewsTests, SectionsStandBetweenPhotosAndFoldersAndRowsFollowTheAccounts) {
  signedIn("google");
  // No Microsoft ID is given, so the OneDrive row shows the state of a service that is not set up,
  // next to one signed out and one signed in.
  open(environment({{"DropboxClientID", "dbx-key"}, {"GoogleClientID", "google-id"}}));
  auto* form = sources()->folderSection()->parentWidget()->layout();
  std::vector<QWidget*> order;
  // Layout items that hold no widget, such as spacers, are skipped, so the positions below count
  // sections only.
  for (int i = 0; i < form->count(); ++i)
    if (auto* widget = form->itemAt(i)->widget()) order.push_back(widget);
  ASSERT_EQ(order.size(), 5u);
  // A row lies two levels below the form, hence the two steps up to its section.
  EXPECT_EQ(order[1], sources()->dropboxRow()->parentWidget()->parentWidget());
  EXPECT_EQ(order[2], cloudRow(SourceKind::googleDrive)->parentWidget()->parentWidget());
  EXPECT_EQ(order[3], cloudRow(SourceKind::oneDrive)->parentWidget()->parentWidget());
  EXPECT_EQ(order[4], sources()->folderSection());

  auto* dropbox = sources()->dropboxRow();
  EXPECT_EQ(dropbox->row()->titleLabel()->text(), "Dropbox");
  EXPECT_EQ(dropbox->row()->statusLabel()->text(), "Nicht verbunden");
  EXPECT_EQ(texts(dropbox->buttons()), std::vector<std::string>{"Verbinden …"});

  auto* google = cloudRow(SourceKind::googleDrive);
  EXPECT_EQ(google->row()->statusLabel()->text(), "Angemeldet, noch kein Ordner gewählt");
  EXPECT_EQ(texts(google->buttons()), (std::vector<std::string>{"Ordner wählen …", "Trennen"}));
  EXPECT_EQ(rowButton(google, "Trennen")->toolTip().toStdString(),
            "Meldet Pelvaro bei Google ab und entfernt diese Fotos aus der Zeitleiste. Beim Anbieter ändert sich "
            "nichts.");

  auto* oneDrive = cloudRow(SourceKind::oneDrive);
  EXPECT_EQ(oneDrive->row()->titleLabel()->text(), "OneDrive");
  EXPECT_EQ(oneDrive->row()->statusLabel()->text(), "In diesem Build nicht eingerichtet");
  EXPECT_TRUE(oneDrive->buttons().empty());

  // No events are run between this call and the checks, nor after the click below: the row must
  // follow the account at once.
  library_->cloudSources().googleDrive().markExpired();
  EXPECT_EQ(google->row()->statusLabel()->text(), "Anmeldung abgelaufen");
  EXPECT_EQ(texts(google->buttons()), (std::vector<std::string>{"Neu anmelden …", "Trennen"}));

  rowButton(google, "Trennen")->click();
  EXPECT_EQ(library_->cloudSources().googleDrive().state(), State::signedOut);
  // Disconnecting also removes the stored token; otherwise the account would be signed in again at
  // the next start.
  EXPECT_EQ(secrets_->read("google"), std::nullopt);
  EXPECT_EQ(google->row()->statusLabel()->text(), "Nicht verbunden");
  EXPECT_EQ(texts(google->buttons()), std::vector<std::string>{"Verbinden …"});
}

TEST_F(AccountViewsTests, TheDropboxPromptShowsInTheAskingWindowAndAbbrechenChangesNothing) {
  open(environment());
  rowButton(sources()->dropboxRow(), "Verbinden …")->click();
  // The request is set within the click, while the alert follows only after events have run, hence
  // the wait below.
  EXPECT_EQ(library_->dropbox().signInPrompt(), AppWindow::settings);
  ASSERT_TRUE(waitFor([&] { return settingsDialogs()->dropboxSignIn() != nullptr; }));
  auto* alert = settingsDialogs()->dropboxSignIn();
  EXPECT_EQ(sources()->modals()->current(), alert);
  // Both windows watch the same model, so the other one must be seen to stay empty.
  EXPECT_EQ(mainDialogs()->dropboxSignIn(), nullptr);
  EXPECT_EQ(window_->modals()->current(), nullptr);
  EXPECT_EQ(alert->text(), "Mit Dropbox verbinden");
  EXPECT_NE(button(alert, "Weiter zu Dropbox"), nullptr);
  EXPECT_TRUE(alert->informativeText().startsWith("Dein Browser öffnet die Anmeldung bei Dropbox."));

  button(alert, "Abbrechen")->click();
  settle();
  EXPECT_EQ(library_->dropbox().signInPrompt(), std::nullopt);
  EXPECT_EQ(library_->dropbox().account().state(), State::signedOut);
  // Neither asking nor cancelling may reach the browser; only the continue button does.
  EXPECT_EQ(browserOpened_, 0);

  // From the menu, the same prompt asks in the main window.
  menuAction("Dropbox verbinden …")->trigger();
  ASSERT_TRUE(waitFor([&] { return mainDialogs()->dropboxSignIn() != nullptr; }));
  EXPECT_EQ(settingsDialogs()->dropboxSignIn(), nullptr);
  // Asked again from the settings window: the main window's alert goes without clearing that request.
  rowButton(sources()->dropboxRow(), "Verbinden …")->click();
  ASSERT_TRUE(waitFor([&] { return settingsDialogs()->dropboxSignIn() != nullptr; }));
  EXPECT_EQ(mainDialogs()->dropboxSignIn(), nullptr);
  EXPECT_EQ(window_->modals()->current(), nullptr);
  EXPECT_EQ(library_->dropbox().signInPrompt(), AppWindow::settings);
  // Moves the request straight through the model, without a button. The settings window must drop
  // its alert and the main window show one.
  library_->dropbox().showSignIn(AppWindow::main);
  ASSERT_TRUE(waitFor([&] { return mainDialogs()->dropboxSignIn() != nullptr; }));
  EXPECT_EQ(settingsDialogs()->dropboxSignIn(), nullptr);
  button(mainDialogs()->dropboxSignIn(), "Weiter zu Dropbox")->click();
  // Exactly 1 also shows that the earlier prompts, cancelled or moved between windows, opened no
  // browser.
  ASSERT_TRUE(waitFor([&] { return browserOpened_ == 1; }));
  // The request ends when the user continues, while the sign-in itself goes on in the account's
  // state.
  EXPECT_EQ(library_->dropbox().signInPrompt(), std::nullopt);
  EXPECT_EQ(library_->dropbox().account().state(), State::signingIn);

  auto* row = sources()->dropboxRow();
  EXPECT_EQ(row->row()->statusLabel()->text(), "Anmeldung im Browser …");
  EXPECT_NE(row->spinner(), nullptr);
  EXPECT_NE(menuAction("Dropbox-Anmeldung abbrechen"), nullptr);
  rowButton(row, "Abbrechen")->click();
  // The cancelled sign-in ends through the executor, so the state has to be waited for.
  ASSERT_TRUE(waitFor([&] { return library_->dropbox().account().state() == State::signedOut; }));
  // Gives a late error alert time to arrive before its absence is checked.
  settle();
  EXPECT_EQ(library_->alert(), std::nullopt) << "a cancelled sign-in says nothing";
  EXPECT_EQ(row->spinner(), nullptr);
  EXPECT_EQ(texts(row->buttons()), std::vector<std::string>{"Verbinden …"});
}

TEST_F(AccountViewsTests, ClosingOneWindowsPromptLeavesTheOtherWindowsRequest) {
  signedIn("microsoft");
  open(environment());
  // An expired account makes the prompt ask to sign in again, which gives the wording expected
  // below.
  library_->cloudSources().oneDrive().markExpired();

  // Addressed to the settings window while only the main window is open: it waits.
  library_->cloudSources().showSignIn(SourceKind::oneDrive, AppWindow::settings);
  settle();
  EXPECT_EQ(mainDialogs()->cloudSignIn(), nullptr);
  window_->showSettings();
  ASSERT_TRUE(waitFor([&] { return settingsDialogs()->cloudSignIn() != nullptr; }));
  auto* cloudAlert = settingsDialogs()->cloudSignIn();
  EXPECT_EQ(cloudAlert->text(), "Neu bei Microsoft anmelden");
  EXPECT_NE(button(cloudAlert, "Weiter zu Microsoft"), nullptr);

  library_->dropbox().showSignIn(AppWindow::main);
  ASSERT_TRUE(waitFor([&] { return mainDialogs()->dropboxSignIn() != nullptr; }));
  button(mainDialogs()->dropboxSignIn(), "Abbrechen")->click();
  settle();
  EXPECT_EQ(library_->dropbox().signInPrompt(), std::nullopt);
  // Dropbox and the cloud services keep separate requests, so cancelling the one in the main
  // window must leave this one as it was.
  EXPECT_EQ(library_->cloudSources().signInPrompt(), (CloudDialog{SourceKind::oneDrive, AppWindow::settings}));
  // The same pointer as before shows that the alert stayed open and was not closed and built anew.
  EXPECT_EQ(settingsDialogs()->cloudSignIn(), cloudAlert);

  // Closing the settings window closes its prompt as cancelled.
  window_->settingsWindow()->close();
  settle();
  EXPECT_EQ(library_->cloudSources().signInPrompt(), std::nullopt);
  // A cancelled prompt leaves the account expired: it is neither signed out nor renewed.
  EXPECT_EQ(library_->cloudSources().oneDrive().state(), State::expired);
  EXPECT_EQ(browserOpened_, 0);
}

TEST_F(AccountViewsTests, CloudPickersOpenWhereAskedAndAnotherDriveBringsAFreshOne) {
  signedIn("google");
  signedIn("microsoft");
  open(environment());
  rowButton(cloudRow(SourceKind::googleDrive), "Ordner wählen …")->click();
  // The request names both the drive and the window, and both must match for a picker to open.
  EXPECT_EQ(library_->cloudSources().folderPicker(), (CloudDialog{SourceKind::googleDrive, AppWindow::settings}));
  ASSERT_TRUE(waitFor([&] { return settingsDialogs()->cloudPicker() != nullptr; }));
  auto* google = settingsDialogs()->cloudPicker();
  EXPECT_EQ(google->kind(), SourceKind::googleDrive);
  EXPECT_EQ(sources()->modals()->current(), google);
  EXPECT_EQ(mainDialogs()->cloudPicker(), nullptr);

  rowButton(cloudRow(SourceKind::oneDrive), "Ordner wählen …")->click();
  ASSERT_TRUE(waitFor([&] {
    // The Google Drive picker may still be there in the first rounds, so the kind is checked as
    // well as the pointer.
    return settingsDialogs()->cloudPicker() && settingsDialogs()->cloudPicker()->kind() == SourceKind::oneDrive;
  }));
  // The first picker closes while the request already names OneDrive. If its closing counted as a
  // rejection, it would wipe out the new request.
  EXPECT_EQ(library_->cloudSources().folderPicker(), (CloudDialog{SourceKind::oneDrive, AppWindow::settings}))
      << "the replaced picker clears nothing";
  // The presenter can take up the new picker later than the dialogs create it, so this is a wait
  // of its own.
  ASSERT_TRUE(waitFor([&] { return sources()->modals()->current() == settingsDialogs()->cloudPicker(); }));

  // Rejecting is what cancelling a dialog does in Qt; here nothing has replaced the picker, so the
  // request is cleared with it.
  settingsDialogs()->cloudPicker()->reject();
  settle();
  EXPECT_EQ(library_->cloudSources().folderPicker(), std::nullopt);
  EXPECT_EQ(settingsDialogs()->cloudPicker(), nullptr);

  // From the menu the picker opens in the main window only.
  menuAction("Google-Drive-Ordner wählen …")->trigger();
  ASSERT_TRUE(waitFor([&] { return mainDialogs()->cloudPicker() != nullptr; }));
  EXPECT_EQ(settingsDialogs()->cloudPicker(), nullptr);
  // Disconnecting takes its picker away.
  rowButton(cloudRow(SourceKind::googleDrive), "Trennen")->click();
  settle();
  EXPECT_EQ(library_->cloudSources().folderPicker(), std::nullopt);
  EXPECT_EQ(mainDialogs()->cloudPicker(), nullptr);
  // The menu follows the account too and offers to connect again in place of choosing a folder.
  EXPECT_NE(menuAction("Google Drive verbinden …"), nullptr);
}

TEST_F(AccountViewsTests, TheDropboxPickerOpensInTheAskingWindowAtTheRoot) {
  signedIn("dropbox");
  open(environment());
  auto* row = sources()->dropboxRow();
  EXPECT_EQ(row->row()->statusLabel()->text(), "Angemeldet, noch kein Ordner gewählt");
  EXPECT_NE(menuAction("Dropbox-Ordner wählen …"), nullptr);

  // The settings window is open as well, but the menu belongs to the main window, so the picker
  // must appear there.
  menuAction("Dropbox-Ordner wählen …")->trigger();
  ASSERT_TRUE(waitFor([&] { return mainDialogs()->dropboxPicker() != nullptr; }));
  EXPECT_EQ(settingsDialogs()->dropboxPicker(), nullptr);
  mainDialogs()->dropboxPicker()->reject();
  settle();
  EXPECT_EQ(library_->dropbox().folderPicker(), std::nullopt);

  rowButton(row, "Ordner wählen …")->click();
  ASSERT_TRUE(waitFor([&] { return settingsDialogs()->dropboxPicker() != nullptr; }));
  // The empty path is the root of the Dropbox, where browsing starts while no folder has been
  // chosen.
  EXPECT_EQ(settingsDialogs()->dropboxPicker()->path(), "");
  EXPECT_EQ(mainDialogs()->dropboxPicker(), nullptr);
  settingsDialogs()->dropboxPicker()->reject();
  settle();
  EXPECT_EQ(library_->dropbox().folderPicker(), std::nullopt);

  rowButton(row, "Trennen")->click();
  EXPECT_EQ(library_->dropbox().account().state(), State::signedOut);
  EXPECT_EQ(texts(row->buttons()), std::vector<std::string>{"Verbinden …"});
  EXPECT_NE(menuAction("Dropbox verbinden …"), nullptr);
}

TEST_F(AccountViewsTests, TheInvitationOffersTheServicesSetUpAndAsksInTheMainWindow) {
  open(environment({{"GoogleClientID", "google-id"}}));
  EXPECT_EQ(window_->timeline()->content(), TimelineContent::connect);
  // connectButton passes over hidden buttons, so null means that the invitation does not show the
  // service, whether or not a button for it exists.
  EXPECT_EQ(connectButton("Dropbox verbinden …"), nullptr);
  EXPECT_EQ(connectButton("OneDrive verbinden …"), nullptr);
  EXPECT_EQ(menuAction("Dropbox verbinden …"), nullptr);
  EXPECT_EQ(menuAction("OneDrive verbinden …"), nullptr);
  // A local folder needs no client ID, so this offer stays whichever services are set up.
  ASSERT_NE(connectButton("Ordner hinzufügen …"), nullptr);

  auto* google = connectButton("Google Drive verbinden …");
  ASSERT_NE(google, nullptr);
  google->click();
  // The invitation is part of the main window, so it asks there even while the settings window is
  // open.
  EXPECT_EQ(library_->cloudSources().signInPrompt(), (CloudDialog{SourceKind::googleDrive, AppWindow::main}));
  ASSERT_TRUE(waitFor([&] { return mainDialogs()->cloudSignIn() != nullptr; }));
  EXPECT_EQ(mainDialogs()->cloudSignIn()->text(), "Mit Google Drive verbinden");
  EXPECT_EQ(settingsDialogs()->cloudSignIn(), nullptr);
}

TEST_F(AccountViewsTests, ADisconnectTheIndexRefusesIsToldAndTheRowStays) {
  signedIn("google");
  open(environment());
  auto& cloud = library_->cloudSources();
  cloud.chooseFolder(SourceKind::googleDrive, "f1", "Meine Ablage › Fotos");
  // The folder's check and sync meet the server's 404s; their alert must come
  // before the disconnect's, or it would replace it.
  ASSERT_TRUE(waitFor([&] {
    // Both conditions are needed: an alert alone could be followed by another one from a sync that
    // is still running.
    return library_->alert() && library_->alert()->title == "Google Drive ließ sich nicht lesen" &&
           library_->syncs().runningSyncCount() == 0;
  }));
  // Cleared so that the next wait for an alert can only be met by the disconnect's.
  library_->setAlert(std::nullopt);
  settle();
  auto* row = cloudRow(SourceKind::googleDrive);
  // Kept to compare with the row after the refused disconnect.
  const auto status = row->row()->statusLabel()->text();
  EXPECT_TRUE(status.contains("Meine Ablage › Fotos")) << status.toStdString();
  testing::permitted(library_->index())->database().write([](Connection& c) {
    // Makes the index refuse the update with which a disconnect marks its source. RAISE(ABORT)
    // fails the statement and undoes its changes. A TEMP trigger exists only for the SQLite
    // connection that created it and vanishes with it.
    c.execute("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF removing ON sources BEGIN SELECT RAISE(ABORT, 'x'); END");
  });

  rowButton(row, "Trennen")->click();
  ASSERT_TRUE(waitFor([&] { return library_->alert().has_value(); }));
  EXPECT_EQ(library_->alert()->title, "Google Drive ließ sich nicht trennen");
  ASSERT_TRUE(waitFor([&] {
    // The cast gives null when no dialog or one of another type is current, so the wait simply
    // goes on.
    auto* shown = qobject_cast<QMessageBox*>(window_->modals()->current());
    return shown && shown->text() == "Google Drive ließ sich nicht trennen";
  }));
  // The refusal must leave everything as it was: account, status and buttons, so that the user can
  // try again.
  EXPECT_EQ(cloud.googleDrive().state(), State::signedIn);
  EXPECT_EQ(row->row()->statusLabel()->text(), status);
  EXPECT_EQ(texts(row->buttons()), (std::vector<std::string>{"Ordner ändern …", "Trennen"}));
}

}  // namespace
}  // namespace pelvaro
