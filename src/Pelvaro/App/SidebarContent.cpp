/*
 * Turns the model's counts into the rows of the library and source sections. librarySections first
 * adds up the sources, because the timeline's badge depends on their sum, then builds the fixed
 * rows and lets sourceRow make one row for each source. Nothing is kept between calls, so a
 * changed count shows once the sections are built again.
 */
#include "Pelvaro/App/SidebarContent.h"

#include "Pelvaro/Model/LibraryStatus.h"

namespace pelvaro {

namespace {

std::string timelineHelp(std::int64_t duplicateCount, const std::string& localeID) {
  if (duplicateCount <= 0) return "Alle Fotos aus allen Quellen";
  return formatInteger(duplicateCount, localeID) + " Fotos liegen in mehreren Quellen und erscheinen nur einmal";
}

// The loading line shows while any photo waits for its thumbnail, also between
// syncs: the count says how far the source has come.
SidebarRow sourceRow(const SourceSummary& summary, const std::string& localeID) {
  SidebarRow row{SidebarSelection::source(summary.id), sourceTitle(summary.kind, summary.displayName),
                 sourceSymbol(summary.kind),           summary.count,
                 sourceHelp(summary, localeID),        std::nullopt};
  // A source with no photos gets no line, so the total is at least 1. pending is taken as a part
  // of count: 120 photos with 20 pending give 100 loaded of 120.
  if (summary.pending >= 1 && summary.count >= 1) {
    const auto loaded = summary.count - summary.pending;
    row.progress = SidebarRow::Progress{
        loaded, summary.count,
        formatInteger(loaded, localeID) + " von " + formatInteger(summary.count, localeID) + " geladen"};
  }
  return row;
}

}  // namespace

std::string sourceSymbol(SourceKind kind) {
  switch (kind) {
    case SourceKind::photoKit:
      return "photo.stack";
    case SourceKind::dropbox:
      return "shippingbox";
    case SourceKind::googleDrive:
      return "externaldrive.badge.icloud";
    case SourceKind::oneDrive:
      return "cloud";
    case SourceKind::localFolder:
      // Leaves the switch for the shared return below. With no default label, compilers can warn
      // when a new kind has no case.
      break;
  }
  return "folder";
}

std::string sourceHelp(const SourceSummary& summary, const std::string& localeID) {
  std::string help =
      formatInteger(summary.count, localeID) + " Fotos aus " + sourceTitle(summary.kind, summary.displayName);
  if (summary.pending > 0) help += ", davon " + formatInteger(summary.pending, localeID) + " noch ohne Vorschaubild";
  // Added as a sentence of its own, so it reads the same with or without the clause about missing
  // thumbnails before it.
  if (summary.duplicates > 0) {
    help += ". " + formatInteger(summary.duplicates, localeID) +
            " davon liegen auch in einer anderen Quelle oder doppelt und stehen nur einmal in der Zeitleiste";
  }
  return help;
}

std::vector<SidebarSection> librarySections(const SidebarCounts& counts,
                                            const std::optional<SidebarSelection>& selection,
                                            const std::string& localeID) {
  std::int64_t total = 0;
  for (const auto& source : counts.sources) total += source.count;

  SidebarSection library{"Mediathek", {}};
  // A photo found in several sources is counted in each of them, so the duplicates come off:
  // sources of 100 and 50 photos with 10 duplicates give a badge of 140.
  library.rows.push_back({SidebarSelection::timeline(), "Zeitleiste", "photo.on.rectangle",
                          total - counts.duplicateCount, timelineHelp(counts.duplicateCount, localeID), std::nullopt});
  library.rows.push_back({SidebarSelection::map(), "Karte", "map", 0, "", std::nullopt});
  // When only the selection keeps the row, its count is 0 and it has no badge.
  if (counts.hiddenCount >= 1 || selection == SidebarSelection::hidden()) {
    library.rows.push_back(
        {SidebarSelection::hidden(), "Ausgeblendet", "eye.slash", counts.hiddenCount, "", std::nullopt});
  }

  // The library rows must be complete by now, since the section is moved from here.
  std::vector<SidebarSection> sections{std::move(library)};
  if (!counts.sources.empty()) {
    SidebarSection sources{"Quellen", {}};
    for (const auto& summary : counts.sources) {
      sources.rows.push_back(sourceRow(summary, localeID));
      // The note goes to the row just added. It starts with a full stop because the text from
      // sourceHelp ends without one.
      if (summary.kind == SourceKind::photoKit && counts.photoLibraryNote)
        sources.rows.back().help += ". " + *counts.photoLibraryNote;
    }
    sections.push_back(std::move(sources));
  }
  return sections;
}

}  // namespace pelvaro
