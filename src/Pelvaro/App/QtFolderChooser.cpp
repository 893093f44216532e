/*
 * Lets the user pick several folders in one dialog and returns their paths, or an empty list on
 * cancel. The start folder comes from a static function, so that other dialogs can open at the
 * same place.
 */
#include "Pelvaro/App/QtFolderChooser.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QListView>
#include <QStandardPaths>
#include <QTreeView>

#include "Pelvaro/App/QtTranslations.h"

namespace pelvaro {

std::vector<std::filesystem::path> QtFolderChooser::chooseFolders(const std::string& buttonText,
                                                                  const std::string& message) {
  // The desktop's own folder dialog picks one folder only, so several folders
  // need Qt's dialog with multiple selection in its views.
  QFileDialog dialog(window_, QString::fromStdString(message));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setDirectory(startFolder());
  dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(buttonText));
  dialog.setLabelText(QFileDialog::Reject, QStringLiteral("Abbrechen"));
  germanFileDialog(dialog);
  // Has to come after setFileMode: for Directory that call sets the views to single selection and
  // would undo this. Both the list and the detail view are changed, as the user can switch between
  // them.
  for (auto* view : dialog.findChildren<QListView*>()) view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  for (auto* view : dialog.findChildren<QTreeView*>()) view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  if (dialog.exec() != QDialog::Accepted) return {};
  std::vector<std::filesystem::path> folders;
  for (const auto& file : dialog.selectedFiles()) folders.emplace_back(file.toStdString());
  return folders;
}

QString QtFolderChooser::startFolder() {
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  // isDir is false for a missing path as well as for a plain file, so both lead to the home
  // folder.
  if (!pictures.isEmpty() && QFileInfo(pictures).isDir()) return pictures;
  return QDir::homePath();
}

}  // namespace pelvaro
