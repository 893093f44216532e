/*
 * Runs the update menu entry, settings tab and dialogs against an Updates object whose feed and
 * package come from a mock HTTP server. A test builds its Updates through the fixture, publishes a
 * release where it needs one, starts a check from the interface or the object itself, and pumps
 * the shared executor until the session settles. Pumping by hand lets a test look at the interface
 * in the middle of a check. An answer stays part of the session until it is dismissed, so the
 * tests dismiss it before they expect checking to be possible again.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "Ed25519Keys.h"
#include "LibraryEnvironment.h"
#include "ManualScheduler.h"
#include "MockHttpServer.h"
#include "Pelvaro/App/MainWindow.h"
#include "Pelvaro/App/Settings/SettingsWindow.h"
#include "Pelvaro/App/UpdateDialogs.h"
#include "Pelvaro/App/UpdatesSettingsTab.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

using Case = SoftwareUpdater::Session::Case;

class UpdatesViewsTests : public ::testing::Test {
 protected:
  UpdatesViewsTests() {
    std::filesystem::create_directories(dir_ / "tmp");
    // The tests start every check themselves.
    settings_.setValue(SoftwareUpdater::kAutomaticChecksKey, false);
  }

  // Without the two configuration entries the result stands for a build that cannot check at all.
  // The environment holds pointers to fixture members, so the returned object must not outlive the
  // fixture.
  std::unique_ptr<Updates> makeUpdates(bool configured) {
    Updates::Environment environment;
    environment.executor = &executor_;
    environment.settings = &settings_;
    if (configured)
      environment.configuration =
          Configuration({{"SUFeedURL", server_.url("/appcast.xml")}, {"SUPublicEDKey", key_.publicKeyBase64()}});
    environment.shortVersion = "1.0";
    // The build number decides the outcome of a check: a feed offering "10" ends as up to date,
    // one offering "11" as a found release.
    environment.buildVersion = "10";
    environment.temporaryDirectory = dir_ / "tmp";
    environment.downloadsDirectory = dir_ / "Downloads";
    auto updates = std::make_unique<Updates>(std::move(environment));
    // Whatever construction queued is done before a view is attached, so the tests start from a
    // settled state.
    executor_.runPending();
    return updates;
  }
  // The signature in the feed is made over the same text that /p.deb returns, so both literals
  // have to change together. Call this before the check starts.
  void serveRelease(const std::string& version) {
    server_.route(
        "GET", "/appcast.xml",
        testing::MockResponse::text(200, testing::appcastOf({{version, server_.url("/p.deb"), key_.sign("Paket")}})));
    server_.route("GET", "/p.deb", testing::MockResponse::text(200, "Paket"));
  }
  // Pumps until the controller stops working, then once more for notifications queued by the last
  // step. A failed ASSERT here leaves this helper alone; the calling test carries on.
  void finish(Updates& updates) {
    ASSERT_TRUE(executor_.runUntil([&] { return !updates.controller().isWorking(); }));
    executor_.runPending();
  }

  // Members are destroyed in reverse order, so the directory goes last, after the server, executor
  // and settings.
  testing::TemporaryDirectory dir_;
  testing::MockHttpServer server_;
  testing::QueueExecutor executor_;
  testing::ManualScheduler scheduler_;
  MemorySettingsStore settings_;
  testing::Ed25519TestKey key_;
};

TEST_F(UpdatesViewsTests, TheMenuEntryIsEnabledOnlyWhileTheUpdaterCanCheck) {
  Library library(testing::libraryEnvironment(executor_, scheduler_, settings_, dir_.path()));
  // Finds the action by its visible text and returns null if no menu has it. Each action of the
  // menu bar must carry a menu, because that menu is followed directly.
  const auto entry = [](MainWindow& window) -> QAction* {
    for (auto* menu : window.menuBar()->actions())
      for (auto* action : menu->menu()->actions())
        if (action->text() == "Nach Updates suchen …") return action;
    return nullptr;
  };

  // The windows go first: their bridges observe the updaters.
  auto unconfigured = makeUpdates(false);
  auto updates = makeUpdates(true);

  MainWindow plain(library);
  ASSERT_NE(entry(plain), nullptr);
  EXPECT_FALSE(entry(plain)->isEnabled());
  plain.setUpdates(*unconfigured);
  EXPECT_FALSE(entry(plain)->isEnabled());

  MainWindow window(library);
  window.setUpdates(*updates);
  ASSERT_TRUE(entry(window)->isEnabled());

  // The feed offers the build already installed, 10 against 10, so the check has an answer but
  // nothing to load.
  serveRelease("10");
  entry(window)->trigger();
  executor_.runPending();
  EXPECT_FALSE(entry(window)->isEnabled());  // while the check runs and its answer is shown
  finish(*updates);
  ASSERT_TRUE(updates->controller().session());
  EXPECT_EQ(updates->controller().session()->kind, Case::upToDate);
  updates->controller().dismiss();
  executor_.runPending();
  EXPECT_TRUE(entry(window)->isEnabled());

  window.showSettings();
  auto* tabs = window.settingsWindow()->tabs();
  // This is an ASSERT because the next lines reach for index 2.
  ASSERT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->tabText(2), "Updates");
  EXPECT_NE(qobject_cast<UpdatesSettingsTab*>(tabs->widget(2)), nullptr);
  window.settingsWindow()->close();
}

TEST_F(UpdatesViewsTests, TheTabOffersNothingInABuildWithoutFeedAndKey) {
  auto updates = makeUpdates(false);
  UpdatesSettingsTab tab(*updates);
  EXPECT_FALSE(tab.automaticChecks()->isEnabled());
  EXPECT_FALSE(tab.checkNow()->isEnabled());
  // isHidden() reports an explicit hide. isVisible() would be false either way, since the tab
  // itself is not shown.
  EXPECT_FALSE(tab.footer()->isHidden());
  EXPECT_EQ(tab.footer()->text(), "Dieser Build sucht nicht nach Updates.");
  EXPECT_EQ(tab.version()->text(), "1.0 (10)");
}

TEST_F(UpdatesViewsTests, TheTabSwitchesAutomaticChecksAndChecksNow) {
  auto updates = makeUpdates(true);
  UpdatesSettingsTab tab(*updates);
  EXPECT_TRUE(tab.automaticChecks()->isEnabled());
  EXPECT_FALSE(tab.automaticChecks()->isChecked());
  EXPECT_TRUE(tab.footer()->isHidden());
  ASSERT_TRUE(tab.checkNow()->isEnabled());

  // The fixture stored false, so one click turns the setting on, and it must reach both the
  // controller and the store.
  tab.automaticChecks()->click();
  EXPECT_TRUE(updates->controller().automaticallyChecksForUpdates());
  EXPECT_EQ(settings_.value(SoftwareUpdater::kAutomaticChecksKey), nlohmann::json(true));

  serveRelease("10");
  tab.checkNow()->click();
  executor_.runPending();
  EXPECT_FALSE(tab.checkNow()->isEnabled());
  finish(*updates);
  updates->controller().dismiss();
  executor_.runPending();
  EXPECT_TRUE(tab.checkNow()->isEnabled());
}

TEST_F(UpdatesViewsTests, TheBoxesLeadFromAFoundReleaseToTheSavedPackage) {
  auto updates = makeUpdates(true);
  QWidget window;
  UpdateDialogs dialogs(updates->controller(), updates->versionText(), &window);
  serveRelease("11");
  updates->checkForUpdates();
  // The box is there as soon as checkForUpdates() returns, before the executor is pumped.
  ASSERT_NE(dialogs.box(), nullptr);
  EXPECT_EQ(dialogs.box()->text(), "Suche nach Updates …");
  // A found release that waits for the user's choice does not count as work, so finish() returns
  // here too.
  finish(*updates);
  ASSERT_NE(dialogs.box(), nullptr);
  EXPECT_EQ(dialogs.box()->text(), "Eine neue Version von Pelvaro ist verfügbar");

  QPushButton* load = nullptr;
  for (auto* button : dialogs.box()->buttons())
    if (button->text() == "Laden") load = qobject_cast<QPushButton*>(button);
  ASSERT_NE(load, nullptr);
  load->click();
  // Waits for one particular kind. The session must exist throughout the download, as the
  // condition dereferences it on each round.
  ASSERT_TRUE(executor_.runUntil([&] { return updates->controller().session()->kind == Case::downloaded; }));
  ASSERT_NE(dialogs.box(), nullptr);
  EXPECT_EQ(dialogs.box()->text(), "Das Update wurde geladen");
  EXPECT_TRUE(dialogs.box()->informativeText().startsWith("„p.deb“ liegt im Ordner"));

  // Answering the last box takes effect at once: session and box are gone without another pump.
  dialogs.box()->buttons().front()->click();
  EXPECT_EQ(updates->controller().session(), std::nullopt);
  EXPECT_EQ(dialogs.box(), nullptr);
}

}  // namespace
}  // namespace pelvaro
