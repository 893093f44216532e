#pragma once

#include <optional>
#include <string>

#include "PelvaroCore/OrganizingRecords.h"

namespace pelvaro {

// Which of its states the timeline view shows (the connection prompts come
// first, before any of these, while no source exists).
enum class TimelineContent { grid, reading, empty };

TimelineContent timelineContent(bool hasSections, const TimelineFilter& filter, bool hasLoaded, bool syncRuns);

// The empty state of a filter: title, symbol name and description.
struct EmptyStateText {
  std::string title;
  std::string symbol;
  std::string description;
  friend bool operator==(const EmptyStateText&, const EmptyStateText&) = default;
};

// `currentAlbumKind` is the kind of the listed album an album filter shows;
// nothing when the album is not listed, which reads as a category.
EmptyStateText emptyStateText(const TimelineFilter& filter, std::optional<AlbumKind> currentAlbumKind);

}  // namespace pelvaro
