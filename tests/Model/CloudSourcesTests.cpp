/*
 * Runs Google Drive and OneDrive accounts against a local mock server, from sign-in through
 * choosing a folder, syncing and watching it to disconnecting. Replies are scripted per route, so
 * a test can make a folder vanish, refuse a token or hold a refresh back at a chosen moment. Work
 * and its answers are driven by the fixture's executor, and the watch loop by a scheduler moved by
 * hand. The tests then compare account state, stored credentials, index rows and alerts. A
 * folder's row is stored some time after it is chosen, so they wait for the source to appear
 * before using its ID.
 */
#include <gtest/gtest.h>

#include <thread>

#include "AccountsFixture.h"
#include "OneDriveFixtures.h"
#include "Pelvaro/Model/ErrorMessages.h"
#include "Platform/Cancellation.h"

namespace pelvaro {
namespace {

using testing::MockResponse;
using testing::RecordedRequest;
using State = AccountState;

class CloudSourcesTest : public testing::AccountsTest {
 protected:
  // Google's token endpoint: a code gives the refresh token `issued`, a refresh an access token.
  void serveGoogle(const std::string& issued) {
    // Calling this again puts the token route back after a test has made it refuse. `issued` is
    // captured by value because the handler runs long after this call has returned.
    server().route("POST", "/google/token", [issued](const RecordedRequest& request) {
      if (request.body.find("grant_type=authorization_code") != std::string::npos)
        return MockResponse::json(200, nlohmann::json{{"access_token", "g-access"}, {"refresh_token", issued}}.dump());
      // A refresh brings no new refresh token, so the stored one stays in force.
      return MockResponse::json(200, R"({"access_token":"g-access","expires_in":3600})");
    });
    server().route("GET", "/drive/v3/about", MockResponse::json(200, R"({"user":{"displayName":"Gerda"}})"));
    // One folder with one JPEG in it, which is why the tests expect a photo count of 1 after the
    // first sync.
    drive_.putFolder("f1", "Urlaub", "root");
    drive_.put({{"id", "p1"},
                {"name", "a.jpg"},
                {"mimeType", "image/jpeg"},
                {"parents", {"f1"}},
                {"md5Checksum", "m1"},
                {"createdTime", "2023-01-02T03:04:05Z"},
                {"modifiedTime", "2023-01-02T03:04:05Z"}});
  }

  // The folder `path` answers `found` to the check before a sync and 404 to
  // every look after it, as when the folder goes just after the check.
  void goneAfterNextLook(const std::string& path, MockResponse found) {
    // Shared, so that copies of the handler count together, and atomic, as requests are not
    // handled on the test's thread. The old value decides: the first look sees 0 and gets `found`,
    // the second sees 1 and gets the 404.
    auto looks = std::make_shared<std::atomic<int>>(0);
    server().route("GET", path, [looks, found](const RecordedRequest&) {
      return (*looks)++ == 0 ? found : MockResponse::json(404, R"({"error":{"code":"itemNotFound"}})");
    });
  }

  // Sorted by remote ID so that the result can be compared with a literal list. It shows which
  // photos remain, where a count could not tell p1 from p2.
  std::vector<std::string> remoteIDs(Library& library, std::int64_t sourceID) {
    return testing::permitted(library.index())->database().read([&](Connection& c) {
      return c.fetchAll<std::string>("SELECT remoteID FROM assets WHERE sourceID = ? ORDER BY remoteID", {sourceID});
    });
  }
};

TEST_F(CloudSourcesTest, GoogleDriveSignInChooseFolderReadWatchAndSignOut) {
  serveGoogle("g-1");
  auto library = makeLibrary(accountsEnvironment());
  startLibrary(*library);
  auto& cloud = library->cloudSources();
  auto& google = cloud.googleDrive();
  EXPECT_EQ(google.state(), State::signedOut);
  EXPECT_EQ(cloud.oneDrive().state(), State::signedOut);

  cloud.showSignIn(SourceKind::googleDrive, AppWindow::main);
  EXPECT_EQ(cloud.signInPrompt(), (CloudDialog{SourceKind::googleDrive, AppWindow::main}));
  cloud.signIn(SourceKind::googleDrive, AppWindow::main);
  EXPECT_EQ(cloud.signInPrompt(), std::nullopt);
  // The name comes from a separate request made with the new access token, so its arrival shows
  // that the sign-in has gone all the way through.
  runUntil([&] { return google.accountName() == "Gerda"; });
  EXPECT_EQ(google.state(), State::signedIn);
  EXPECT_EQ(stored("google"), R"({"refreshToken":"g-1"})");
  // No folder is bound to this account yet, so signing in leads on to the picker, in the window
  // where the sign-in was started.
  EXPECT_EQ(cloud.folderPicker(), (CloudDialog{SourceKind::googleDrive, AppWindow::main}));

  cloud.chooseFolder(SourceKind::googleDrive, "f1", "Meine Ablage › Urlaub");
  EXPECT_EQ(cloud.folderPicker(), std::nullopt);
  EXPECT_FALSE(cloud.sources().contains(SourceKind::googleDrive)) << "recorded once its row is stored";
  runUntil([&] { return cloud.sources().contains(SourceKind::googleDrive); });
  const auto sourceID = cloud.sources().at(SourceKind::googleDrive).sourceID;
  // Both conditions are needed: before the first sync has begun the number of running syncs is
  // zero as well.
  runUntil([&] { return library->syncs().runningSyncCount() == 0 && photosOf(*library, sourceID) == 1; });
  EXPECT_EQ(testing::permitted(library->index())->source(sourceID)->displayName, "Gerda");
  EXPECT_EQ(testing::permitted(library->index())->source(sourceID)->rootFolderID, "f1");
  EXPECT_TRUE(cloud.isWatching(SourceKind::googleDrive));
  EXPECT_NE(library->connector(sourceID), nullptr);

  // The loop reads the folder again 180 s after it started, not before.
  executor_.runUntil([] { return false; }, std::chrono::milliseconds(200));
  // The wait above runs in real time and lets requests still under way arrive, so that they are
  // not counted against the loop.
  const auto looks = server().requests("/drive/v3/files/f1").size();
  // The scheduler's clock moves only here: 179 s must cause no look at the folder, and the one
  // second added below makes 180 and must cause one.
  scheduler_.advance(std::chrono::seconds(179));
  executor_.runPending();
  EXPECT_EQ(server().requests("/drive/v3/files/f1").size(), looks);
  const auto feedReads = server().requests("/drive/v3/changes").size();
  scheduler_.advance(std::chrono::seconds(1));
  // Waits for the change feed, which shows that the loop went on from looking at the folder to
  // reading it.
  runUntil([&] { return server().requests("/drive/v3/changes").size() > feedReads; });
  finishSyncs(*library);

  // Gone from the drive: told once, its photos stay, no sync; back again, read again.
  drive_.erase("f1");
  // The folder is erased first, so the check at the start of this sync finds it gone.
  cloud.sync(SourceKind::googleDrive);
  runUntil([&] { return library->alert().has_value(); });
  EXPECT_EQ(library->alert()->title, "Ordner bei Google Drive nicht gefunden");
  EXPECT_EQ(library->alert()->message,
            "„Meine Ablage › Urlaub“ gibt es nicht mehr oder er liegt im Papierkorb. Wähle unter Datei > Google-"
            "Drive-Ordner ändern einen anderen. Die Fotos bleiben bis dahin sichtbar.");
  EXPECT_TRUE(cloud.sources().at(SourceKind::googleDrive).missing);
  // Clearing the alert makes a second one visible. The refresh gets 300 ms of real time to raise
  // it, and the photo count shows that the missing folder has not emptied the source.
  library->setAlert(std::nullopt);
  library->refreshAllSources();
  executor_.runUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_FALSE(library->alert().has_value());
  EXPECT_EQ(photosOf(*library, sourceID), 1);
  drive_.putFolder("f1", "Urlaub", "root");
  cloud.sync(SourceKind::googleDrive);
  // The mark is lifted by a sync that finds the folder again; the user does not have to choose it
  // anew.
  runUntil([&] { return !cloud.sources().at(SourceKind::googleDrive).missing; });

  // An index that keeps the source: told, and the drive stays signed in and watched.
  library->setAlert(std::nullopt);
  // Makes the index refuse the update that marks a source for removal. A temporary trigger exists
  // only on the connection that created it, so this relies on the removal writing through that
  // same connection.
  testing::permitted(library->index())->database().write([](Connection& c) {
    c.execute("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF removing ON sources BEGIN SELECT RAISE(ABORT, 'x'); END");
  });
  // Opened so that both outcomes can be told apart: a failed disconnect must leave the picker
  // standing, a successful one must close it.
  cloud.showFolderPicker(SourceKind::googleDrive, AppWindow::settings);
  cloud.disconnect(SourceKind::googleDrive);
  runUntil([&] { return library->sourceRemoval().pending() == 0; });
  ASSERT_TRUE(library->alert().has_value());
  EXPECT_EQ(library->alert()->title, "Google Drive ließ sich nicht trennen");
  EXPECT_EQ(google.state(), State::signedIn);
  EXPECT_TRUE(cloud.sources().contains(SourceKind::googleDrive));
  EXPECT_TRUE(cloud.isWatching(SourceKind::googleDrive));
  EXPECT_EQ(cloud.folderPicker(), (CloudDialog{SourceKind::googleDrive, AppWindow::settings}));
  // With the trigger gone the same call succeeds, so the failed attempt has left nothing behind
  // that blocks another.
  testing::permitted(library->index())->database().write([](Connection& c) { c.execute("DROP TRIGGER refuse"); });

  cloud.disconnect(SourceKind::googleDrive);
  runUntil([&] { return library->sourceRemoval().pending() == 0; });
  EXPECT_EQ(cloud.folderPicker(), std::nullopt);
  EXPECT_EQ(google.state(), State::signedOut);
  EXPECT_EQ(stored("google"), std::nullopt);
  EXPECT_FALSE(cloud.sources().contains(SourceKind::googleDrive));
  EXPECT_FALSE(cloud.isWatching(SourceKind::googleDrive));
  EXPECT_EQ(testing::permitted(library->index())->source(sourceID), std::nullopt);
  EXPECT_EQ(google.connector("root"), nullptr);
}

TEST_F(CloudSourcesTest, AGoogleDriveFolderGoneAfterItsCheckIsMissingUntilAnotherIsChosen) {
  serveGoogle("g-1");
  // Stored before the library is made, which therefore starts signed in; no sign-in or code
  // exchange is needed here.
  store("google", R"({"refreshToken":"g-1"})");
  drive_.putFolder("f2", "Familie", "root");
  drive_.put({{"id", "p2"}, {"name", "b.jpg"}, {"mimeType", "image/jpeg"}, {"parents", {"f2"}}});
  auto library = makeLibrary(accountsEnvironment());
  startLibrary(*library);
  auto& cloud = library->cloudSources();
  cloud.chooseFolder(SourceKind::googleDrive, "f1", "Meine Ablage › Urlaub");
  runUntil([&] { return cloud.sources().contains(SourceKind::googleDrive); });
  const auto sourceID = cloud.sources().at(SourceKind::googleDrive).sourceID;
  runUntil([&] { return library->syncs().runningSyncCount() == 0 && photosOf(*library, sourceID) == 1; });

  // The check before the sync still sees the folder, so the sync begins and runs into the 404 on a
  // later look. This is a different path from a folder that is already gone when it is checked.
  goneAfterNextLook(
      "/drive/v3/files/f1",
      MockResponse::json(200, R"({"id":"f1","name":"Urlaub","mimeType":"application/vnd.google-apps.folder"})"));
  cloud.sync(SourceKind::googleDrive);
  runUntil([&] { return library->alert().has_value(); });
  finishSyncs(*library);
  EXPECT_EQ(library->alert()->title, "Ordner bei Google Drive nicht gefunden");
  EXPECT_EQ(library->alert()->message,
            "„Meine Ablage › Urlaub“ gibt es nicht mehr oder er liegt im Papierkorb. Wähle unter Datei > Google-"
            "Drive-Ordner ändern einen anderen. Die Fotos bleiben bis dahin sichtbar.");
  EXPECT_TRUE(cloud.sources().at(SourceKind::googleDrive).missing);
  // The sync that failed has not taken the folder's photo from the index.
  EXPECT_EQ(remoteIDs(*library, sourceID), std::vector<std::string>{"p1"});

  // Told once; another folder replaces the photos of the gone one.
  library->setAlert(std::nullopt);
  cloud.refresh();
  executor_.runUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_FALSE(library->alert().has_value());
  cloud.chooseFolder(SourceKind::googleDrive, "f2", "Meine Ablage › Familie");
  // The folder ID changes once the new choice has been stored. The missing mark must be gone by
  // then, though the new folder may not have been read yet.
  runUntil([&] { return cloud.sources().at(SourceKind::googleDrive).folderID == "f2"; });
  EXPECT_FALSE(cloud.sources().at(SourceKind::googleDrive).missing);
  runUntil([&] {
    // Looked up under the unchanged source ID: the source is kept and its content goes from p1 to
    // p2.
    return library->syncs().runningSyncCount() == 0 && remoteIDs(*library, sourceID) == std::vector<std::string>{"p2"};
  });
  EXPECT_FALSE(library->alert().has_value());
}

TEST_F(CloudSourcesTest, AOneDriveFolderDeletedAfterItsCheckKeepsItsPhotosUntilDisconnected) {
  using namespace testing::onedrive;
  store("microsoft", R"({"refreshToken":"m-1"})");
  server().route("POST", "/microsoft/token",
                 MockResponse::json(200, R"({"access_token":"m-access","expires_in":3600})"));
  server().route("GET", "/v1.0/me/drive", MockResponse::json(200, R"({"owner":{"user":{"displayName":"Otto"}}})"));
  // Kept in a variable because the same reply serves as the one successful look later in this
  // test.
  const auto fotos = MockResponse::json(200, folder("F", "Fotos", "R0"));
  server().route("GET", "/v1.0/me/drive/items/F", fotos);
  // The first sync reads the whole drive from here. Its delta link points at the "/delta" route,
  // so the next sync asks there for changes only.
  server().route("GET", "/v1.0/me/drive/root/delta",
                 MockResponse::json(200, page({rootItem("R0"), folder("F", "Fotos", "R0"), photo("P1", "a.jpg", "F")},
                                              "deltaLink", server().url("/delta?token=1"))));
  auto library = makeLibrary(accountsEnvironment());
  startLibrary(*library);
  auto& cloud = library->cloudSources();
  cloud.chooseFolder(SourceKind::oneDrive, "F", "OneDrive › Fotos");
  runUntil([&] { return cloud.sources().contains(SourceKind::oneDrive); });
  const auto sourceID = cloud.sources().at(SourceKind::oneDrive).sourceID;
  runUntil([&] { return library->syncs().runningSyncCount() == 0 && photosOf(*library, sourceID) == 1; });

  // Graph reports the folder's photo deleted, and the folder without saying it was one.
  server().route(
      "GET", "/delta",
      MockResponse::json(200, page({deleted("P1"), deleted("F")}, "deltaLink", server().url("/delta?token=2"))));
  // The next look finds the folder and later ones get a 404, while the feed reports both
  // deletions. Applying the feed without looking again would empty the source.
  goneAfterNextLook("/v1.0/me/drive/items/F", fotos);
  cloud.sync(SourceKind::oneDrive);
  runUntil([&] { return library->alert().has_value(); });
  finishSyncs(*library);
  EXPECT_EQ(library->alert()->title, "Ordner bei OneDrive nicht gefunden");
  EXPECT_TRUE(cloud.sources().at(SourceKind::oneDrive).missing);
  // P1 stays although the feed named it as deleted, because the folder that held it is itself
  // gone.
  EXPECT_EQ(remoteIDs(*library, sourceID), std::vector<std::string>{"P1"});

  // A missing folder must not stand in the way of disconnecting, which removes the source's row
  // and its photos.
  cloud.disconnect(SourceKind::oneDrive);
  runUntil([&] { return library->sourceRemoval().pending() == 0; });
  EXPECT_FALSE(cloud.sources().contains(SourceKind::oneDrive));
  EXPECT_EQ(testing::permitted(library->index())->source(sourceID), std::nullopt);
  EXPECT_TRUE(remoteIDs(*library, sourceID).empty());
}

TEST_F(CloudSourcesTest, AtLaunchAStoredSourceWaitsForItsSignIn) {
  serveGoogle("g-2");
  {
    auto library = makeLibrary(accountsEnvironment());
    // This first library only writes the rows that a later launch finds. The OneDrive source gets
    // no folder, the Google Drive source is bound to f1; neither account has a stored credential.
    testing::permitted(library->index())->findOrCreateSource(SourceKind::oneDrive, "Otto");
    const auto row = testing::permitted(library->index())->findOrCreateSource(SourceKind::googleDrive, "Gerda");
    testing::permitted(library->index())->setSourceRoot(*row.id, std::nullopt, "f1");
  }
  auto library = makeLibrary(accountsEnvironment());
  startLibrary(*library);
  auto& cloud = library->cloudSources();
  runUntil([&] { return cloud.sources().contains(SourceKind::googleDrive); });
  EXPECT_FALSE(cloud.isWatching(SourceKind::googleDrive));
  EXPECT_FALSE(cloud.isReady(SourceKind::googleDrive));
  // Without a sign-in the source is shown but nothing is asked of the service, not even a token.
  EXPECT_TRUE(server().requests().empty());

  // A renewed sign-in resumes the bound folder instead of opening the picker.
  cloud.signIn(SourceKind::googleDrive, AppWindow::settings);
  // The source is still the one stored before launch, so its photo arrives under the existing ID.
  const auto sourceID = cloud.sources().at(SourceKind::googleDrive).sourceID;
  runUntil([&] { return library->syncs().runningSyncCount() == 0 && photosOf(*library, sourceID) == 1; });
  EXPECT_EQ(cloud.folderPicker(), std::nullopt);
  EXPECT_TRUE(cloud.isWatching(SourceKind::googleDrive));
}

// Exports go to a folder of the test; nothing is opened.
class ExportDesktop final : public DesktopServices {
 public:
  explicit ExportDesktop(std::filesystem::path folder) : folder_(std::move(folder)) {}
  void openFile(const std::filesystem::path&) override {}
  void revealFolder(const std::filesystem::path&) override {}
  std::optional<std::filesystem::path> chooseExportFolder(const std::string&, const std::string&) override {
    // The same folder for each export, given at once, so the export below never waits for a user.
    return folder_;
  }

 private:
  std::filesystem::path folder_;
};

// Wherever the service refuses the sign-in while a photo is fetched, the
// account is marked expired and the user is asked once to sign in again.
TEST_F(CloudSourcesTest, APhotoRefusedForItsSignInMarksTheAccountExpiredOnce) {
  serveGoogle("g-3");
  auto env = accountsEnvironment();
  // Declared before the library so that the pointer in its environment stays valid until the
  // library is gone.
  ExportDesktop desktop(dir_.path());
  env.desktop = &desktop;
  auto library = makeLibrary(std::move(env));
  startLibrary(*library);
  auto& cloud = library->cloudSources();
  cloud.signIn(SourceKind::googleDrive, AppWindow::main);
  runUntil([&] { return cloud.folderPicker().has_value(); });
  cloud.chooseFolder(SourceKind::googleDrive, "f1", "Urlaub");
  runUntil([&] { return cloud.sources().contains(SourceKind::googleDrive); });
  const auto sourceID = cloud.sources().at(SourceKind::googleDrive).sourceID;
  runUntil([&] { return library->syncs().runningSyncCount() == 0 && photosOf(*library, sourceID) == 1; });
  const auto assetID = *testing::permitted(library->index())->database().read([&](Connection& c) {
    return c.fetchOne<std::int64_t>("SELECT id FROM assets WHERE sourceID = ?", {sourceID});
  });
  const auto asset = *testing::permitted(library->index())->asset(assetID);

  // Taken from the function that words connector errors, so each way of fetching must tell the
  // user the same thing whatever its title says.
  const std::string signInAgain = userMessage(ConnectorError::notAuthorized(), SourceKind::googleDrive);
  // All three kinds of work are checked, since each row below starts a different one and an alert
  // may come before its task has ended.
  const auto idle = [&] {
    return library->images().runningTasks() == 0 && library->originals().runningTasks() == 0 &&
           library->originalExport().runningTasks() == 0;
  };
  // `what` names the row in a failure message, `fetch` starts the work and `title` is the alert it
  // must lead to. The viewer and the slideshow share a title; opening and exporting have their
  // own.
  const struct {
    const char* what;
    std::function<void()> fetch;
    const char* title;
  } ways[] = {
      {"original", [&] { library->originals().openOriginal(assetID); }, "Das Original ließ sich nicht öffnen"},
      {"viewer", [&] { library->images().viewerImage(assetID, true, [](PhotoImages::Image) {}); },
       "Die Anmeldung ist abgelaufen"},
      {"slideshow", [&] { library->images().presentationImage(asset, [](PhotoImages::Image) {}); },
       "Die Anmeldung ist abgelaufen"},
      {"export", [&] { library->originalExport().exportFiltered({assetID}); }, "Nicht alle Fotos exportiert"},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    // The round before left the token route refusing and the account expired, so the replies and
    // the sign-in have to be renewed first.
    serveGoogle("g-3");
    server().route("GET", "/drive/v3/files/p1", MockResponse::json(200, R"({"id":"p1","name":"a.jpg"})"));
    // A renewed sign-in reads the folder again; that read ends first.
    const auto listings = server().requests("/drive/v3/changes").size();
    cloud.signIn(SourceKind::googleDrive, AppWindow::settings);
    runUntil([&] {
      // The signed-in state alone would be too early. The read that follows the sign-in must have
      // started, seen by a new request to the feed, and ended, or it would run into the refusals
      // set below.
      return cloud.googleDrive().state() == State::signedIn &&
             server().requests("/drive/v3/changes").size() > listings && library->syncs().runningSyncCount() == 0;
    });

    // Both refusals are needed: the 401 rejects the access token in use, and invalid_grant keeps a
    // refresh from replacing it. Only then is the sign-in itself at an end.
    server().route("POST", "/google/token", MockResponse::json(400, R"({"error":"invalid_grant"})"));
    server().route("GET", "/drive/v3/files/p1", MockResponse::json(401, "{}"));
    library->setAlert(std::nullopt);
    way.fetch();
    // Waiting for the work to end as well as for the alert keeps a late answer from showing up
    // after the alert is cleared below.
    runUntil([&] { return library->alert().has_value() && idle(); });
    EXPECT_EQ(cloud.googleDrive().state(), State::expired);
    EXPECT_EQ(library->alert()->title, way.title);
    EXPECT_NE(library->alert()->message.find(signInAgain), std::string::npos) << library->alert()->message;

    // The pictures of a viewer or a slideshow that follow ask no more.
    library->setAlert(std::nullopt);
    // The account is already marked expired, so this fetch fails without a new alert.
    library->images().viewerImage(assetID, true, [](PhotoImages::Image) {});
    runUntil(idle);
    EXPECT_FALSE(library->alert().has_value());
  }
}

TEST_F(CloudSourcesTest, ARefreshRacingASignOutOrANewSignInNeverWritesItsTokenBack) {
  store("microsoft", R"({"refreshToken":"m-old"})");
  // Guards `slowToken`, which the test changes while the handler may be reading it on another
  // thread.
  std::mutex mutex;
  std::string slowToken = "m-old";  // the refresh token whose refresh waits for `release`
  std::atomic<bool> release = false;
  std::atomic<int> waiting = 0;
  server().route("POST", "/microsoft/token", [&](const RecordedRequest& request) {
    if (request.body.find("grant_type=authorization_code") != std::string::npos)
      return MockResponse::json(200, R"({"access_token":"m-access","refresh_token":"m-new"})");
    bool slow = false;
    {
      std::lock_guard lock(mutex);
      // Decided under the lock, but the waiting below happens outside it; otherwise the test could
      // not lock the mutex while a refresh is held back.
      slow = request.body.find("refresh_token=" + slowToken) != std::string::npos;
    }
    // Access tokens that are stale at once, so that every request refreshes.
    if (!slow) return MockResponse::json(200, R"({"access_token":"m-access","expires_in":0})");
    // The provider rotates this refresh token, slowly.
    ++waiting;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // This is the reply that arrives too late. If the account stored "m-rotated", it would
    // overwrite the newer sign-in or bring back one that was signed out.
    return MockResponse::json(200, R"({"access_token":"m-access","expires_in":0,"refresh_token":"m-rotated"})");
  });
  auto library = makeLibrary(accountsEnvironment());
  auto& account = library->cloudSources().oneDrive();
  ASSERT_EQ(account.state(), State::signedIn);

  // A refresh of the old sign-in waits at the provider while the user signs in anew.
  account.refreshAccountName(true);
  // The count shows that the refresh has reached the provider and is held there, so the sign-in
  // that follows truly overlaps it.
  runUntil([&] { return waiting == 1; });
  library->cloudSources().signIn(SourceKind::oneDrive, AppWindow::main);
  runUntil([&] { return account.state() == State::signedIn && stored("microsoft") == R"({"refreshToken":"m-new"})"; });
  release = true;
  // Nothing observable marks a token that is rightly ignored, so the late reply is given 300 ms to
  // do its harm before the store is checked.
  executor_.runUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(stored("microsoft"), R"({"refreshToken":"m-new"})");

  // The same for a sign-out while the current sign-in refreshes.
  {
    std::lock_guard lock(mutex);
    slowToken = "m-new";
  }
  // Has to be false again before the next refresh, which would otherwise pass the waiting loop at
  // once and not overlap the sign-out.
  release = false;
  account.refreshAccountName(true);
  runUntil([&] { return waiting == 2; });
  library->cloudSources().disconnect(SourceKind::oneDrive);
  release = true;
  executor_.runUntil([] { return false; }, std::chrono::milliseconds(300));
  // The late reply must not create the entry anew; an account that is signed out now would come
  // back signed in at the next start.
  EXPECT_EQ(stored("microsoft"), std::nullopt);
  EXPECT_EQ(account.state(), State::signedOut);
}

TEST_F(CloudSourcesTest, ConnectingIsOfferedOnlyWhereItCanLead) {
  // A client ID that still reads $(GOOGLE_ID) leaves the account unavailable.
  auto library = makeLibrary(accountsEnvironment(Configuration(nlohmann::json{{"GoogleClientID", "$(GOOGLE_ID)"}})));
  auto& cloud = library->cloudSources();
  EXPECT_EQ(cloud.googleDrive().state(), State::unavailable);
  cloud.showSignIn(SourceKind::googleDrive, AppWindow::main);
  EXPECT_EQ(cloud.signInPrompt(), std::nullopt);
  // Disconnecting must not turn the unavailable account into a signed-out one, which would make a
  // sign-in seem possible.
  cloud.disconnect(SourceKind::googleDrive);
  EXPECT_EQ(cloud.googleDrive().state(), State::unavailable);
}

}  // namespace
}  // namespace pelvaro
