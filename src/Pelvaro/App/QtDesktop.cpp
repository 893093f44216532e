/*
 * Hands files and folders to the desktop as local file URLs and asks for an export folder in a
 * modal dialog. A failed opening goes to the log and not to the caller; the folder dialog returns
 * nothing on cancel.
 */
#include "Pelvaro/App/QtDesktop.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QUrl>

#include "Pelvaro/App/QtFolderChooser.h"
#include "Pelvaro/App/QtTranslations.h"
#include "Platform/Log.h"

namespace pelvaro {

namespace {

// Built as a local path and not parsed as a URL, so a "#" in a file name stays part of the name.
QUrl fileUrl(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

}  // namespace

void QtDesktop::openFile(const std::filesystem::path& file) {
  // A true result means the desktop took the request, not that the file was shown.
  if (!QDesktopServices::openUrl(fileUrl(file))) log::warning("App", "no application opened " + file.string());
}

void QtDesktop::revealFolder(const std::filesystem::path& folder) {
  if (!QDesktopServices::openUrl(fileUrl(folder))) log::warning("App", "no file manager showed " + folder.string());
}

std::optional<std::filesystem::path> QtDesktop::chooseExportFolder(const std::string& title,
                                                                   const std::string& message) {
  QFileDialog dialog(window_, QString::fromStdString(title));
  // Qt's own dialog, so that the message can stand in it.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setDirectory(QtFolderChooser::startFolder());
  dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Exportieren"));
  dialog.setLabelText(QFileDialog::Reject, QStringLiteral("Abbrechen"));
  germanFileDialog(dialog);
  // The label takes a row of its own below the dialog's last one; without a grid layout the
  // message is left out.
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
    auto* text = new QLabel(QString::fromStdString(message), &dialog);
    text->setWordWrap(true);
    grid->addWidget(text, grid->rowCount(), 0, 1, grid->columnCount());
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

}  // namespace pelvaro
