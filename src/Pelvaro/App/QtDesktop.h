#pragma once

#include <QPointer>
#include <QWidget>

#include "Pelvaro/Model/DesktopServices.h"

namespace pelvaro {

// The desktop as the model sees it: files and folders open through Qt's
// desktop services (the desktop's default handler, started without a shell),
// and the export folder is chosen in Qt's folder dialog over the main window.
class QtDesktop final : public DesktopServices {
 public:
  // The window dialogs belong to; none gives dialogs of their own.
  void setWindow(QWidget* window) { window_ = window; }

  void openFile(const std::filesystem::path& file) override;
  void revealFolder(const std::filesystem::path& folder) override;
  std::optional<std::filesystem::path> chooseExportFolder(const std::string& title,
                                                          const std::string& message) override;

 private:
  QPointer<QWidget> window_;
};

}  // namespace pelvaro
