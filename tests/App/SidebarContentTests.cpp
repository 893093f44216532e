/*
 * Checks the library and source part of the sidebar as plain data. librarySections turns the
 * counts, the current selection and a locale into a library section and, once there are sources, a
 * second section with a row for each source; sourceHelp builds the help text for one source. The
 * tests read by position, [0] for the library and [1] for the sources. Counts inside texts are
 * expected grouped for "de_DE", while badges stay plain integers.
 */
#include <gtest/gtest.h>

#include "Pelvaro/App/SidebarContent.h"

namespace pelvaro {
namespace {

using S = SidebarSelection;

// Builds a local folder source. Pending and duplicates default to 0, so a case spells out only the
// numbers it is about.
SourceSummary folder(std::int64_t id, std::string name, std::int64_t count, std::int64_t pending = 0,
                     std::int64_t duplicates = 0) {
  return {id, SourceKind::localFolder, std::move(name), count, pending, duplicates};
}

std::vector<std::string> titles(const SidebarSection& section) {
  std::vector<std::string> result;
  for (const auto& row : section.rows) result.push_back(row.title);
  return result;
}

TEST(SidebarContentTests, WithoutSourcesOnlyTheLibrarySectionWithTimelineAndMap) {
  const auto sections = librarySections({}, S::timeline(), "de_DE");
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].title, "Mediathek");
  EXPECT_EQ(titles(sections[0]), (std::vector<std::string>{"Zeitleiste", "Karte"}));
  EXPECT_EQ(sections[0].rows[0].badge, 0);
  EXPECT_EQ(sections[0].rows[0].help, "Alle Fotos aus allen Quellen");
  EXPECT_EQ(sections[0].rows[1].selection, S::map());
}

TEST(SidebarContentTests, TimelineBadgeCountsEveryPhotoOnceAndSourcesFollowInOrder) {
  // The timeline badge is the sum of the sources less the duplicates: 1000 + 500 - 200 = 1300. The
  // last value is the hidden count.
  const SidebarCounts counts{{folder(1, "A", 1000), {2, SourceKind::dropbox, "Uploads", 500, 0, 0}}, 200, 0};
  const auto sections = librarySections(counts, S::timeline(), "de_DE");
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].rows[0].badge, 1300);
  EXPECT_EQ(sections[0].rows[0].help, "200 Fotos liegen in mehreren Quellen und erscheinen nur einmal");
  EXPECT_EQ(sections[1].title, "Quellen");
  // The second source is named "Uploads", but its row shows the name of the service; a local
  // folder shows its own name.
  EXPECT_EQ(titles(sections[1]), (std::vector<std::string>{"A", "Dropbox"}));
  EXPECT_EQ(sections[1].rows[1].symbol, "shippingbox");
  EXPECT_EQ(sections[1].rows[0].selection, S::source(1));
  EXPECT_EQ(sections[1].rows[0].badge, 1000);
}

TEST(SidebarContentTests, HiddenRowWhileThereAreHiddenPhotosOrWhileItIsSelected) {
  struct Case {
    std::int64_t hidden;
    std::optional<S> selection;
    bool shown;
  };
  // The third case is the special one: nothing is hidden, yet the row stays with badge 0 because
  // it is the current selection. Without that rule the selected entry would vanish from the list.
  // No selection at all counts as not selected.
  for (const auto& c : {Case{0, S::timeline(), false}, Case{1, S::timeline(), true}, Case{0, S::hidden(), true},
                        Case{0, std::nullopt, false}}) {
    const auto rows = librarySections({{}, 0, c.hidden}, c.selection, "de_DE")[0].rows;
    // Timeline and map make two rows, so a third one can only be the hidden row.
    EXPECT_EQ(rows.size() == 3, c.shown) << c.hidden;
    if (c.shown) {
      EXPECT_EQ(rows[2].title, "Ausgeblendet");
      EXPECT_EQ(rows[2].badge, c.hidden);
    }
  }
}

TEST(SidebarContentTests, LoadingLineWhileSomePhotosWaitForThumbnails) {
  // The loaded number is the count less the pending photos: 10 - 10 = 0, 12345 - 345 = 12000 and
  // 347 - 155 = 192. With nothing pending there is no progress, whether the source has 10 photos
  // or none.
  const SidebarCounts counts{
      {folder(1, "Alle offen", 10, 10), folder(2, "Fertig", 10, 0), folder(3, "Nur ausgeblendet", 0, 0),
       folder(4, "Gross", 12345, 345), folder(5, "Abgebrochen", 347, 155)},
      0,
      0};
  const auto rows = librarySections(counts, std::nullopt, "de_DE")[1].rows;
  // Fatal, because the next line dereferences the optional, which is undefined when it is empty.
  ASSERT_TRUE(rows[0].progress);
  EXPECT_EQ(*rows[0].progress, (SidebarRow::Progress{0, 10, "0 von 10 geladen"}));
  EXPECT_FALSE(rows[1].progress);
  EXPECT_FALSE(rows[2].progress);
  EXPECT_EQ(rows[2].badge, 0);
  EXPECT_EQ(rows[2].help, "0 Fotos aus Nur ausgeblendet");
  ASSERT_TRUE(rows[3].progress);
  EXPECT_EQ(rows[3].progress->text, "12.000 von 12.345 geladen");
  ASSERT_TRUE(rows[4].progress) << "also after its sync ended: the photos still wait";
  EXPECT_EQ(rows[4].progress->text, "192 von 347 geladen");
}

TEST(SidebarContentTests, SourceHelpNamesCountsPendingAndCopies) {
  // The help is put together from parts: the count and source name come first, 37 pending photos
  // add a clause, and 12 duplicates add a sentence. A part whose number is 0 is left out, as the
  // last case shows: no pending clause, but the duplicates sentence.
  const std::vector<std::pair<SourceSummary, std::string>> cases{
      {folder(1, "Bilder", 1), "1 Fotos aus Bilder"},
      {{2, SourceKind::dropbox, "Camera Uploads", 1204, 0, 0}, "1.204 Fotos aus Dropbox"},
      {{2, SourceKind::dropbox, "Camera Uploads", 1204, 37, 12},
       "1.204 Fotos aus Dropbox, davon 37 noch ohne Vorschaubild. 12 davon liegen auch in einer anderen Quelle "
       "oder doppelt und stehen nur einmal in der Zeitleiste"},
      {folder(3, "Bilder", 12345, 0, 2),
       "12.345 Fotos aus Bilder. 2 davon liegen auch in einer anderen Quelle oder doppelt und stehen nur einmal in "
       "der Zeitleiste"},
  };
  for (const auto& [summary, help] : cases) EXPECT_EQ(sourceHelp(summary, "de_DE"), help);
}

TEST(SidebarContentTests, TwoFoldersWithTheSameNameKeepTheirOwnSelections) {
  const auto rows =
      librarySections({{folder(1, "Fotos", 1), folder(2, "Fotos", 1)}, 0, 0}, std::nullopt, "de_DE")[1].rows;
  // The titles are equal, so the id inside the selection is all that separates the rows; a lookup
  // by title would mix up the two folders.
  EXPECT_EQ(rows[0].title, rows[1].title);
  EXPECT_EQ(rows[0].selection, S::source(1));
  EXPECT_EQ(rows[1].selection, S::source(2));
}

TEST(SidebarContentTests, ThePhotoLibraryRowSaysWhyItIsNotRead) {
  SidebarCounts counts{{{1, SourceKind::photoKit, "iCloud-Fotos", 3, 0, 0}, folder(2, "A", 1)}, 0, 0};
  // The note is appended to the usual help as a sentence of its own, which is why the check below
  // includes the full stop and space before it. It belongs to the photoKit row alone: the folder's
  // help must come out as if no note were set.
  counts.photoLibraryNote = "Auf diesem System gibt es keine Fotos-Mediathek, die Pelvaro lesen kann.";
  const auto sections = librarySections(counts, S::timeline(), "de_DE");
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_TRUE(
      sections[1].rows[0].help.ends_with(". Auf diesem System gibt es keine Fotos-Mediathek, die Pelvaro lesen kann."))
      << sections[1].rows[0].help;
  EXPECT_EQ(sections[1].rows[1].help, "1 Fotos aus A");
}

}  // namespace
}  // namespace pelvaro
