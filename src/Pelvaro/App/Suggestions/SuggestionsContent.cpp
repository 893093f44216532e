/*
 * Supplies the suggestions pane with its wording and its decisions, free of widgets and state. A
 * title passes through three steps: displayTitle picks what the field shows, canAdoptAsCategory
 * checks it quickly while the user types, and adoptionTitle checks it in full when the album is
 * adopted. The view calls paneFor at each refresh and evenlySpaced when it builds a row.
 */
#include "Pelvaro/App/Suggestions/SuggestionsContent.h"

#include "Pelvaro/Model/LibraryStatus.h"
#include "PelvaroCore/OrganizingRecords.h"

namespace pelvaro {

SuggestionSectionTexts sectionTexts(SuggestionKind kind) {
  switch (kind) {
    case SuggestionKind::trip:
      return {"Reisen",
              "Fotos fern von zu Hause, ohne Pause über zwei Tage; Fotos ohne Ort aus derselben Zeit gehören dazu. "
              "Den Namen des Orts liefert OpenStreetMap.",
              "airplane"};
    case SuggestionKind::photosAlbum:
      return {"Alben der Fotos-Mediathek",
              "Deine Alben aus der Fotos-Mediathek. Pelvaro liest sie nur; dort ändert sich nichts.",
              "photo.on.rectangle.angled"};
    case SuggestionKind::folder:
      break;
  }
  return {"Ordner",
          "Aus Ordnernamen bei Dropbox, Google Drive, OneDrive und auf diesem Computer, mit allen Unterordnern. "
          "Allgemeine Ordner wie „Kamera-Uploads“ oder „DCIM“ zählen nicht.",
          "folder"};
}

std::string emptySuggestionsText(bool photoLibrary) {
  return photoLibrary ? "Pelvaro schlägt Kategorien vor, sobald es Reisen, sprechende Ordnernamen oder Alben in der "
                        "Fotos-Mediathek findet. Übernommene und weggeklickte erscheinen nicht wieder."
                      : "Pelvaro schlägt Kategorien vor, sobald es Reisen oder sprechende Ordnernamen findet. "
                        "Übernommene und weggeklickte erscheinen nicht wieder.";
}

std::string displayTitle(const AlbumSuggestion& suggestion, const TypedTitles& titles) {
  // An entry counts even when its text is empty. Without one, a trip still waiting for its place
  // name shows "Reise " before its provisional title.
  if (const auto typed = titles.find(suggestion.id); typed != titles.end()) return typed->second;
  if (suggestion.needsPlaceTitle()) return "Reise " + suggestion.title;
  return suggestion.title;
}

std::string subtitle(const AlbumSuggestion& suggestion, const std::string& localeID, const Calendar& calendar) {
  const auto count = static_cast<std::int64_t>(suggestion.assetIDs.size());
  std::string text = count == 1 ? "1 Foto" : formatInteger(count, localeID) + " Fotos";
  // The dates appear only when both are known. A start and end on the same day give one date
  // instead of a range.
  if (suggestion.start && suggestion.end) {
    text += " · " + calendar.format(*suggestion.start, "yMd", localeID);
    if (!calendar.isInSameDay(*suggestion.start, *suggestion.end))
      text += " – " + calendar.format(*suggestion.end, "yMd", localeID);
  }
  if (suggestion.needsPlaceTitle()) text += " · Ortsname wird gesucht …";
  return text;
}

std::vector<std::int64_t> evenlySpaced(const std::vector<std::int64_t>& ids, std::int64_t count) {
  const auto n = static_cast<std::int64_t>(ids.size());
  // Checked first, so an empty list is returned here for a count of zero or more, and front()
  // below always has an element.
  if (count >= n) return ids;
  if (count <= 0) return {};
  // One id asked of many: the first (the rule below would divide by zero).
  if (count == 1) return {ids.front()};
  std::vector<std::int64_t> result;
  result.reserve(static_cast<std::size_t>(count));
  // Spreads the picks from first to last in whole-number steps: 30 ids and a count of 8 give the
  // indices 0, 4, 8, 12, 16, 20, 24 and 29. As count is smaller than n, no index comes twice.
  for (std::int64_t i = 0; i < count; ++i) result.push_back(ids[static_cast<std::size_t>(i * (n - 1) / (count - 1))]);
  return result;
}

// Looks only for a character other than a space or tab, which is cheap enough for every keystroke;
// adoptionTitle has the final say.
bool canAdoptAsCategory(const std::string& shownTitle) {
  return shownTitle.find_first_not_of(" \t") != std::string::npos;
}

std::optional<std::string> adoptionTitle(const std::string& shownTitle) {
  try {
    // A rejected name becomes an empty result, which adopt takes as a sign to do nothing.
    // Exceptions of other types pass through to the caller.
    return checkedName(shownTitle);
  } catch (const OrganizingError&) {
    return std::nullopt;
  }
}

// The order of the tests is the priority. Loading comes before failure, so a new search shows as
// searching even while an earlier error is still set.
SuggestionsPane paneFor(bool hasSuggestions, bool loading, bool failed) {
  if (hasSuggestions) return SuggestionsPane::list;
  if (loading) return SuggestionsPane::searching;
  return failed ? SuggestionsPane::failed : SuggestionsPane::empty;
}

}  // namespace pelvaro
