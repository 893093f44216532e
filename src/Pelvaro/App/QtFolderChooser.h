#pragma once

#include <QPointer>
#include <QWidget>

#include "Pelvaro/Model/FolderChooser.h"

namespace pelvaro {

// The model's folder chooser as a Qt file dialog over the main window. Several
// folders can be chosen at once.
class QtFolderChooser final : public FolderChooser {
 public:
  // The window the dialog belongs to; none gives a dialog of its own.
  void setWindow(QWidget* window) { window_ = window; }
  std::vector<std::filesystem::path> chooseFolders(const std::string& buttonText, const std::string& message) override;

  // Where the dialog opens: the user's pictures folder (as the desktop's
  // user-dirs name it), else the home folder.
  static QString startFolder();

 private:
  QPointer<QWidget> window_;
};

}  // namespace pelvaro
