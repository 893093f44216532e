#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PelvaroCore/OrganizingRecords.h"

namespace pelvaro {

// What the context menu of a timeline cell is built from, at the moment it opens.
struct TimelineMenuContext {
  // The photos the commands act on (the clicked one, or the selection it
  // belongs to in display order).
  std::vector<std::int64_t> targets;
  TimelineFilter filter = TimelineFilter::all();
  // The album or person the timeline shows, when it is listed.
  std::optional<AlbumSummary> currentAlbum;
  std::optional<PersonSummary> currentPerson;
  std::vector<AlbumSummary> categories;
  std::vector<AlbumSummary> galleries;
  std::vector<PersonSummary> persons;
  // Moving photos between persons needs the face edits of the model.
  bool editsPersons = false;
};

// One entry of the menu: a command, a divider or a submenu of entries.
struct TimelineMenuEntry {
  enum class Command {
    view,
    openOriginal,
    inspect,
    exportOriginals,
    rotateLeft,
    rotateRight,
    addToAlbum,       // `id` the album
    newAlbum,         // `kind`
    removeFromAlbum,  // `id` the current album
    moveToPerson,     // `name` the person moved to
    newPerson,
    removeFromPerson,  // `id` the current person
    hide,
    show,
    divider,
    submenu,
  };
  Command command = Command::divider;
  std::string text;
  std::int64_t id = 0;
  AlbumKind kind = AlbumKind::category;
  std::string name;
  std::vector<TimelineMenuEntry> entries;  // of a submenu

  friend bool operator==(const TimelineMenuEntry&, const TimelineMenuEntry&) = default;
};

std::vector<TimelineMenuEntry> timelineMenu(const TimelineMenuContext& context);

// The ids a drop on a photo moves within a gallery: the shown selected photos
// when a dropped id is selected, else the dropped ids (texts that are no decimal
// 64-bit id are skipped). A photo dropped on its own cell moves, as a block that
// includes the target always does, to the end.
std::vector<std::int64_t> droppedMove(const std::vector<std::string>& texts,
                                      const std::vector<std::int64_t>& selectedInDisplayOrder);

}  // namespace pelvaro
