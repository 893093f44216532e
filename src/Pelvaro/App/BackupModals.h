#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include "Pelvaro/Model/Backups.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace pelvaro {

class ModalPresenter;

// The sheet shown while a backup is written or checked: what runs, how far it
// has come, and for an export a way to stop it. The user cannot close it
// otherwise; it closes when the work has ended.
class BackupActivitySheet final : public QDialog {
  Q_OBJECT

 public:
  explicit BackupActivitySheet(QWidget* parent = nullptr);

  void show(const std::string& activity, const std::optional<LibraryBackup::Progress>& progress, bool canCancel);
  void finish() { done(QDialog::Accepted); }
  QPushButton* cancelButton() const { return cancel_; }
  QLabel* activityLabel() const { return activity_; }

  // Escape and the window's close button do nothing.
  void reject() override {}

 Q_SIGNALS:
  void cancelRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QProgressBar* bar_;
  QLabel* activity_;
  QPushButton* cancel_;
};

// The main window's backup modals: the activity sheet while `Backups` works and
// the confirmation while a read backup waits to be restored.
class BackupModals final : public QObject {
  Q_OBJECT

 public:
  // `photoLibrary`: whether this system offers a photo library to connect.
  BackupModals(Backups& backups, ModalPresenter& modals, QWidget* window, bool photoLibrary);

  // The confirmation's message for a waiting backup; the system photo library
  // is named only where there is one.
  static QString restoreMessage(const LibraryBackup::Manifest& manifest, bool photoLibrary);

 private:
  void refreshActivity();
  void refreshRestore();

  Backups& backups_;
  ModalPresenter& modals_;
  QWidget* window_;
  bool photoLibrary_;
  QPointer<BackupActivitySheet> sheet_;
  QPointer<QMessageBox> confirmation_;
};

}  // namespace pelvaro
