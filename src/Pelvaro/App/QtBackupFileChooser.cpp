/*
 * Runs the save and open dialogs for backup files and returns the chosen path, or nothing when the
 * user cancels. Both go through the same setup first, then set their own accept and file mode, and
 * end in chosenFile, which blocks until the dialog closes.
 */
#include "Pelvaro/App/QtBackupFileChooser.h"

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QStandardPaths>

#include "Pelvaro/App/QtTranslations.h"
#include "PelvaroCore/LibraryBackup.h"

namespace pelvaro {

namespace {

QString backupFilter() {
  // The length is passed along, so the extension needs no terminating null.
  return QStringLiteral("Pelvaro-Sicherung (*.%1)")
      .arg(QString::fromUtf8(LibraryBackup::fileExtension.data(), LibraryBackup::fileExtension.size()));
}

// Qt's own dialog rather than the desktop's, so that the message can stand in it.
void prepare(QFileDialog& dialog, const std::string& title) {
  dialog.setWindowTitle(QString::fromStdString(title));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilter(backupFilter());
  dialog.setLabelText(QFileDialog::Reject, QStringLiteral("Abbrechen"));
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // A documents folder that is unset or does not exist on disk falls back to the home folder.
  dialog.setDirectory(!documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath());
  germanFileDialog(dialog);
}

std::optional<std::filesystem::path> chosenFile(QFileDialog& dialog) {
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return std::filesystem::path(dialog.selectedFiles().constFirst().toStdString());
}

}  // namespace

std::optional<std::filesystem::path> QtBackupFileChooser::chooseExportFile(const std::string& title,
                                                                           const std::string& message,
                                                                           const std::string& proposedName) {
  QFileDialog dialog(window_);
  prepare(dialog, title);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // A name typed without a suffix gets this one, so "Fotos" is returned with the backup extension
  // added.
  dialog.setDefaultSuffix(QString::fromUtf8(LibraryBackup::fileExtension.data(), LibraryBackup::fileExtension.size()));
  dialog.selectFile(QString::fromStdString(proposedName));
  // The message goes into a new last row across all columns; if the dialog's layout is not a grid,
  // the dialog opens without it.
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
    auto* label = new QLabel(QString::fromStdString(message), &dialog);
    label->setWordWrap(true);
    grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
  }
  return chosenFile(dialog);
}

std::optional<std::filesystem::path> QtBackupFileChooser::chooseImportFile(const std::string& title) {
  QFileDialog dialog(window_);
  prepare(dialog, title);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  return chosenFile(dialog);
}

}  // namespace pelvaro
