#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PelvaroCore/OrganizingRecords.h"

namespace pelvaro {

// What the main window's sidebar has selected. Rows carry it as their tag; the
// window keeps it and `Library::filter` in step (see the functions below).
class SidebarSelection {
 public:
  // In declared order; the position feeds the hash.
  enum class Case { timeline, hidden, source, album, person, unknownFaces, suggestions, map };

  static SidebarSelection timeline() { return SidebarSelection(Case::timeline); }
  static SidebarSelection hidden() { return SidebarSelection(Case::hidden); }
  static SidebarSelection source(std::int64_t id) { return SidebarSelection(Case::source, id); }
  static SidebarSelection album(std::int64_t id) { return SidebarSelection(Case::album, id); }
  static SidebarSelection person(std::int64_t id) { return SidebarSelection(Case::person, id); }
  static SidebarSelection unknownFaces() { return SidebarSelection(Case::unknownFaces); }
  static SidebarSelection suggestions() { return SidebarSelection(Case::suggestions); }
  static SidebarSelection map() { return SidebarSelection(Case::map); }

  Case kind() const { return kind_; }
  // The source, album or person id; 0 for the cases without one.
  std::int64_t id() const { return id_; }
  bool hasID() const { return kind_ == Case::source || kind_ == Case::album || kind_ == Case::person; }

  friend bool operator==(const SidebarSelection&, const SidebarSelection&) = default;

 private:
  explicit SidebarSelection(Case kind, std::int64_t id = 0) : kind_(kind), id_(id) {}
  Case kind_;
  std::int64_t id_;
};

// The filter a selection stands for: `all` for the entries that show no
// particular part of the timeline.
TimelineFilter filterFor(const SidebarSelection& selection);

// The selection after `Library::filter` changed to `filter`. The model drops a
// source, album, person or hidden filter to `all` on its own (a deleted album, a
// dissolved person); the sidebar then goes back to the timeline. A person shown
// follows the model to another person (a merge by renaming). Other filters,
// such as a map region, leave the selection alone.
std::optional<SidebarSelection> selectionAfterFilterChange(const std::optional<SidebarSelection>& selection,
                                                           const TimelineFilter& filter);

// What the detail column shows for a selection (no selection shows the timeline).
enum class DetailKind { timeline, map, unknownFaces, suggestions };
DetailKind detailFor(const std::optional<SidebarSelection>& selection);

// The title of a source row and of the timeline filtered by it: the service's
// name, or a folder's own name.
std::string sourceTitle(SourceKind kind, const std::string& displayName);

// The timeline's title for a filter; the lists are searched from the front and an
// id that is not found gives the generic word of its kind.
std::string timelineTitle(const TimelineFilter& filter, const std::vector<AlbumSummary>& albums,
                          const std::vector<PersonSummary>& persons, const std::vector<SourceSummary>& sources);

}  // namespace pelvaro

template <>
struct std::hash<pelvaro::SidebarSelection> {
  std::size_t operator()(const pelvaro::SidebarSelection& selection) const noexcept;
};
