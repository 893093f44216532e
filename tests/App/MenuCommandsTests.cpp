/*
 * Checks the table of menus that menuTable() derives from a MenuState, with no window and no click
 * involved. The tests fill in a state, build the menus and look items up by their exact text or by
 * position. What they compare is plain data: text, shortcut, command, whether the item is enabled
 * and, for account items, the cloud kind. Both wording and order count, so a renamed item fails
 * here just as a moved one does.
 */
#include <gtest/gtest.h>

#include "Pelvaro/App/MenuCommands.h"

namespace pelvaro {
namespace {

// Returns a pointer into `menus`, so the caller has to keep the table in a named variable for as
// long as the item is used. The first exact match in menu order wins. nullptr means that no menu
// holds the text, which is how the photo library test sees that the item is absent.
const MenuItem* find(const std::vector<Menu>& menus, const std::string& text) {
  for (const auto& menu : menus) {
    for (const auto& item : menu.items) {
      if (item.text == text) return &item;
    }
  }
  return nullptr;
}

TEST(MenuCommandsTests, RefreshIsOnCtrlRAndEnabledOnlyWithSources) {
  // The item has to exist in both rounds: without sources it is disabled, not left out.
  for (const bool hasSources : {false, true}) {
    const auto menus = menuTable(MenuState{hasSources});
    const auto* refresh = find(menus, "Neu einlesen");
    ASSERT_NE(refresh, nullptr);
    EXPECT_EQ(refresh->shortcut, "Ctrl+R");
    EXPECT_EQ(refresh->enabled, hasSources);
    EXPECT_EQ(refresh->command, MenuCommand::refreshAllSources);
  }
}

TEST(MenuCommandsTests, BackupItemsRestWhileABackupRunsAndExportWaitsForTheTimeline) {
  const struct {
    bool running, hasLoaded, exportEnabled, importEnabled;
  } cases[] = {
      {false, true, true, true},
      {false, false, false, true},
      {true, true, false, false},
  };
  // Export needs two things, import only one: with no backup running and hasLoaded false, export
  // is disabled while import stays enabled. A running backup disables both, even with hasLoaded
  // true.
  for (const auto& c : cases) {
    const auto menus = menuTable(MenuState{true, c.running, c.hasLoaded});
    const auto* exportItem = find(menus, "Sicherung exportieren …");
    const auto* importItem = find(menus, "Sicherung importieren …");
    ASSERT_TRUE(exportItem && importItem);
    EXPECT_EQ(exportItem->enabled, c.exportEnabled);
    EXPECT_EQ(importItem->enabled, c.importEnabled);
    EXPECT_EQ(exportItem->command, MenuCommand::exportBackup);
    EXPECT_EQ(importItem->command, MenuCommand::importBackup);
  }
}

TEST(MenuCommandsTests, ThePhotoLibraryIsOfferedFirstOnlyWhileItCanBeConnected) {
  for (const bool offered : {false, true}) {
    MenuState state;
    state.offersPhotoLibrary = offered;
    const auto menus = menuTable(state);
    const auto* item = find(menus, "Fotos-Mediathek verbinden …");
    EXPECT_EQ(item != nullptr, offered);
    if (item) {
      // Comparing addresses proves the position, because find() returns the element itself and not
      // a copy.
      EXPECT_EQ(&menus[0].items[0], item);
      EXPECT_EQ(item->command, MenuCommand::connectPhotos);
    }
  }
}

TEST(MenuCommandsTests, SettingsOpenWithCtrlCommaBeforeQuitting) {
  const auto menus = menuTable(MenuState{});
  const auto* settings = find(menus, "Einstellungen …");
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->shortcut, "Ctrl+,");
  EXPECT_TRUE(settings->enabled);
  EXPECT_EQ(settings->command, MenuCommand::showSettings);
  const auto& file = menus[0].items;
  EXPECT_EQ(file.back().command, MenuCommand::quit);
  // Counted from the end, quit is size - 1 and the divider size - 2, which leaves size - 3 for the
  // settings: in a menu of 8 items, the indices 7, 6 and 5.
  EXPECT_EQ(&file[file.size() - 3], settings) << "a divider between them";
}

TEST(MenuCommandsTests, CheckingForUpdatesFollowsTheUpdater) {
  for (const bool canCheck : {false, true}) {
    MenuState state;
    state.canCheckForUpdates = canCheck;
    const auto menus = menuTable(state);
    const auto* item = find(menus, "Nach Updates suchen …");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(menus.back().title, "Hilfe");
    EXPECT_EQ(item->enabled, canCheck);
    EXPECT_EQ(item->command, MenuCommand::checkForUpdates);
  }
}

TEST(MenuCommandsTests, SourceItemsFollowTheAccountsBetweenPhotosAndFolders) {
  using State = AccountState;
  // Each row gives the same account state to Dropbox and both clouds. The two signedIn rows differ
  // only in hasFolder, which turns "wählen" into "ändern" and leaves the commands as they are.
  const struct {
    State state;
    bool hasFolder;
    std::optional<std::string> dropbox, google, oneDrive;
    std::optional<MenuCommand> dropboxCommand, cloudCommand;
  } cases[] = {
      {State::unavailable, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {State::signedOut, false, "Dropbox verbinden …", "Google Drive verbinden …", "OneDrive verbinden …",
       MenuCommand::connectDropbox, MenuCommand::connectCloud},
      {State::signingIn, false, "Dropbox-Anmeldung abbrechen", "Google-Anmeldung abbrechen",
       "Microsoft-Anmeldung abbrechen", MenuCommand::cancelDropboxSignIn, MenuCommand::cancelCloudSignIn},
      {State::signedIn, false, "Dropbox-Ordner wählen …", "Google-Drive-Ordner wählen …", "OneDrive-Ordner wählen …",
       MenuCommand::chooseDropboxFolder, MenuCommand::chooseCloudFolder},
      {State::signedIn, true, "Dropbox-Ordner ändern …", "Google-Drive-Ordner ändern …", "OneDrive-Ordner ändern …",
       MenuCommand::chooseDropboxFolder, MenuCommand::chooseCloudFolder},
      {State::expired, true, "Bei Dropbox neu anmelden …", "Bei Google neu anmelden …", "Bei Microsoft neu anmelden …",
       MenuCommand::connectDropbox, MenuCommand::connectCloud},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dropbox.value_or("unavailable"));
    MenuState state;
    state.offersPhotoLibrary = true;
    state.dropbox = {c.state, c.hasFolder};
    state.clouds = {{SourceKind::googleDrive, "Google Drive", "Google", {c.state, c.hasFolder}},
                    {SourceKind::oneDrive, "OneDrive", "Microsoft", {c.state, c.hasFolder}}};
    const auto menus = menuTable(state);
    std::vector<std::string> expected{"Fotos-Mediathek verbinden …"};
    // An empty text means that the item is missing too. The unavailable row therefore expects two
    // entries, the photo library and the folder item; the other rows expect five.
    for (const auto& text : {c.dropbox, c.google, c.oneDrive})
      if (text) expected.push_back(*text);
    expected.push_back("Ordner hinzufügen …");
    std::vector<std::string> texts;
    for (const auto& item : menus[0].items) {
      texts.push_back(item.text);
      // Whatever follows the expected items in the menu does not matter here. A menu with too few
      // items gives a shorter list and fails the comparison.
      if (texts.size() == expected.size()) break;
    }
    EXPECT_EQ(texts, expected);
    // Without account items the indices below would hit other entries.
    if (!c.dropbox) continue;
    const auto& items = menus[0].items;
    // Index 0 is the photo library, so the accounts begin at 1. The two clouds share one command
    // and are told apart by cloudKind alone, while Dropbox has its own command and no kind.
    EXPECT_EQ(items[1].command, c.dropboxCommand);
    EXPECT_EQ(items[1].cloudKind, std::nullopt);
    EXPECT_EQ(items[2].command, c.cloudCommand);
    EXPECT_EQ(items[2].cloudKind, SourceKind::googleDrive);
    EXPECT_EQ(items[3].command, c.cloudCommand);
    EXPECT_EQ(items[3].cloudKind, SourceKind::oneDrive);
  }
}

}  // namespace
}  // namespace pelvaro
