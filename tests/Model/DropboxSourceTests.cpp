/*
 * Drives the Dropbox source of a whole Library against a scripted HTTP server and a scripted
 * browser, then checks account state, stored token item, index rows, alerts and the requests sent.
 * Server answers are set up before the library starts, because starting already looks up the
 * folder, syncs and polls. Work finishes asynchronously, so a test acts, runs the executor until a
 * condition holds, and then checks. To show that nothing happens, it runs the executor for a fixed
 * short time instead. Waits of the watch loop are stepped by hand through the scheduler. The last
 * test needs none of this and builds a bare account from configuration values.
 */
#include <gtest/gtest.h>

#include <thread>
#include "AccountsFixture.h"

#include "Platform/Cancellation.h"

namespace pelvaro {
namespace {

using testing::MockResponse;
using State = AccountState;

class DropboxSourceTest : public testing::AccountsTest {
 protected:
  // A started model whose Dropbox account is signed in (its item stored) with
  // "/Fotos" bound, as a previous run left it.
  std::unique_ptr<Library> startBound(const std::optional<std::string>& folderID = "id:fotos",
                                      const std::string& cursor = "") {
    // Stored before the library is made, so its account finds a refresh token and begins signed
    // in. The item holds no account ID; the token alone is enough.
    store("dropbox", R"({"refreshToken":"dbx-refresh"})");
    {
      // This first library only prepares the index. It is never started, so it sends no requests,
      // and it is destroyed at the end of the block before the second one opens the same
      // environment.
      auto library = makeLibrary(accountsEnvironment());
      const auto row = testing::permitted(library->index())->findOrCreateSource(SourceKind::dropbox, "Anna");
      testing::permitted(library->index())->setSourceRoot(*row.id, "/Fotos", folderID);
      // With an empty cursor the column is left alone and the first sync lists the folder. A given
      // cursor makes the next sync continue from it.
      if (!cursor.empty())
        testing::permitted(library->index())->database().write([&](Connection& c) {
          c.execute("UPDATE sources SET syncCursor = ? WHERE id = ?", {cursor, *row.id});
        });
    }
    auto library = makeLibrary(accountsEnvironment());
    startLibrary(*library);
    // The source is picked up some time after the start. Callers dereference sourceID() right
    // away, so the wait belongs here.
    runUntil([&] { return library->dropbox().sourceID().has_value(); });
    return library;
  }

  std::size_t requestsTo(const std::string& path) { return server().requests(path).size(); }
};

// Follows one account through its whole life: prompt, sign-in, folder choice, first sync,
// sign-out, and a second sign-in on the same library.
TEST_F(DropboxSourceTest, SignInBindSyncSignOutAndAnotherAccount) {
  serveDropbox("dbx-1");
  auto library = makeLibrary(accountsEnvironment());
  startLibrary(*library);
  auto& dropbox = library->dropbox();
  EXPECT_EQ(dropbox.account().state(), State::signedOut);
  EXPECT_EQ(dropbox.account().clientID(), "dbx-key");

  dropbox.showSignIn(AppWindow::settings);
  EXPECT_EQ(dropbox.signInPrompt(), AppWindow::settings);
  // The prompt closes and the state turns to signingIn within the call itself; the next two checks
  // run before the executor does.
  dropbox.signIn(AppWindow::settings);
  EXPECT_EQ(dropbox.signInPrompt(), std::nullopt);
  EXPECT_EQ(dropbox.account().state(), State::signingIn);
  runUntil([&] { return dropbox.account().accountName() == "Anna"; });
  EXPECT_EQ(dropbox.account().state(), State::signedIn);
  // The whole text is compared, so the order of the keys counts and an additional key would fail
  // the test.
  EXPECT_EQ(stored("dropbox"), R"({"accountID":"dbid:anna","refreshToken":"dbx-1"})");
  EXPECT_EQ(activations_, 1);
  // No folder bound yet: the picker opens where the sign-in began.
  EXPECT_EQ(dropbox.folderPicker(), AppWindow::settings);

  // The typed folder is normalised: surrounding spaces and the trailing slash go and a leading
  // slash is added, so " Fotos/ " becomes "/Fotos" below.
  dropbox.chooseFolder(" Fotos/ ");
  EXPECT_EQ(dropbox.folderPicker(), std::nullopt);
  // sourceID() is tested first because the photo count dereferences it. The running syncs are
  // checked as well, since the photo could be counted while its sync is still at work.
  runUntil([&] {
    return dropbox.sourceID() && library->syncs().runningSyncCount() == 0 &&
           photosOf(*library, *dropbox.sourceID()) == 1;
  });
  // Kept as a copy: after the disconnect sourceID() is empty, yet the old ID is still needed to
  // show that its row and connector are gone.
  const auto sourceID = *dropbox.sourceID();
  EXPECT_EQ(dropbox.folder(), "/Fotos");
  EXPECT_EQ(dropbox.folderID(), "id:fotos");
  EXPECT_EQ(testing::permitted(library->index())->source(sourceID)->displayName, "Anna");
  EXPECT_TRUE(dropbox.isWatching());
  EXPECT_TRUE(library->hasSources());
  EXPECT_NE(library->connector(sourceID), nullptr);

  dropbox.disconnect();
  // Disconnecting removes the source in the background, so the account and the index are checked
  // once no removal is pending.
  runUntil([&] { return library->sourceRemoval().pending() == 0; });
  EXPECT_EQ(dropbox.account().state(), State::signedOut);
  EXPECT_EQ(dropbox.account().accountName(), std::nullopt);
  EXPECT_EQ(stored("dropbox"), std::nullopt);
  EXPECT_FALSE(dropbox.isWatching());
  EXPECT_EQ(dropbox.sourceID(), std::nullopt);
  EXPECT_EQ(testing::permitted(library->index())->source(sourceID), std::nullopt);
  EXPECT_EQ(library->connector(sourceID), nullptr);

  // Another account: its token replaces nothing of the first.
  serveDropbox("dbx-2");
  // Signing in without showing the prompt first works too; the picker then opens in the window
  // passed here. The account ID served is the same as before, so the token is what tells the two
  // sign-ins apart.
  dropbox.signIn(AppWindow::main);
  runUntil([&] { return dropbox.account().state() == State::signedIn && dropbox.folderPicker(); });
  EXPECT_EQ(stored("dropbox"), R"({"accountID":"dbid:anna","refreshToken":"dbx-2"})");
  EXPECT_EQ(dropbox.folderPicker(), AppWindow::main);
}

TEST_F(DropboxSourceTest, FailedAndCancelledSignInsKeepTheStateTheyFound) {
  serveDropbox();
  auto library = makeLibrary(accountsEnvironment());
  auto& account = library->dropbox().account();

  // Started through the source, a failed sign-in ends in an alert. The attempts made directly on
  // the account below report to their callback instead.
  browser_.answer = testing::Browser::Answer::refuse;
  library->dropbox().signIn(AppWindow::main);
  runUntil([&] { return library->alert().has_value(); });
  EXPECT_EQ(library->alert()->title, "Die Anmeldung bei Dropbox hat nicht geklappt");
  EXPECT_EQ(library->alert()->message, "Dropbox hat den Zugriff nicht erlaubt: Nein danke");
  EXPECT_EQ(account.state(), State::signedOut);

  // A newer attempt replaces the waiting one: only it changes the account, and
  // it can listen on the port the first one held.
  browser_.answer = testing::Browser::Answer::ignore;
  // Holds one entry per finished attempt, in the order they end. The expected {true, false} means
  // the first attempt ended as a cancellation, and before the second one succeeded.
  std::vector<bool> cancelled;
  account.signIn([&](std::exception_ptr error) { cancelled.push_back(isCancellation(error)); });
  // The refused sign-in opened the browser once, this attempt makes it two. The answer may change
  // only after that, or the first attempt would receive the code and never be replaced.
  runUntil([&] { return browser_.openedCount() == 2; });
  browser_.answer = testing::Browser::Answer::code;
  account.signIn([&](std::exception_ptr error) { cancelled.push_back(error == nullptr ? false : true); });
  runUntil([&] { return cancelled.size() == 2; });
  EXPECT_EQ(cancelled, (std::vector<bool>{true, false}));
  EXPECT_EQ(account.state(), State::signedIn);

  // A sign-in cancelled by signing out ends signed out, without item or tokens.
  browser_.answer = testing::Browser::Answer::ignore;
  library->dropbox().signIn(AppWindow::main);
  // The fourth opening: one refused, one ignored, one answered with a code, and this one. Waiting
  // for it makes sure the sign-in is under way when it is cancelled.
  runUntil([&] { return browser_.openedCount() == 4; });
  library->dropbox().disconnect();
  // Checked without running the executor: with no source bound there is nothing to remove first,
  // so signing out takes effect within the call.
  EXPECT_EQ(account.state(), State::signedOut);
  EXPECT_EQ(account.tokens(), nullptr);
  EXPECT_EQ(stored("dropbox"), std::nullopt);
  // The condition never holds, so this runs the executor for the full 200 ms. A late result of the
  // cancelled sign-in would show up in that time.
  executor_.runUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(account.state(), State::signedOut);
  EXPECT_EQ(library->alert()->message, "Dropbox hat den Zugriff nicht erlaubt: Nein danke") << "no new alert";
}

TEST_F(DropboxSourceTest, AFolderMovedInDropboxIsFollowedAndAGoneOneToldOnce) {
  serveDropbox();
  // Replaces the folder answer of serveDropbox() before the start, because the launch already
  // looks the folder up. The ID matches the bound one while the path differs, which is what makes
  // it a move.
  setDropboxFolder(MockResponse::json(200, R"({".tag":"folder","id":"id:fotos","name":"Neu","path_display":"/Neu"})"));
  auto library = startBound("id:fotos", "cursor-old");
  auto& dropbox = library->dropbox();
  const auto sourceID = *dropbox.sourceID();
  runUntil([&] { return library->alert().has_value(); });
  EXPECT_EQ(library->alert()->title, "Dropbox-Ordner umgezogen");
  EXPECT_EQ(library->alert()->message,
            "„/Fotos“ liegt jetzt unter „/Neu“. Pelvaro folgt ihm; die Vorschaubilder bleiben erhalten.");
  EXPECT_EQ(dropbox.folder(), "/Neu");
  EXPECT_EQ(testing::permitted(library->index())->source(sourceID)->rootPath, "/Neu");
  runUntil([&] { return library->syncs().runningSyncCount() == 0 && photosOf(*library, sourceID) == 1; });
  // The folder was looked up by its id, and the new root listed from scratch.
  EXPECT_NE(server().requests("/2/files/get_metadata").at(0).body.find("id:fotos"), std::string::npos);
  // The stored "cursor-old" gives this count its meaning: had the sync kept that cursor, it would
  // have called list_folder/continue and the count would be 0.
  EXPECT_EQ(server().requests("/2/files/list_folder").size(), 1u);

  setDropboxFolder(MockResponse::json(409, R"({"error_summary":"path/not_found/."})"));
  // The alert about the move has to go first, or the wait below would end at once on the old one.
  library->setAlert(std::nullopt);
  const auto listings = server().requests("/2/files/list_folder").size();
  dropbox.sync(false);
  runUntil([&] { return library->alert().has_value(); });
  EXPECT_EQ(library->alert()->title, "Dropbox-Ordner nicht gefunden");
  EXPECT_TRUE(dropbox.folderMissing());
  library->setAlert(std::nullopt);
  // A second request to sync the missing folder. The alert was cleared just before, so one
  // appearing within the 300 ms would be a repetition.
  library->refreshAllSources();
  executor_.runUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_FALSE(library->alert().has_value()) << "told once";
  EXPECT_EQ(server().requests("/2/files/list_folder").size(), listings) << "no sync of a missing folder";
  EXPECT_EQ(photosOf(*library, sourceID), 1) << "its photos stay";
}

TEST_F(DropboxSourceTest, ADisconnectTheIndexRefusesKeepsTheSourceAndItsSignIn) {
  serveDropbox();
  auto library = startBound();
  auto& dropbox = library->dropbox();
  runUntil([&] { return dropbox.isWatching() && library->syncs().runningSyncCount() == 0; });
  const auto sourceID = *dropbox.sourceID();
  // Makes the index refuse to mark a source as being removed: RAISE(ABORT) fails an UPDATE that
  // sets this column. A TEMP trigger acts only on the connection that created it, so it has to be
  // made through the index's own database.
  testing::permitted(library->index())->database().write([](Connection& c) {
    c.execute("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF removing ON sources BEGIN SELECT RAISE(ABORT, 'x'); END");
  });

  dropbox.disconnect();
  // The pending count falls to 0 after a failed removal too, so it says nothing about success. The
  // alert does, and it is asserted because the next line dereferences it.
  runUntil([&] { return library->sourceRemoval().pending() == 0; });
  ASSERT_TRUE(library->alert().has_value());
  EXPECT_EQ(library->alert()->title, "Dropbox ließ sich nicht trennen");
  EXPECT_EQ(dropbox.account().state(), State::signedIn);
  EXPECT_NE(stored("dropbox"), std::nullopt);
  EXPECT_EQ(dropbox.sourceID(), sourceID);
  EXPECT_EQ(dropbox.folder(), "/Fotos");
  EXPECT_TRUE(dropbox.isWatching());
  EXPECT_TRUE(testing::permitted(library->index())->source(sourceID).has_value());

  // With the trigger gone the same call succeeds, which shows that the refused attempt left
  // nothing behind that blocks another.
  testing::permitted(library->index())->database().write([](Connection& c) { c.execute("DROP TRIGGER refuse"); });
  dropbox.disconnect();
  runUntil([&] { return library->sourceRemoval().pending() == 0; });
  EXPECT_EQ(dropbox.account().state(), State::signedOut);
  EXPECT_EQ(dropbox.sourceID(), std::nullopt);
  EXPECT_FALSE(testing::permitted(library->index())->source(sourceID).has_value());
}

TEST_F(DropboxSourceTest, ARevokedRefreshTokenMarksTheAccountExpired) {
  serveDropbox();
  // Set after serveDropbox() to override its token answer, and before the start so that the first
  // refresh is refused.
  server().route("POST", "/oauth2/token", MockResponse::json(400, R"({"error":"invalid_grant"})"));
  auto library = startBound();
  auto& dropbox = library->dropbox();
  // The stored item alone counts as signed in. The account turns expired once the service has
  // refused the refresh token.
  EXPECT_EQ(dropbox.account().state(), State::signedIn);
  runUntil([&] { return dropbox.account().state() == State::expired && library->alert().has_value(); });
  EXPECT_EQ(library->alert()->title, "Dropbox ließ sich nicht lesen");
  EXPECT_EQ(library->alert()->message,
            "Die Anmeldung bei Dropbox ist abgelaufen oder wurde widerrufen. Melde dich unter Einstellungen > "
            "Quellen neu an.");
  EXPECT_FALSE(dropbox.isWatching());
  // The item stays until a new sign-in replaces it.
  EXPECT_TRUE(stored("dropbox"));
}

TEST_F(DropboxSourceTest, TheWatchLoopSyncsAfterChangesAndStartsAfreshAfterACursorReset) {
  serveDropbox();
  // Atomic because the handler below runs on another thread than the test; it sleeps there while
  // the test goes on.
  std::atomic<int> polls = 0;
  std::atomic<bool> answerFirst = false;
  server().route("POST", "/2/files/list_folder/longpoll", [&](const testing::RecordedRequest&) {
    // First a reset of the cursor, then changes with a back-off, then silence.
    switch (++polls) {
      // The first poll is held back until the launch's sync has been checked. An earlier reset
      // could drop the cursor before that sync had continued from it.
      case 1:
        while (!answerFirst) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return MockResponse::json(409, R"({"error_summary":"reset/"})");
      case 2:
        return MockResponse::json(200, R"({"changes":true,"backoff":2.5})");
      default:
        // The third poll stays open for an hour, so the loop stays quiet until the test stops it.
        return MockResponse{.delay = std::chrono::hours(1)};
    }
  });
  auto library = startBound("id:fotos", "cursor-old");
  const auto sourceID = *library->dropbox().sourceID();
  // The launch's sync goes on from the stored cursor while the loop polls with it.
  runUntil([&] { return testing::permitted(library->index())->syncCursor(sourceID) == "cursor-2"; });
  finishSyncs(*library);
  EXPECT_EQ(server().requests("/2/files/list_folder").size(), 0u);
  answerFirst = true;
  // The reset triggers the sync at once, without the clock moving, while the next poll has yet to
  // come. From here on list_folder yields "cursor-1", whereas continuing yielded "cursor-2".
  runUntil([&] { return polls == 1 && server().requests("/2/files/list_folder").size() == 1; });
  finishSyncs(*library);
  // The refused cursor was dropped: the sync listed the folder from scratch.
  EXPECT_EQ(testing::permitted(library->index())->syncCursor(sourceID), "cursor-1");

  // 59 s and then 1 s on the hand-driven clock show that the poll comes at 60 s and not before.
  // The 100 ms of real time let a premature poll arrive.
  scheduler_.advance(std::chrono::seconds(59));
  executor_.runUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(polls, 1) << "60 s after a failed poll";
  scheduler_.advance(std::chrono::seconds(1));
  runUntil([&] { return polls == 2 && server().requests("/2/files/list_folder/continue").size() == 2; });
  finishSyncs(*library);
  // The answer asked for a back-off of 2.5 s and the loop adds 5 s, 7.5 s in all. At 7400 ms
  // nothing may happen; the last 100 ms release the poll.
  scheduler_.advance(std::chrono::milliseconds(7400));
  executor_.runUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(polls, 2) << "the back-off, then 5 s";
  scheduler_.advance(std::chrono::milliseconds(100));
  runUntil([&] { return polls == 3; });

  library->dropbox().stopSync(sourceID);
  EXPECT_FALSE(library->dropbox().isWatching());
}

TEST(DropboxAccountTests, AnAppKeyMustBeUsableText) {
  // A key that is absent, blank, not a string or still an unfilled $(...) placeholder counts as
  // none. Spaces and tabs around a usable key are trimmed.
  const std::pair<nlohmann::json, std::optional<std::string>> cases[] = {
      {nlohmann::json::object(), std::nullopt},
      {{{"DropboxClientID", "   "}}, std::nullopt},
      {{{"DropboxClientID", ""}}, std::nullopt},
      {{{"DropboxClientID", 42}}, std::nullopt},
      {{{"DropboxClientID", "$(DROPBOX_KEY)"}}, std::nullopt},
      {{{"DropboxClientID", " \tkey \t"}}, "key"},
  };
  testing::QueueExecutor executor;
  for (const auto& [values, expected] : cases) {
    // No secret store: nothing stored can be read.
    DropboxAccount account(executor, Configuration(values),
                           {Keychain(nullptr), std::make_shared<HttpClient>(), {}, nullptr, nullptr});
    EXPECT_EQ(account.clientID(), expected) << values.dump();
    EXPECT_EQ(account.state(), expected ? State::signedOut : State::unavailable) << values.dump();
    bool told = false;
    // Only a signed-in account can expire, so neither signedOut nor unavailable may change here.
    account.markExpired();
    // Without a key, signIn reports back with a null error, so there is no failure to show.
    // Nothing here runs the executor, so the callback has to come from within the call. With a
    // usable key a real sign-in would begin, hence the condition.
    if (!expected) account.signIn([&](std::exception_ptr error) { told = !error; });
    EXPECT_EQ(account.state(), expected ? State::signedOut : State::unavailable);
    EXPECT_EQ(told, !expected);
  }
}

}  // namespace
}  // namespace pelvaro
