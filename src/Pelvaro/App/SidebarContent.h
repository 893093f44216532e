#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Pelvaro/App/SidebarSelection.h"
#include "PelvaroCore/OrganizingRecords.h"

namespace pelvaro {

// What the sidebar's "Mediathek" and "Quellen" sections show, computed from the
// model's counts; the view only draws it.
struct SidebarRow {
  // The loading line under a source whose thumbnails are still coming.
  struct Progress {
    std::int64_t loaded = 0;
    std::int64_t total = 0;
    std::string text;  // "<loaded> von <total> geladen"
    friend bool operator==(const Progress&, const Progress&) = default;
  };

  SidebarSelection selection;
  std::string title;
  std::string symbol;      // the symbol's name, mapped to an icon by the view
  std::int64_t badge = 0;  // 0 shows no badge
  std::string help;        // tooltip; empty for none
  std::optional<Progress> progress;

  friend bool operator==(const SidebarRow&, const SidebarRow&) = default;
};

struct SidebarSection {
  std::string title;
  std::vector<SidebarRow> rows;
  // Album sections: the header's "+" button makes an album of this kind; its
  // tooltip is `addHelp`.
  std::optional<AlbumKind> addKind = std::nullopt;
  std::string addHelp = {};
  // A progress line under the rows (the face scan).
  std::optional<SidebarRow::Progress> footer = std::nullopt;
  friend bool operator==(const SidebarSection&, const SidebarSection&) = default;
};

struct SidebarCounts {
  std::vector<SourceSummary> sources;
  std::int64_t duplicateCount = 0;
  std::int64_t hiddenCount = 0;
  // Why the photo library is not read (none on this system, no permission);
  // told in its source row's tooltip.
  std::optional<std::string> photoLibraryNote = {};
};

// "Mediathek" always, "Quellen" while there is a source, and "Kategorien" with
// the row "Vorschläge" while there are suggestions or the row is selected. The "Ausgeblendet" row
// stays while it is selected, so that the selection does not vanish under the
// user when the last hidden photo is shown again.
std::vector<SidebarSection> librarySections(const SidebarCounts& counts,
                                            const std::optional<SidebarSelection>& selection,
                                            const std::string& localeID);

// The tooltip of a source row; numbers grouped as the locale writes them, and
// "Fotos" plural for every count.
std::string sourceHelp(const SourceSummary& summary, const std::string& localeID);

std::string sourceSymbol(SourceKind kind);

}  // namespace pelvaro
