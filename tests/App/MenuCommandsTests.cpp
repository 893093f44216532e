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
