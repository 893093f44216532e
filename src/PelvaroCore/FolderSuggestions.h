#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PelvaroCore/AlbumSuggestion.h"
#include "Platform/Calendar.h"
#include "Platform/Date.h"

namespace pelvaro::FolderSuggestions {

// One photo of a source: its primary id (a copy carries the id of the photo it
// is a copy of), its path below the source's chosen folder ("/"-separated,
// beginning with "/", the file name last) and its capture date.
struct Item {
  std::int64_t id = 0;
  std::string path;
  std::optional<Date> date;
  friend bool operator==(const Item&, const Item&) = default;
};

// Photos a folder needs to be proposed.
inline constexpr std::size_t minimumCount = 8;
// The widest span of dates (two years of 365 days) of a folder whose name holds
// no year, leaving out the earliest and the latest tenth.
inline constexpr std::int64_t maximumSpanSeconds = 63'072'000;

// A folder that got a title. `members` are positions in the item list of every
// photo in the folder or below it.
struct Candidate {
  std::string path;    // "/a/b", no trailing "/"
  std::string parent;  // "/a"; empty for a top-level folder
  std::string title;
  std::set<std::size_t> members;
  bool namesYear = false;  // the folder's own name holds a year
};

// The folders of one source whose names say what they hold, as suggestions of
// kind folder, in no particular order. Pure; never fails.
std::vector<AlbumSuggestion> suggestions(const std::vector<Item>& items, std::int64_t sourceID,
                                         const Calendar& calendar);

// The suggestion of one candidate: its photos oldest first (undated last, equal
// dates by id), bounded by the dates after leaving out a tenth at either end;
// nothing when a folder without a year in its name spans more than two years.
std::optional<AlbumSuggestion> suggestion(const Candidate& candidate, const std::vector<Item>& items,
                                          std::int64_t sourceID);

}  // namespace pelvaro::FolderSuggestions
