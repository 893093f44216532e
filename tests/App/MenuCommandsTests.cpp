#include <gtest/gtest.h>

#include "Pelvaro/App/MenuCommands.h"

namespace pelvaro {
namespace {

const MenuItem* find(const std::vector<Menu>& menus, const std::string& text) {
  for (const auto& menu : menus) {
    for (const auto& item : menu.items) {
      if (item.text == text) return &item;
    }
  }
  return nullptr;
}

TEST(MenuCommandsTests, RefreshIsOnCtrlRAndEnabledOnlyWithSources) {
  for (const bool hasSources : {false, true}) {
    const auto menus = menuTable(MenuState{hasSources});
    const auto* refresh = find(menus, "Neu einlesen");
    ASSERT_NE(refresh, nullptr);
    EXPECT_EQ(refresh->shortcut, "Ctrl+R");
    EXPECT_EQ(refresh->enabled, hasSources);
    EXPECT_EQ(refresh->command, MenuCommand::refreshAllSources);
  }
}

}  // namespace
}  // namespace pelvaro

namespace pelvaro {
namespace {

TEST(MenuCommandsTests, FileMenuAddsFoldersAlwaysAndEndsWithQuit) {
  for (const bool hasSources : {false, true}) {
    const auto menus = menuTable(MenuState{hasSources});
    ASSERT_EQ(menus.front().title, "Datei");
    const auto& items = menus.front().items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], (MenuItem{"Ordner hinzufügen …", "", true, MenuCommand::addLocalFolders}));
    EXPECT_FALSE(items[1].command);
    EXPECT_EQ(items[2], (MenuItem{"Beenden", "Ctrl+Q", true, MenuCommand::quit}));
  }
}

}  // namespace
}  // namespace pelvaro
