/*
 * Checks the album and person part of the sidebar as plain data, without a widget. An input struct
 * goes through albumSections, and the tests compare the returned sections, rows, badges, help
 * texts and footer with literal German strings. Sections are addressed by position: 0 holds the
 * categories, 1 the galleries and 2, when it exists, the persons, so a change in that order breaks
 * these checks. The last test looks at the menus that albumMenu and personMenu build.
 */
#include <gtest/gtest.h>

#include "Pelvaro/App/SidebarAlbums.h"

namespace pelvaro {
namespace {

using S = SidebarSelection;

std::vector<std::string> titles(const std::vector<SidebarSection>& sections) {
  std::vector<std::string> result;
  for (const auto& section : sections) result.push_back(section.title);
  return result;
}

TEST(SidebarAlbumsTests, AlbumSectionsAlwaysShowTheirAddButtonsAndPersonsOnlyWhenThereAreAny) {
  const auto empty = albumSections({}, S::timeline(), "de_DE");
  EXPECT_EQ(titles(empty), (std::vector<std::string>{"Kategorien", "Galerien"}));
  EXPECT_TRUE(empty[0].rows.empty());
  EXPECT_EQ(empty[0].addKind, AlbumKind::category);
  EXPECT_EQ(empty[0].addHelp, "Neue Kategorie");
  EXPECT_EQ(empty[1].addKind, AlbumKind::gallery);
  EXPECT_EQ(empty[1].addHelp, "Neue Galerie");

  // The four cases are the full truth table of the two inputs that can bring up the persons
  // section. Recognition alone is enough, because the unknown faces row then stands there by
  // itself, and a person alone is enough too. With both, unknown faces come before the persons.
  struct Case {
    bool recognizes;
    bool withPerson;
    std::vector<S> rows;  // of "Personen"; empty: no section
  };
  const std::vector<Case> cases{
      {false, false, {}},
      {false, true, {S::person(3)}},
      {true, false, {S::unknownFaces()}},
      {true, true, {S::unknownFaces(), S::person(3)}},
  };
  for (const auto& c : cases) {
    AlbumSidebarInput input;
    input.recognizesFaces = c.recognizes;
    if (c.withPerson) input.persons = {PersonSummary{3, "Anna", 12, 0}};
    const auto sections = albumSections(input, std::nullopt, "de_DE");
    // An empty expectation means that the section is missing altogether, not that it has no rows,
    // so there is no index 2 to read.
    if (c.rows.empty()) {
      EXPECT_EQ(sections.size(), 2u);
      continue;
    }
    // Has to be fatal: the loop below reads sections[2], which would be out of bounds with two
    // sections.
    ASSERT_EQ(sections.size(), 3u);
    std::vector<S> rows;
    for (const auto& row : sections[2].rows) rows.push_back(row.selection);
    EXPECT_EQ(rows, c.rows);
  }
}

TEST(SidebarAlbumsTests, RowsCarryTheirKindsSymbolBadgeAndSelection) {
  AlbumSidebarInput input;
  // Both albums are called "Urlaub", so only the id and the kind tell their rows apart. The kind
  // decides the symbol, and the gallery's count of 0 is still expected as badge 0.
  input.categories = {AlbumSummary{1, AlbumKind::category, "Urlaub", 4}};
  input.galleries = {AlbumSummary{2, AlbumKind::gallery, "Urlaub", 0}};
  const auto sections = albumSections(input, std::nullopt, "de_DE");
  ASSERT_EQ(sections[0].rows.size(), 1u);
  EXPECT_EQ(sections[0].rows[0], (SidebarRow{S::album(1), "Urlaub", "tag", 4, "", std::nullopt}));
  EXPECT_EQ(sections[1].rows[0], (SidebarRow{S::album(2), "Urlaub", "rectangle.stack", 0, "", std::nullopt}));

  // "Vorschläge" leads the categories while there are any or while it is selected.
  input.suggestionCount = 2;
  // The suggestions row has taken index 0 from the category: 2 is the suggestion count, while the
  // category's own badge is 4.
  EXPECT_EQ(albumSections(input, std::nullopt, "de_DE")[0].rows[0].badge, 2);
  input.suggestionCount = 0;
  EXPECT_EQ(albumSections(input, std::nullopt, "de_DE")[0].rows.size(), 1u);
  // Same input as the line before, only the selection differs. The selected row survives a count
  // of 0, which gives two rows: suggestions, then the category.
  const auto kept = albumSections(input, S::suggestions(), "de_DE")[0].rows;
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].selection, S::suggestions());
  EXPECT_EQ(kept[0].badge, 0);
  // Its help names the system photo library only where there is one.
  EXPECT_EQ(kept[0].help, "Kategorien aus Reisen und Ordnernamen");
  input.photoLibrary = true;
  EXPECT_EQ(albumSections(input, S::suggestions(), "de_DE")[0].rows[0].help,
            "Kategorien aus Reisen, Ordnernamen und Alben der Fotos-Mediathek");
}

TEST(SidebarAlbumsTests, PersonRowsAndTheScanFooter) {
  struct Case {
    PersonSummary person;
    std::string symbol;
    std::string help;
  };
  // A positive last value changes the symbol and extends the help, while 0 and -1 both count as no
  // suggestions. The help writes 1500 without grouping, unlike the footer below, which has 1.500
  // for the same locale.
  const std::vector<Case> cases{
      {{1, "Anna", 12, 0}, "person.crop.circle", "12 Fotos"},
      {{1, "Anna", 12, 3}, "person.crop.circle.badge.plus", "12 Fotos, dazu 3 Vorschläge zum Prüfen"},
      {{1, "Anna", 1, 0}, "person.crop.circle", "1 Fotos"},
      {{1, "Anna", 1500, -1}, "person.crop.circle", "1500 Fotos"},
  };
  for (const auto& c : cases) {
    AlbumSidebarInput input;
    input.persons = {c.person};
    // Face recognition is off here; the one person is what makes index 2 exist.
    const auto row = albumSections(input, std::nullopt, "de_DE")[2].rows[0];
    EXPECT_EQ(row.symbol, c.symbol);
    EXPECT_EQ(row.help, c.help);
    EXPECT_EQ(row.badge, c.person.count);
  }

  AlbumSidebarInput input;
  input.recognizesFaces = true;
  // There are no persons in this input, so the section exists through recognition alone and
  // carries the footer. The footer goes when the flag is cleared with the same numbers, and also
  // when the flag is set but both numbers are 0.
  input.faceProgress = {1500, 12000, true};
  const auto footer = albumSections(input, std::nullopt, "de_DE")[2].footer;
  ASSERT_TRUE(footer);
  EXPECT_EQ(footer->text, "Gesichter: 1.500 von 12.000 Fotos");
  input.faceProgress = {1500, 12000, false};
  EXPECT_FALSE(albumSections(input, std::nullopt, "de_DE")[2].footer);
  input.faceProgress = {0, 0, true};
  EXPECT_FALSE(albumSections(input, std::nullopt, "de_DE")[2].footer);
}

TEST(SidebarAlbumsTests, MenusByKind) {
  using A = SidebarMenuItem::Action;
  // Reduces each item to its action and enabled flag, so that order and availability are compared
  // in one step and texts can be checked apart.
  auto actions = [](const std::vector<SidebarMenuItem>& items) {
    std::vector<std::pair<A, bool>> result;
    for (const auto& item : items) result.emplace_back(item.action, item.enabled);
    return result;
  };
  EXPECT_EQ(actions(albumMenu({1, AlbumKind::category, "K", 5})),
            (std::vector<std::pair<A, bool>>{{A::rename, true}, {A::remove, true}}));
  // With 0 photos, presenting and exporting are disabled but stay in the menu, so positions don't
  // shift. The separator is an item of the same list and counts as enabled.
  EXPECT_EQ(
      actions(albumMenu({1, AlbumKind::gallery, "G", 0})),
      (std::vector<std::pair<A, bool>>{
          {A::present, false}, {A::exportGallery, false}, {A::separator, true}, {A::rename, true}, {A::remove, true}}));
  EXPECT_TRUE(albumMenu({1, AlbumKind::gallery, "G", 3})[0].enabled);
  // The check relies on remove being the last item, as the expected list for a category above has
  // it.
  const auto remove = albumMenu({1, AlbumKind::category, "K", 5}).back();
  EXPECT_EQ(remove.text, "Löschen");
  EXPECT_TRUE(remove.destructive);
  EXPECT_EQ(remove.help, "Die Fotos bleiben erhalten.");
  std::vector<std::string> texts;
  for (const auto& item : personMenu({1, "Anna", 1, 0})) texts.push_back(item.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Umbenennen …", "Fotos exportieren …", "", "Person auflösen …"}));
}

}  // namespace
}  // namespace pelvaro
