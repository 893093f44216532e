/*
 * Runs the software updater from configuration to downloaded package against a local HTTP server,
 * with keys made for the test. An Updates object starts its controller on construction unless the
 * configuration is unusable or it is a test run, and the controller keeps the session that a user
 * would see. Its flag for a possible check changes at once, while the copy in canCheck follows
 * through the executor's queue. Tests therefore call settle before they look at results, and read
 * the state directly after a call when they want the step in between.
 */
#include <gtest/gtest.h>

#include "Ed25519Keys.h"
#include "ManualScheduler.h"
#include "MockHttpServer.h"
#include "OrganizingFixture.h"
#include "Pelvaro/Model/Updates.h"
#include "TemporaryDirectory.h"

namespace pelvaro::testing {
namespace {

using UpdateCase = SoftwareUpdater::Session::Case;

class UpdatesTest : public ::testing::Test {
 protected:
  // Only the temporary directory is made here. The downloads directory is left for the download to
  // create.
  UpdatesTest() { std::filesystem::create_directories(dir_ / "tmp"); }

  nlohmann::json configured() const {
    return {{"SUFeedURL", server_.url("/appcast.xml")}, {"SUPublicEDKey", key_.publicKeyBase64()}};
  }
  // The environment holds plain pointers to the fixture's executor, settings and desktop, so the
  // result must be destroyed before the fixture; a local unique_ptr in the test ensures that. The
  // observer is added after the controller has started, yet misses no change of canCheck, since
  // that change is still waiting in the executor's queue.
  std::unique_ptr<Updates> makeUpdates(nlohmann::json configuration, bool testRun = false) {
    Updates::Environment environment;
    environment.executor = &executor_;
    environment.settings = &settings_;
    environment.desktop = &desktop_;
    environment.configuration = Configuration(std::move(configuration));
    environment.testRun = testRun;
    environment.shortVersion = "1.0";
    // Versions in the feed are compared with this build number: "9" is older, "10" the same and
    // "11" newer.
    environment.buildVersion = "10";
    environment.temporaryDirectory = dir_ / "tmp";
    environment.downloadsDirectory = downloads_;
    auto updates = std::make_unique<Updates>(std::move(environment));
    updates->addObserver([this](UpdatesProperty) { ++canCheckNotifications_; });
    return updates;
  }
  // May be called again to change the answer for the next check. The version goes into the feed
  // only; the package keeps its path and bytes whatever the version, and the signature is passed
  // in freely so that a test can make it wrong or empty.
  void serveFeed(const std::string& version, const std::string& signature) {
    server_.route("GET", "/appcast.xml",
                  MockResponse::text(200, appcastOf({{version, server_.url("/pelvaro-11.deb"), signature}})));
    server_.route("GET", "/pelvaro-11.deb", MockResponse::text(200, package_));
  }
  // Runs the main thread until the updater has nothing running and `canCheck` caught up.
  void settle(Updates& updates) {
    // A failed assertion here leaves only this helper, not the test that called it.
    ASSERT_TRUE(executor_.runUntil([&] { return !updates.controller().isWorking(); }));
    executor_.runPending();
  }
  std::unique_ptr<Updates> startedWithoutAutomaticCheck() {
    // The setting must be stored before the object is built, because a check at the start begins
    // during construction. The pending work then turns canCheck to true.
    settings_.setValue(SoftwareUpdater::kAutomaticChecksKey, false);
    auto updates = makeUpdates(configured());
    executor_.runPending();
    return updates;
  }

  TemporaryDirectory dir_;
  std::filesystem::path downloads_ = dir_ / "Downloads";
  MockHttpServer server_;
  QueueExecutor executor_;
  MemorySettingsStore settings_;
  RecordingDesktop desktop_;
  Ed25519TestKey key_;
  // Counts across all Updates objects a test makes, not for each one.
  int canCheckNotifications_ = 0;
  const std::string package_ = "Paket 11";
};

TEST_F(UpdatesTest, OffersNoCheckWithoutAnAcceptedFeedAndKey) {
  const Ed25519TestKey key;
  const auto feed = server_.url("/appcast.xml");
  // Each row spoils the configuration in one way, by a missing, empty, mistyped or malformed entry
  // or by a feed address over plain http. All must end the same way: not configured, not started
  // and without a request.
  const std::vector<std::pair<std::string, nlohmann::json>> cases = {
      {"nothing", nlohmann::json::object()},
      {"empty entries", {{"SUFeedURL", ""}, {"SUPublicEDKey", ""}}},
      {"key only", {{"SUPublicEDKey", key.publicKeyBase64()}}},
      {"feed only", {{"SUFeedURL", feed}}},
      {"empty key", {{"SUFeedURL", feed}, {"SUPublicEDKey", ""}}},
      {"key of another kind", {{"SUFeedURL", feed}, {"SUPublicEDKey", 42}}},
      {"malformed key", {{"SUFeedURL", feed}, {"SUPublicEDKey", "AAAA"}}},
      {"plain http feed", {{"SUFeedURL", "http://example.org/appcast.xml"}, {"SUPublicEDKey", key.publicKeyBase64()}}},
  };
  for (const auto& [name, configuration] : cases) {
    auto updates = makeUpdates(configuration);
    executor_.runPending();
    EXPECT_FALSE(updates->isConfigured()) << name;
    EXPECT_FALSE(updates->controller().started()) << name;
    EXPECT_FALSE(updates->canCheck()) << name;
    // Asking for a check regardless must do nothing, so no session appears that could report a
    // failure.
    updates->checkForUpdates();
    EXPECT_EQ(updates->controller().session(), std::nullopt) << name;
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(canCheckNotifications_, 0);
}

TEST_F(UpdatesTest, ATestRunIsConfiguredButNeverStartsTheUpdater) {
  auto updates = makeUpdates(configured(), true);
  executor_.runPending();
  EXPECT_TRUE(updates->isConfigured());
  EXPECT_FALSE(updates->controller().started());
  EXPECT_FALSE(updates->canCheck());
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdatesTest, ChecksAtStartQuietlyAndMirrorsCanCheckAMomentLater) {
  serveFeed("10", key_.sign(package_));
  auto updates = makeUpdates(configured());
  EXPECT_TRUE(updates->controller().started());
  // Nothing has run on the main thread yet, so this shows the state in which construction leaves
  // the controller.
  EXPECT_FALSE(updates->controller().canCheckForUpdates());  // the start's check runs
  settle(*updates);
  EXPECT_EQ(server_.requests("/appcast.xml").size(), 1u);
  EXPECT_EQ(updates->controller().session(), std::nullopt);  // up to date: nothing to show

  // The flag was false, false again while the check ran, then true: one change.
  EXPECT_TRUE(updates->canCheck());
  EXPECT_EQ(canCheckNotifications_, 1);

  // The flag turns before `canCheck` does: the copy follows on the main thread.
  updates->checkForUpdates();
  EXPECT_FALSE(updates->controller().canCheckForUpdates());
  EXPECT_TRUE(updates->canCheck());
  executor_.runPending();
  EXPECT_FALSE(updates->canCheck());
  settle(*updates);
}

TEST_F(UpdatesTest, WithAutomaticChecksOffNothingIsAskedAtStart) {
  auto updates = startedWithoutAutomaticCheck();
  EXPECT_TRUE(updates->canCheck());
  EXPECT_FALSE(updates->controller().automaticallyChecksForUpdates());
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdatesTest, ACheckTheUserAskedForAlwaysAnswersAndAFailureIsNeverUpToDate) {
  const Ed25519TestKey otherKey;
  struct Row {
    const char* name;
    std::string version;
    std::string signature;
    UpdateCase expected;
  };
  const std::vector<Row> rows = {
      {"same version", "10", key_.sign(package_), UpdateCase::upToDate},
      {"older version", "9", key_.sign(package_), UpdateCase::upToDate},
      {"newer version", "11", key_.sign(package_), UpdateCase::available},
      {"newer, unsigned", "11", "", UpdateCase::failed},
  };
  auto updates = startedWithoutAutomaticCheck();
  for (const auto& row : rows) {
    serveFeed(row.version, row.signature);
    updates->checkForUpdates();
    // The session exists as soon as the call returns, before the executor has run anything.
    ASSERT_EQ(updates->controller().session()->kind, UpdateCase::checking) << row.name;
    settle(*updates);
    ASSERT_TRUE(updates->controller().session()) << row.name;
    EXPECT_EQ(updates->controller().session()->kind, row.expected) << row.name;
    EXPECT_FALSE(updates->canCheck()) << row.name;  // until the user closes it
    // The answer stays open and blocks further checks, so without closing it the next row could
    // not begin its own.
    updates->controller().dismiss();
    settle(*updates);
    EXPECT_TRUE(updates->canCheck()) << row.name;
  }

  // The feed breaks off inside an element. The earlier rows show what an answer that can be read
  // leads to; this one must be reported as failed.
  server_.route("GET", "/appcast.xml", MockResponse::text(200, "<rss><channel><item>"));
  updates->checkForUpdates();
  settle(*updates);
  EXPECT_EQ(updates->controller().session()->kind, UpdateCase::failed);
  EXPECT_EQ(updates->controller().session()->message, "Die Liste der Updates ist nicht lesbar.");
}

TEST_F(UpdatesTest, OffersTheDownloadOnlyAfterItsSignatureMatched) {
  auto updates = startedWithoutAutomaticCheck();
  auto& updater = updates->controller();

  serveFeed("11", key_.sign(package_));
  updater.checkForUpdates();
  settle(*updates);
  ASSERT_EQ(updater.session()->kind, UpdateCase::available);
  EXPECT_EQ(updater.session()->item->version, "11");
  updater.downloadUpdate();
  EXPECT_EQ(updater.session()->kind, UpdateCase::downloading);
  // Waits for the session to leave the downloading state, whichever way it ends, so that the next
  // assertion can name the outcome.
  ASSERT_TRUE(executor_.runUntil([&] { return updater.session()->kind != UpdateCase::downloading; }));
  ASSERT_EQ(updater.session()->kind, UpdateCase::downloaded);
  EXPECT_EQ(updater.session()->file, downloads_ / "pelvaro-11.deb");
  EXPECT_TRUE(std::filesystem::exists(downloads_ / "pelvaro-11.deb"));
  // The folder is revealed, not the file in it.
  EXPECT_EQ(desktop_.revealed, std::vector<std::filesystem::path>{downloads_});
  updater.dismiss();
  settle(*updates);

  // The feed's signature is of other bytes than the server hands out.
  std::filesystem::remove(downloads_ / "pelvaro-11.deb");
  serveFeed("11", key_.sign("ein anderes Paket"));
  updater.checkForUpdates();
  settle(*updates);
  // The update is still offered, because a signature can only be compared with the package once
  // that has been loaded. The mismatch shows after the download, and then neither directory may
  // keep a file.
  updater.downloadUpdate();
  ASSERT_TRUE(executor_.runUntil([&] { return updater.session()->kind != UpdateCase::downloading; }));
  EXPECT_EQ(updater.session()->kind, UpdateCase::failed);
  EXPECT_EQ(updater.session()->message, "Die Signatur des geladenen Updates stimmt nicht. Die Datei wurde gelöscht.");
  EXPECT_TRUE(std::filesystem::is_empty(downloads_));
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "tmp"));
  // The one entry is from the successful download; the failed one reveals nothing.
  EXPECT_EQ(desktop_.revealed.size(), 1u);
}

TEST_F(UpdatesTest, AnAutomaticCheckShowsAReleaseItFoundButNotItsFailures) {
  server_.route("GET", "/appcast.xml", MockResponse::text(500, ""));
  auto failing = makeUpdates(configured());
  settle(*failing);
  // A check that nobody asked for keeps its failure to itself: no session is left, and a new check
  // is possible without closing anything.
  EXPECT_EQ(failing->controller().session(), std::nullopt);
  EXPECT_TRUE(failing->controller().canCheckForUpdates());
  EXPECT_TRUE(failing->canCheck());
  // The first object goes before the second is built, as both would use the same executor and
  // settings.
  failing.reset();

  serveFeed("11", key_.sign(package_));
  auto updates = makeUpdates(configured());
  settle(*updates);
  ASSERT_TRUE(updates->controller().session());
  EXPECT_EQ(updates->controller().session()->kind, UpdateCase::available);
  EXPECT_FALSE(updates->controller().session()->userInitiated);
}

TEST_F(UpdatesTest, ClosingARunningCheckStopsIt) {
  server_.route("GET", "/appcast.xml", MockResponse{200, {}, "", {}, true});
  auto updates = startedWithoutAutomaticCheck();
  updates->checkForUpdates();
  // Closed before the executor has run, so the check is still under way. The session disappears at
  // once, whereas canCheck returns only after work on the main thread. The last line makes sure
  // that the stopped check does not bring a session back.
  updates->controller().dismiss();
  EXPECT_EQ(updates->controller().session(), std::nullopt);
  ASSERT_TRUE(executor_.runUntil([&] { return updates->canCheck(); }));
  EXPECT_EQ(updates->controller().session(), std::nullopt);
}

TEST(AppVersionStringTest, JoinsShortVersionAndBuildVersion) {
  EXPECT_EQ(appVersionString("1.2", "45"), "1.2 (45)");
  EXPECT_EQ(appVersionString("1.2", std::nullopt), "1.2 (?)");
  EXPECT_EQ(appVersionString(std::nullopt, std::nullopt), "? (?)");
  // An empty short version is treated like a missing one and gives a question mark.
  EXPECT_EQ(appVersionString("", "45"), "? (45)");
}

}  // namespace
}  // namespace pelvaro::testing
