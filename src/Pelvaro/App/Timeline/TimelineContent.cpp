/*
 * Decides what the timeline view shows and supplies the texts for when there are no photos to
 * show. The functions keep no state: the results follow from the arguments alone, and the order of
 * the tests in timelineContent sets which condition wins.
 */
#include "Pelvaro/App/Timeline/TimelineContent.h"

#include <type_traits>

namespace pelvaro {

// Sections win over a running sync, so photos already there stay visible during it. Without
// sections, just the unfiltered timeline can show the reading state: once loaded it is reading
// while a sync runs and empty afterwards. Any other filter without photos is empty at once.
TimelineContent timelineContent(bool hasSources, bool hasSections, const TimelineFilter& filter, bool hasLoaded,
                                bool syncRuns) {
  if (!hasSources) return TimelineContent::connect;
  if (hasSections) return TimelineContent::grid;
  const bool all = std::holds_alternative<TimelineFilter::All>(filter.value());
  if (all && (!hasLoaded || syncRuns)) return TimelineContent::reading;
  return TimelineContent::empty;
}

EmptyStateText emptyStateText(const TimelineFilter& filter, std::optional<AlbumKind> currentAlbumKind) {
  const std::string addFromTimeline =
      "W\u00e4hle in der Zeitleiste Fotos aus und f\u00fcge sie \u00fcber das Kontextmen\u00fc hinzu.";
  // The branches are chosen at compile time by the filter's case. The last one takes whatever is
  // not named before it, so a case added to the filter gets the general text without a compile
  // error.
  return std::visit(
      [&](const auto& value) -> EmptyStateText {
        using Case = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Case, TimelineFilter::Album>) {
          // An optional without a value is unequal to gallery and so falls through to the category
          // text.
          if (currentAlbumKind == AlbumKind::gallery)
            return {"Die Galerie ist leer", "rectangle.stack", addFromTimeline};
          return {"Die Kategorie ist leer", "tag", addFromTimeline};
        } else if constexpr (std::is_same_v<Case, TimelineFilter::Person>) {
          return {"Keine Fotos", "person.crop.circle",
                  "Benenne Gesichter in der Info-Leiste (Strg+I), dann erscheinen die Fotos hier."};
        } else if constexpr (std::is_same_v<Case, TimelineFilter::Region>) {
          return {"Keine Fotos", "map", "An diesem Ort liegen keine sichtbaren Fotos."};
        } else if constexpr (std::is_same_v<Case, TimelineFilter::Hidden>) {
          return {"Nichts ausgeblendet", "eye.slash",
                  "Fotos, die du ausblendest, landen hier und lassen sich zur\u00fcckholen."};
        } else {
          return {"Noch keine Fotos", "photo", "Sobald in deinen Quellen Fotos liegen, erscheinen sie hier."};
        }
      },
      filter.value());
}

EmptyStateText connectionPrompt(bool photoLibrary) {
  if (photoLibrary)
    return {"Noch keine Fotos", "photo.on.rectangle.angled",
            "Pelvaro zeigt deine Fotos-Mediathek, auch iCloud-Fotos, Dropbox, Google Drive, OneDrive und Ordner auf "
            "diesem Computer oder einem NAS in einer Zeitleiste. Die Originale bleiben, wo sie sind."};
  return {"Noch keine Fotos", "photo.on.rectangle.angled",
          "Pelvaro zeigt deine Fotos aus Dropbox, Google Drive, OneDrive und aus Ordnern auf diesem Computer oder "
          "einem NAS in einer Zeitleiste. Die Originale bleiben, wo sie sind."};
}

}  // namespace pelvaro
