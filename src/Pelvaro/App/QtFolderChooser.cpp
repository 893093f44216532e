#include "Pelvaro/App/QtFolderChooser.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QListView>
#include <QTreeView>

namespace pelvaro {

std::vector<std::filesystem::path> QtFolderChooser::chooseFolders(const std::string& buttonText,
                                                                  const std::string& message) {
  // The desktop's own folder dialog picks one folder only, so several folders
  // need Qt's dialog with multiple selection in its views.
  QFileDialog dialog(window_, QString::fromStdString(message));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(buttonText));
  dialog.setLabelText(QFileDialog::Reject, QStringLiteral("Abbrechen"));
  for (auto* view : dialog.findChildren<QListView*>()) view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  for (auto* view : dialog.findChildren<QTreeView*>()) view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  if (dialog.exec() != QDialog::Accepted) return {};
  std::vector<std::filesystem::path> folders;
  for (const auto& file : dialog.selectedFiles()) folders.emplace_back(file.toStdString());
  return folders;
}

}  // namespace pelvaro
