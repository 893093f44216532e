#pragma once

#include <filesystem>
#include <string>

namespace pelvaro {

// Hands files and links to the desktop's default applications. False when no
// application took them.
class DesktopServices {
 public:
  virtual ~DesktopServices() = default;
  virtual bool openFile(const std::filesystem::path& file) = 0;
  virtual bool openLink(const std::string& url) = 0;
};

class QtDesktopServices final : public DesktopServices {
 public:
  bool openFile(const std::filesystem::path& file) override;
  // Only web links (http, https) are handed on; anything else could start a
  // program chosen by whoever wrote the link.
  bool openLink(const std::string& url) override;
};

}  // namespace pelvaro
