#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pelvaro {

// The application's modal file dialogs for backup files. Both accept only
// backup files; each gives nothing when the user cancelled.
class BackupFileChooser {
 public:
  virtual ~BackupFileChooser() = default;
  // Where a new backup is written; `proposedName` is the file name offered.
  virtual std::optional<std::filesystem::path> chooseExportFile(const std::string& title, const std::string& message,
                                                                const std::string& proposedName) = 0;
  // One existing backup file to read.
  virtual std::optional<std::filesystem::path> chooseImportFile(const std::string& title) = 0;
};

}  // namespace pelvaro
