#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "PelvaroCore/AlbumSuggestion.h"
#include "PelvaroCore/FolderSuggestions.h"
#include "Platform/Calendar.h"

namespace pelvaro::FolderTitle {

// Turns a folder's name into the title of a suggestion, or finds that the name
// says nothing about its photos (camera, export and backup folders, dates
// alone, generic words). Characters are grapheme clusters; lower-casing is the
// Unicode default mapping. Pure functions.

// The German month names, January first. They are dropped from names and tell
// equal titles apart.
extern const std::array<std::string_view, 12> monthNames;

// Whether the lower-case word is one of the generic words of folder names.
bool isGenericWord(std::string_view lowercaseWord);

// A run of digits as a year: "YYYYMMDD", "YYMMDD" or "YYYY" within 1900 to 2099.
std::optional<int> yearFromDigits(std::string_view digits);
// The first year in a run of digits of the name ("IMG_20190714" holds 2019,
// "Rom 19" none).
std::optional<int> yearInName(std::string_view name);

// The title of a folder called `name` whose photos were taken in `years`; the
// name's own year wins over theirs.
std::optional<std::string> title(std::string_view name, const std::set<int>& years);

// The title of the folder at `path` (its last component) from the calendar
// years of its member photos.
std::optional<std::string> folderTitle(std::string_view path, const std::set<std::size_t>& members,
                                       const std::vector<FolderSuggestions::Item>& items, const Calendar& calendar);

// Suggestions of equal titles (letter case ignored) get the month and year of
// their start appended; one without a start keeps its title.
void disambiguate(std::vector<AlbumSuggestion>& suggestions, const Calendar& calendar);

}  // namespace pelvaro::FolderTitle
