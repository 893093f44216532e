/*
 * Keeps the set of selected photo ids and the anchor from which a shift click extends. The set
 * knows nothing of display order, so methods that need it are given the sections and walk them.
 * The sections are not kept, so ids they no longer show stay selected until removed. deleteAction
 * stands apart and picks an action from filter and album alone.
 */
#include "Pelvaro/Model/TimelineSelection.h"

#include <algorithm>

namespace pelvaro {

std::vector<std::int64_t> displayOrder(const std::vector<TimelineSection>& sections) {
  std::vector<std::int64_t> ids;
  std::size_t count = 0;
  for (const auto& section : sections) count += section.items.size();
  ids.reserve(count);
  for (const auto& section : sections)
    for (const auto& item : section.items) ids.push_back(item.id);
  return ids;
}

void TimelineSelection::click(std::int64_t id, Modifiers modifiers, const std::vector<TimelineSection>& sections) {
  if (modifiers.control) {
    // erase returns 0 when the id was not selected, and only then is it added.
    if (!ids_.erase(id)) ids_.insert(id);
    // The anchor moves here even if the click deselected the photo.
    anchor_ = id;
    return;
  }
  if (modifiers.shift && anchor_) {
    const auto order = displayOrder(sections);
    const auto from = std::find(order.begin(), order.end(), *anchor_);
    const auto to = std::find(order.begin(), order.end(), id);
    // If either end is no longer shown, the click counts as a plain one.
    if (from != order.end() && to != order.end()) {
      // Both ends are included, in either direction: anchor at 5 and click at 2 add places 2 to 5.
      // The anchor stays for the next shift click.
      ids_.insert(std::min(from, to), std::max(from, to) + 1);
      return;
    }
  }
  selectOnly(id);
}

void TimelineSelection::selectOnly(std::int64_t id) {
  ids_ = {id};
  anchor_ = id;
}

void TimelineSelection::selectAll(const std::vector<TimelineSection>& sections) {
  const auto order = displayOrder(sections);
  ids_ = std::set<std::int64_t>(order.begin(), order.end());
}

void TimelineSelection::deselect(const std::vector<std::int64_t>& ids) {
  for (const auto id : ids) ids_.erase(id);
}

void TimelineSelection::reset() {
  ids_.clear();
  anchor_.reset();
}

std::optional<std::int64_t> TimelineSelection::single() const {
  if (ids_.size() != 1) return std::nullopt;
  return *ids_.begin();
}

std::optional<std::int64_t> TimelineSelection::firstShown(const std::vector<TimelineSection>& sections) const {
  if (ids_.empty()) return std::nullopt;
  for (const auto& section : sections)
    for (const auto& item : section.items)
      if (ids_.contains(item.id)) return item.id;
  return std::nullopt;
}

std::vector<std::int64_t> TimelineSelection::menuTargets(std::int64_t id,
                                                         const std::vector<TimelineSection>& sections) const {
  // A photo outside the selection is acted on alone, and the selection stays as it is.
  if (!ids_.contains(id)) return {id};
  std::vector<std::int64_t> targets;
  for (const auto& section : sections)
    for (const auto& item : section.items)
      if (ids_.contains(item.id)) targets.push_back(item.id);
  return targets;
}

std::string TimelineSelection::subtitle() const {
  if (ids_.size() < 2) return {};
  return std::to_string(ids_.size()) + " ausgew\u00e4hlt";
}

DeleteAction deleteAction(const TimelineFilter& filter, std::optional<std::int64_t> currentAlbumID) {
  // An album takes precedence over the filter; otherwise the Hidden filter gives SetHidden false
  // and the others true.
  if (currentAlbumID) return RemoveFromAlbum{*currentAlbumID};
  return SetHidden{!std::holds_alternative<TimelineFilter::Hidden>(filter.value())};
}

}  // namespace pelvaro
