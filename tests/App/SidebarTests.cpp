#include <gtest/gtest.h>

#include <QScrollBar>

#include "Pelvaro/App/Sidebar.h"

namespace pelvaro {
namespace {

std::vector<SidebarSection> sources(int count, std::int64_t badgeOfLast) {
  SidebarSection section{"Quellen", {}};
  for (int id = 1; id <= count; ++id)
    section.rows.push_back(SidebarRow{SidebarSelection::source(id), "Ordner " + std::to_string(id), "folder",
                                      id == count ? badgeOfLast : 0, "", std::nullopt});
  return {SidebarSection{
              "Mediathek",
              {SidebarRow{SidebarSelection::timeline(), "Zeitleiste", "photo.on.rectangle", 0, "", std::nullopt}}},
          section};
}

TEST(SidebarTests, UpdatesKeepTheRowsTheScrollPositionAndTheSelection) {
  Sidebar sidebar;
  sidebar.resize(220, 200);
  sidebar.show();
  const auto last = SidebarSelection::source(40);
  sidebar.showSections(sources(40, 0), last);
  sidebar.scrollToItem(sidebar.itemFor(last));
  const int scrolled = sidebar.verticalScrollBar()->value();
  ASSERT_GT(scrolled, 0);
  auto* row = sidebar.itemFor(last);

  // A count changes while a sync runs.
  auto counted = sources(40, 7);
  sidebar.showSections(counted, last);
  EXPECT_EQ(sidebar.itemFor(last), row) << "updated where it stands";
  EXPECT_EQ(row->text(1), "7");
  EXPECT_EQ(sidebar.currentItem(), row);
  EXPECT_EQ(sidebar.verticalScrollBar()->value(), scrolled);

  // A row shows its loading line, then loses it again.
  counted[1].rows.back().progress = SidebarRow::Progress{1, 4, "1 von 4 geladen"};
  sidebar.showSections(counted, last);
  EXPECT_NE(sidebar.itemWidget(row, 0), nullptr);
  counted[1].rows.back().progress.reset();
  sidebar.showSections(counted, last);
  EXPECT_EQ(sidebar.itemWidget(row, 0), nullptr);
  EXPECT_EQ(row->text(0), "Ordner 40");

  // A source goes: the rows are made again, the list stays where it was.
  sidebar.showSections(sources(39, 0), last);
  EXPECT_EQ(sidebar.itemFor(last), nullptr);
  EXPECT_EQ(sidebar.verticalScrollBar()->value(), std::min(scrolled, sidebar.verticalScrollBar()->maximum()));
}

}  // namespace
}  // namespace pelvaro
