#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// The photos of one source as the folder suggestions read them, compactly:
// each folder's path once, and of each photo below a folder its id, its folder
// and its date. Photos at the top of the source are counted, not kept: they
// belong to no folder. A library's photos mostly lie in few folders, in runs.
class Photos {
 public:
  // A photo as Item describes it.
  void add(std::int64_t id, std::string_view path, std::optional<Date> date);

  struct Entry {
    std::int64_t id = 0;
    std::int64_t milliseconds = 0;  // the date, when `dated`
    std::uint32_t folder = 0;       // in folders()
    bool dated = false;

    std::optional<Date> date() const {
      return dated ? std::optional(dateFromMilliseconds(milliseconds)) : std::nullopt;
    }
  };
  // Every photo added, in a folder or not.
  std::size_t count() const { return count_; }
  // The photos in a folder, in the order added.
  const std::vector<Entry>& entries() const { return entries_; }
  // "/a/b" of each folder holding a photo itself, without a trailing "/".
  const std::vector<std::string>& folders() const { return folders_; }
  // Room for this many photos is taken once the first photo in a folder comes.
  void expect(std::size_t photos) { expected_ = photos; }

 private:
  std::size_t count_ = 0;
  std::size_t expected_ = 0;
  std::vector<Entry> entries_;
  std::vector<std::string> folders_;
  std::unordered_map<std::string, std::uint32_t> folderIndex_;
  std::string folder_;  // the folder of the photo being added
};

// Photos a folder needs to be proposed.
inline constexpr std::size_t minimumCount = 8;
// The widest span of dates (two years of 365 days) of a folder whose name holds
// no year, leaving out the earliest and the latest tenth.
inline constexpr std::int64_t maximumSpanSeconds = 63'072'000;

// A folder that got a title. `members` are positions in Photos::entries() of
// every photo in the folder or below it, ascending, each once.
struct Candidate {
  std::string path;    // "/a/b", no trailing "/"
  std::string parent;  // "/a"; empty for a top-level folder
  std::string title;
  std::vector<std::size_t> members;
  bool namesYear = false;  // the folder's own name holds a year
};

// The folders of one source whose names say what they hold, as suggestions of
// kind folder, in no particular order. Pure; never fails.
std::vector<AlbumSuggestion> suggestions(const Photos& photos, std::int64_t sourceID, const Calendar& calendar);
std::vector<AlbumSuggestion> suggestions(const std::vector<Item>& items, std::int64_t sourceID,
                                         const Calendar& calendar);

// The suggestion of one candidate: its photos oldest first (undated last, equal
// dates by id), bounded by the dates after leaving out a tenth at either end;
// nothing when a folder without a year in its name spans more than two years.
std::optional<AlbumSuggestion> suggestion(const Candidate& candidate, const Photos& photos, std::int64_t sourceID);

}  // namespace pelvaro::FolderSuggestions
