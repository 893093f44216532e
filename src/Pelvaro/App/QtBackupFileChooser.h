#pragma once

#include <QPointer>
#include <QWidget>

#include "Pelvaro/Model/BackupFileChooser.h"

namespace pelvaro {

// The model's backup file dialogs as Qt file dialogs over the main window,
// showing only backup files.
class QtBackupFileChooser final : public BackupFileChooser {
 public:
  // The window the dialogs belong to; none gives dialogs of their own.
  void setWindow(QWidget* window) { window_ = window; }
  std::optional<std::filesystem::path> chooseExportFile(const std::string& title, const std::string& message,
                                                        const std::string& proposedName) override;
  std::optional<std::filesystem::path> chooseImportFile(const std::string& title) override;

 private:
  QPointer<QWidget> window_;
};

}  // namespace pelvaro
