#pragma once

#include <optional>
#include <string>

#include "PelvaroCore/OrganizingRecords.h"

namespace pelvaro {

// Which of its states the timeline view shows: the connection prompt while no
// source exists, then the grid, the reading indicator or the filter's empty state.
enum class TimelineContent { grid, reading, empty, connect };

TimelineContent timelineContent(bool hasSources, bool hasSections, const TimelineFilter& filter, bool hasLoaded,
                                bool syncRuns);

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

// The invitation to connect a first source.
EmptyStateText connectionPrompt(bool photoLibrary);

}  // namespace pelvaro
