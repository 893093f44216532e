#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pelvaro {

// The application's modal chooser for folders (not files), several at once.
class FolderChooser {
 public:
  virtual ~FolderChooser() = default;
  // The chosen folders in the chooser's order; empty when the user cancelled.
  virtual std::vector<std::filesystem::path> chooseFolders(const std::string& buttonText,
                                                           const std::string& message) = 0;
};

}  // namespace pelvaro
