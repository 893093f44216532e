/*
 * Drives a Sidebar widget with hand-made sections and checks what survives from one call of
 * showSections to the next. As long as the same rows exist, items are expected to be updated in
 * place, keeping their address, the selection and the scroll position; when a row goes, only the
 * scroll position is held. The widget is sized and shown first, because scroll range and row
 * rectangles come from its layout.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QScrollBar>

#include "LabelFit.h"
#include "Pelvaro/App/Sidebar.h"

namespace pelvaro {
namespace {

// Index 0 of the result is the library with the timeline row, index 1 the section of `count`
// folders with ids 1 to `count`. Only the last folder gets the badge, so a test can change one
// count and reach that row through rows.back().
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
  // With an offset of 0 the later comparisons of the scroll position would hold without proving
  // anything.
  ASSERT_GT(scrolled, 0);
  // The address serves as the row's identity: after an update, itemFor has to return this same
  // item and not an equal new one.
  auto* row = sidebar.itemFor(last);

  // A count changes while a sync runs.
  auto counted = sources(40, 7);
  sidebar.showSections(counted, last);
  EXPECT_EQ(sidebar.itemFor(last), row) << "updated where it stands";
  // Column 1 holds the badge as text; column 0 holds the title or, while loading, a widget.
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
  // The selection passed in names a source that has no row any more, so the lookup gives null.
  // `row` must not be used from here on, as its item belonged to the old list.
  EXPECT_EQ(sidebar.itemFor(last), nullptr);
  // One row fewer can push the maximum below the old offset, so the old position is expected only
  // up to the new maximum.
  EXPECT_EQ(sidebar.verticalScrollBar()->value(), std::min(scrolled, sidebar.verticalScrollBar()->maximum()));
}

TEST(SidebarTests, ARowLosingItsLoadingLineLeavesNoBandAndHeadersFollow) {
  Sidebar sidebar;
  sidebar.resize(220, 400);
  sidebar.show();
  auto sections = sources(1, 3);
  SidebarSection categories{"Kategorien", {}};
  categories.addKind = AlbumKind::category;
  categories.rows.push_back(SidebarRow{SidebarSelection::album(5), "Familie", "tag", 1, "", std::nullopt});
  sections.push_back(categories);
  const auto source = SidebarSelection::source(1);
  sidebar.showSections(sections, source);
  auto* row = sidebar.itemFor(source);
  auto* category = sidebar.itemFor(SidebarSelection::album(5));
  // The header is the parent item of its section's rows, so it can be reached from the category
  // row. It must have a widget, because the loop below reads the geometry through that pointer.
  auto* header = category->parent();
  ASSERT_NE(sidebar.itemWidget(header, 0), nullptr);
  // Taken before any progress is set, as the height the row has to return to.
  const int plainHeight = sidebar.visualItemRect(row).height();

  // The order matters: the second pass checks that the row shrinks back, which means nothing
  // unless the first pass has given it a loading line.
  for (const bool loading : {true, false}) {
    sections[1].rows.back().progress =
        loading ? std::optional(SidebarRow::Progress{1, 3, "1 von 3 geladen"}) : std::nullopt;
    sidebar.showSections(sections, source);
    QCoreApplication::processEvents();
    SCOPED_TRACE(loading ? "loading" : "loaded");
    if (!loading) {
      EXPECT_EQ(sidebar.visualItemRect(row).height(), plainHeight) << "no empty band stays";
    }
    // The section header's own widget stays on its row, never under another.
    EXPECT_EQ(sidebar.itemWidget(header, 0)->geometry().top(), sidebar.visualItemRect(header).top());
  }
}

// A large source still loading, at the sidebar's narrowest and its default
// width: the badge is grouped like the text, and the loading line and the
// faces footer wrap instead of being cut.
TEST(SidebarTests, LargeCountsAreGroupedAndFitAtEveryWidth) {
  auto sections = sources(1, 2941);
  sections[1].rows.back().title = "Urlaubsfotos vom Sommer";
  sections[1].rows.back().progress = SidebarRow::Progress{1008, 2941, "1.008 von 2.941 geladen"};
  sections.push_back(SidebarSection{"Personen", {}});
  // This section has no rows and is there for its footer, which has to show even so.
  sections.back().footer = SidebarRow::Progress{1500, 12000, "Gesichter: 1.500 von 12.000 Fotos"};
  // Each width gets a new sidebar, so no height measured at 200 can carry over to 230.
  for (const int width : {200, 230}) {
    Sidebar sidebar;
    sidebar.resize(width, 500);
    sidebar.show();
    sidebar.showSections(sections, std::nullopt);
    QCoreApplication::processEvents();
    SCOPED_TRACE(width);
    EXPECT_EQ(sidebar.itemFor(SidebarSelection::source(1))->text(1), QString::fromUtf8("2.941"));
    EXPECT_EQ(testing::cutLabels(sidebar), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace pelvaro
