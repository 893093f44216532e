#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "PelvaroCore/OrganizingRecords.h"
#include "PelvaroCore/TimelineSections.h"

namespace pelvaro {

// The ids of a timeline in display order: sections in order, items in order.
std::vector<std::int64_t> displayOrder(const std::vector<TimelineSection>& sections);

// The photos selected in the timeline and the anchor of Shift-click ranges.
// The selection is never reconciled with the timeline: ids that left it stay
// selected until a plain click, Escape, a delete or a filter change replaces
// them. Ranges, Select All, Space and menu targets follow display order and so
// ignore such ids. Display order is passed in on every call, never cached.
class TimelineSelection {
 public:
  struct Modifiers {
    bool control = false;
    bool shift = false;
  };

  const std::set<std::int64_t>& ids() const { return ids_; }
  std::optional<std::int64_t> anchor() const { return anchor_; }
  bool contains(std::int64_t id) const { return ids_.contains(id); }

  // Ctrl toggles the id (also with Shift) and makes it the anchor; Shift
  // adds the range from the anchor to the id when both are shown; anything else
  // selects the id alone and makes it the anchor.
  void click(std::int64_t id, Modifiers modifiers, const std::vector<TimelineSection>& sections);
  // The viewer moved to a photo: it alone is selected and is the anchor.
  void selectOnly(std::int64_t id);
  void selectAll(const std::vector<TimelineSection>& sections);
  // "Informationen" on a photo: it alone is selected; the anchor stays.
  void selectAlone(std::int64_t id) { ids_ = {id}; }
  // Photos hidden or moved away from the timeline shown leave the selection.
  void deselect(const std::vector<std::int64_t>& ids);
  // Escape and the end of a delete: the anchor stays, so a later Shift-click
  // still ranges from it.
  void clear() { ids_.clear(); }
  // A new filter starts from nothing.
  void reset();

  // The one selected id, for Return; nothing for any other count.
  std::optional<std::int64_t> single() const;
  // The first selected id in display order, for Space.
  std::optional<std::int64_t> firstShown(const std::vector<TimelineSection>& sections) const;
  // What a context-menu command on `id` acts on: `id` alone when it is not
  // selected, else the shown selected ids in display order.
  std::vector<std::int64_t> menuTargets(std::int64_t id, const std::vector<TimelineSection>& sections) const;

  // The window subtitle: empty below two selected photos, else "<n> ausgewählt".
  std::string subtitle() const;

 private:
  std::set<std::int64_t> ids_;
  std::optional<std::int64_t> anchor_;
};

// What the Delete command does with the selected photos.
struct RemoveFromAlbum {
  std::int64_t albumID = 0;
  friend bool operator==(const RemoveFromAlbum&, const RemoveFromAlbum&) = default;
};
struct SetHidden {
  bool hidden = true;
  friend bool operator==(const SetHidden&, const SetHidden&) = default;
};
using DeleteAction = std::variant<RemoveFromAlbum, SetHidden>;

// In a listed album the photos leave it; elsewhere they are hidden, except in
// the hidden photos, where they are shown again.
DeleteAction deleteAction(const TimelineFilter& filter, std::optional<std::int64_t> currentAlbumID);

}  // namespace pelvaro
