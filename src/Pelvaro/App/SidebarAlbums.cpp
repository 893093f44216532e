/*
 * Turns album and person summaries into the sidebar's sections and context menus as plain data,
 * without touching a widget. `albumSections` puts categories first, then galleries, then persons
 * if there is something to show, and takes its row tooltips and header texts from the small
 * helpers. The menu functions decide which actions an entry offers and which are enabled. Nothing
 * is kept between calls, so the result depends only on the arguments.
 */
#include "Pelvaro/App/SidebarAlbums.h"

#include "Pelvaro/Model/LibraryStatus.h"

namespace pelvaro {

namespace {

SidebarRow albumRow(const AlbumSummary& album) {
  return SidebarRow{SidebarSelection::album(album.id),
                    album.name,
                    album.kind == AlbumKind::category ? "tag" : "rectangle.stack",
                    album.count,
                    "",
                    std::nullopt};
}

// For entries that are neither destructive nor explained by a help text; "Löschen" needs both and
// is written out in `albumMenu`.
SidebarMenuItem item(SidebarMenuItem::Action action, std::string text, bool enabled = true) {
  return SidebarMenuItem{action, std::move(text), enabled, false, ""};
}

}  // namespace

std::string newAlbumTitle(AlbumKind kind) { return kind == AlbumKind::category ? "Neue Kategorie" : "Neue Galerie"; }

std::string renameAlbumTitle(AlbumKind kind) {
  return kind == AlbumKind::category ? "Kategorie umbenennen" : "Galerie umbenennen";
}

// With 12 photos and 3 suggestions this gives "12 Fotos, dazu 3 Vorschläge zum Prüfen"; with no
// suggestions it stops after "Fotos".
std::string personHelp(const PersonSummary& person) {
  auto help = std::to_string(person.count) + " Fotos";
  if (person.suggestions > 0) help += ", dazu " + std::to_string(person.suggestions) + " Vorschläge zum Prüfen";
  return help;
}

std::vector<SidebarSection> albumSections(const AlbumSidebarInput& input,
                                          const std::optional<SidebarSelection>& selection,
                                          const std::string& localeID) {
  SidebarSection categories{"Kategorien", {}, AlbumKind::category, newAlbumTitle(AlbumKind::category)};
  // The selected row stays even at a count of 0, so working through the last suggestion does not
  // remove the row the user is on. An empty `selection` never equals it, so the count alone
  // decides then.
  if (input.suggestionCount > 0 || selection == SidebarSelection::suggestions()) {
    categories.rows.push_back({SidebarSelection::suggestions(), "Vorschläge", "sparkles", input.suggestionCount,
                               input.photoLibrary ? "Kategorien aus Reisen, Ordnernamen und Alben der Fotos-Mediathek"
                                                  : "Kategorien aus Reisen und Ordnernamen",
                               std::nullopt});
  }
  for (const auto& album : input.categories) categories.rows.push_back(albumRow(album));

  SidebarSection galleries{"Galerien", {}, AlbumKind::gallery, newAlbumTitle(AlbumKind::gallery)};
  for (const auto& album : input.galleries) galleries.rows.push_back(albumRow(album));

  std::vector<SidebarSection> sections{std::move(categories), std::move(galleries)};
  // With recognition off and nobody named, the section is left out altogether, along with any scan
  // progress.
  if (input.persons.empty() && !input.recognizesFaces) return sections;

  // No album kind is given, so the header is drawn without a "+" button.
  SidebarSection persons{"Personen", {}};
  // Depends on recognition alone: the row is there even with 0 unknown groups, and the sidebar
  // then leaves its badge blank.
  if (input.recognizesFaces) {
    persons.rows.push_back({SidebarSelection::unknownFaces(), "Unbekannte Gesichter",
                            "person.crop.circle.badge.questionmark", input.unknownGroupCount,
                            "Gruppen ähnlicher Gesichter, die noch keinen Namen haben", std::nullopt});
  }
  for (const auto& person : input.persons) {
    persons.rows.push_back({SidebarSelection::person(person.id), person.name,
                            person.suggestions > 0 ? "person.crop.circle.badge.plus" : "person.crop.circle",
                            person.count, personHelp(person), std::nullopt});
  }
  const auto& progress = input.faceProgress;
  // A scan with a total of 0 gets no footer: a progress bar ranging from 0 to 0 would show as a
  // busy indicator. With a German `localeID`, 1500 of 2941 reads "Gesichter: 1.500 von 2.941
  // Fotos".
  if (progress.isRunning && progress.total >= 1) {
    persons.footer = SidebarRow::Progress{progress.done, progress.total,
                                          "Gesichter: " + formatInteger(progress.done, localeID) + " von " +
                                              formatInteger(progress.total, localeID) + " Fotos"};
  }
  sections.push_back(std::move(persons));
  return sections;
}

std::vector<SidebarMenuItem> albumMenu(const AlbumSummary& album) {
  using Action = SidebarMenuItem::Action;
  std::vector<SidebarMenuItem> items;
  // The separator belongs to this block so that a category's menu does not start with one. An
  // empty gallery keeps both entries, but disabled.
  if (album.kind == AlbumKind::gallery) {
    items.push_back(item(Action::present, "Präsentieren", album.count > 0));
    items.push_back(item(Action::exportGallery, "Exportieren …", album.count > 0));
    items.push_back(item(Action::separator, ""));
  }
  items.push_back(item(Action::rename, "Umbenennen …"));
  items.push_back({Action::remove, "Löschen", true, true, "Die Fotos bleiben erhalten."});
  return items;
}

// The person is not looked at: everyone gets the same entries, all enabled, even with a count of
// 0.
std::vector<SidebarMenuItem> personMenu(const PersonSummary&) {
  using Action = SidebarMenuItem::Action;
  return {item(Action::rename, "Umbenennen …"), item(Action::exportPerson, "Fotos exportieren …"),
          item(Action::separator, ""), item(Action::dissolvePerson, "Person auflösen …")};
}

}  // namespace pelvaro
