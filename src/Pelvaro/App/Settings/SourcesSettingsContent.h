#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Pelvaro/Model/LocalFolder.h"
#include "Pelvaro/Model/PhotoLibrarySource.h"
#include "SyncEngine/SyncEngine.h"

namespace pelvaro {

// The rules of the sources tab of the settings window; the widgets only draw them.

struct SettingsSectionTexts {
  std::string header;
  std::string footer;
};
SettingsSectionTexts photoLibrarySectionTexts();
SettingsSectionTexts folderSectionTexts();

enum class PhotoLibraryAction { connect, refreshAllSources };

struct PhotoLibraryRow {
  std::string title;
  std::string status;
  // No button when there is nothing the user can do here.
  std::optional<std::string> buttonText;
  std::optional<PhotoLibraryAction> action;
  bool buttonEnabled = true;
  // Why the library cannot be read, as the row's help text; empty otherwise.
  std::string helpText;

  friend bool operator==(const PhotoLibraryRow&, const PhotoLibraryRow&) = default;
};

// The row of the system photo library. `combined` is the progress of every
// source folded into one: "Neu einlesen" waits while any source is read.
// `canConnect` is false on a system without a photo library, which then reads
// as restricted. `unavailableReason` is the model's explanation when the
// library cannot be read.
PhotoLibraryRow photoLibraryRow(PhotoLibrarySource::Access access, bool canConnect,
                                const SyncEngine::Progress& combined,
                                const std::optional<std::string>& unavailableReason);

struct FolderRow {
  std::int64_t id = 0;
  // The name, with " (Netzlaufwerk)" for a folder on a network share.
  std::string title;
  std::string symbol;
  // The path, or "Nicht erreichbar: " and the path.
  std::string pathLine;
  // The path line is a warning (drawn in orange).
  bool unreachable = false;

  friend bool operator==(const FolderRow&, const FolderRow&) = default;
};
FolderRow folderRow(const LocalFolder& folder);

}  // namespace pelvaro
