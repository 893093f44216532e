/*
 * Builds the timeline's context menu as a plain tree of entries and decides which photos a drop
 * moves. The menu is assembled top to bottom from the context alone, so equal contexts give equal
 * menus that `operator==` can compare. No entry carries the target photos; only their count shapes
 * the menu, so whoever runs a command must keep the targets it was built for.
 */
#include "Pelvaro/App/Timeline/TimelineMenu.h"

#include <algorithm>
#include <charconv>

namespace pelvaro {

namespace {

using Entry = TimelineMenuEntry;
using Command = TimelineMenuEntry::Command;

Entry command(Command which, std::string text, std::int64_t id = 0) {
  Entry entry;
  entry.command = which;
  entry.text = std::move(text);
  entry.id = id;
  return entry;
}

Entry divider() { return Entry{}; }

// `kind` is set on the newAlbum entry alone: an addToAlbum entry keeps the default category even
// in the gallery submenu and is identified by its `id`. Without albums only the newAlbum entry
// remains, with no divider above it.
Entry albumSubmenu(const std::vector<AlbumSummary>& albums, AlbumKind kind) {
  Entry submenu =
      command(Command::submenu, kind == AlbumKind::category ? "Zu Kategorie hinzufügen" : "Zu Galerie hinzufügen");
  for (const auto& album : albums) submenu.entries.push_back(command(Command::addToAlbum, album.name, album.id));
  if (!albums.empty()) submenu.entries.push_back(divider());
  Entry create = command(Command::newAlbum, kind == AlbumKind::category ? "Neue Kategorie …" : "Neue Galerie …");
  create.kind = kind;
  submenu.entries.push_back(create);
  return submenu;
}

// "Ausblenden" for one photo, "<n> Fotos ausblenden" for several.
std::string counted(std::size_t n, const std::string& one, const std::string& prefix, const std::string& several) {
  return n == 1 ? one : std::to_string(n) + prefix + several;
}

}  // namespace

std::vector<TimelineMenuEntry> timelineMenu(const TimelineMenuContext& context) {
  const auto n = context.targets.size();
  std::vector<Entry> menu;
  if (n == 1) {
    menu.push_back(command(Command::view, "Ansehen"));
    menu.push_back(command(Command::openOriginal, "Original öffnen"));
    menu.push_back(command(Command::inspect, "Informationen"));
    menu.push_back(divider());
  }
  menu.push_back(command(Command::exportOriginals,
                         n == 1 ? "Original exportieren …" : std::to_string(n) + " Originale exportieren …"));
  menu.push_back(divider());
  menu.push_back(command(Command::rotateLeft, "Nach links drehen"));
  menu.push_back(command(Command::rotateRight, "Nach rechts drehen"));
  menu.push_back(divider());
  menu.push_back(albumSubmenu(context.categories, AlbumKind::category));
  menu.push_back(albumSubmenu(context.galleries, AlbumKind::gallery));
  if (context.currentAlbum)
    menu.push_back(command(Command::removeFromAlbum, "Aus „" + context.currentAlbum->name + "“ entfernen",
                           context.currentAlbum->id));
  if (context.currentPerson && context.editsPersons) {
    const auto& current = *context.currentPerson;
    Entry others = command(Command::submenu, "Ist jemand anderes");
    for (const auto& person : context.persons) {
      // Matched by id, so another person of the same name stays in the list.
      if (person.id == current.id) continue;
      Entry move = command(Command::moveToPerson, person.name);
      move.name = person.name;
      others.entries.push_back(move);
    }
    // The count includes the current person: from two on, another person stands above the divider,
    // while with the current one alone the divider would open the submenu.
    if (context.persons.size() >= 2) others.entries.push_back(divider());
    others.entries.push_back(command(Command::newPerson, "Neue Person …"));
    menu.push_back(others);
    menu.push_back(command(
        Command::removeFromPerson,
        n == 1 ? "Ist nicht " + current.name : std::to_string(n) + " Fotos: ist nicht " + current.name, current.id));
  }
  menu.push_back(divider());
  if (std::holds_alternative<TimelineFilter::Hidden>(context.filter.value()))
    menu.push_back(command(Command::show, counted(n, "Wieder einblenden", " Fotos", " wieder einblenden")));
  else
    menu.push_back(command(Command::hide, counted(n, "Ausblenden", " Fotos", " ausblenden")));
  return menu;
}

std::vector<std::int64_t> droppedMove(const std::vector<std::string>& texts,
                                      const std::vector<std::int64_t>& selectedInDisplayOrder) {
  std::vector<std::int64_t> dropped;
  for (const auto& text : texts) {
    std::string_view digits = text;
    // from_chars reads a minus but no plus, so one leading plus is taken off; "+-5" is skipped,
    // since its rest would parse as -5.
    if (digits.starts_with('+')) {
      digits.remove_prefix(1);
      if (digits.starts_with('-')) continue;
    }
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // The number must fill the whole text: "12a" stops before the end and an overflowing number
    // sets an error, so neither is taken.
    if (error == std::errc() && end == digits.data() + digits.size() && !digits.empty()) dropped.push_back(id);
  }
  const bool fromSelection = std::any_of(dropped.begin(), dropped.end(), [&](std::int64_t id) {
    return std::find(selectedInDisplayOrder.begin(), selectedInDisplayOrder.end(), id) != selectedInDisplayOrder.end();
  });
  // One selected id is enough: with 7, 3, 9 selected, dropping 3 and 4 moves 7, 3, 9 and leaves 4
  // out, while dropping 4 and 5 moves just these, in drop order.
  return fromSelection ? selectedInDisplayOrder : dropped;
}

}  // namespace pelvaro
