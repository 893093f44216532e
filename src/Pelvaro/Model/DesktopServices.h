#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pelvaro {

// What the model asks of the desktop: the application makes these through its
// toolkit, tests record them. Files are handed over as paths, never through a
// shell.
class DesktopServices {
 public:
  virtual ~DesktopServices() = default;
  // Opens the file in the application the desktop associates with it.
  virtual void openFile(const std::filesystem::path& file) = 0;
  // Shows the folder in the file manager.
  virtual void revealFolder(const std::filesystem::path& folder) = 0;
  // Asks for the folder to export into (a modal panel titled `title`, telling
  // `message`, confirmed with "Exportieren", folders only, new folders
  // allowed); nothing when the user cancels.
  virtual std::optional<std::filesystem::path> chooseExportFolder(const std::string& title,
                                                                  const std::string& message) = 0;
};

}  // namespace pelvaro
