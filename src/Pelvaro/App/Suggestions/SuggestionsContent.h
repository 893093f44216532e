#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "PelvaroCore/AlbumSuggestion.h"
#include "Platform/Calendar.h"

namespace pelvaro {

// The rules of the album suggestions pane; the widgets only draw them.

// Titles the user typed, by suggestion key.
using TypedTitles = std::map<std::string, std::string>;

// Header, footer and symbol of a kind's section.
struct SuggestionSectionTexts {
  std::string header;
  std::string footer;
  std::string symbol;
};
SuggestionSectionTexts sectionTexts(SuggestionKind kind);
// What the pane says when it has nothing to suggest; the system photo library
// only where there is one.
std::string emptySuggestionsText(bool photoLibrary);

// The text of a row's title field: what the user typed (also when empty), else
// "Reise <years>" for a trip still waiting for its place name, else the title.
std::string displayTitle(const AlbumSuggestion& suggestion, const TypedTitles& titles);

// "<n> Fotos · <start> – <end> · Ortsname wird gesucht …", the dates numeric in
// the locale, one date when both fall on the same day.
std::string subtitle(const AlbumSuggestion& suggestion, const std::string& localeID, const Calendar& calendar);

// `count` ids picked evenly across `ids`, first and last included.
std::vector<std::int64_t> evenlySpaced(const std::vector<std::int64_t>& ids, std::int64_t count);

// "Als Kategorie" needs a title with something besides blanks and tabs.
bool canAdoptAsCategory(const std::string& shownTitle);
// The title passed on adopting: white space and line breaks trimmed at both
// ends; nothing when none is left (the adoption then does nothing).
std::optional<std::string> adoptionTitle(const std::string& shownTitle);

// What the pane shows.
enum class SuggestionsPane { list, searching, failed, empty };
SuggestionsPane paneFor(bool hasSuggestions, bool loading, bool failed);

}  // namespace pelvaro
