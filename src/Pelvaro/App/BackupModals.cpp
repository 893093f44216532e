/*
 * Mirrors the state of `Backups` in two modals. Property changes call refreshActivity or
 * refreshRestore; each compares the model with the modal it holds and then opens, updates or
 * closes it. The user's answers go the other way, as cancel, confirmRestore or cancelRestore. Both
 * modals are held in QPointers, so one that has been deleted elsewhere reads as null and a new one
 * can be opened.
 */
#include "Pelvaro/App/BackupModals.h"

#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Pelvaro/App/ModalPresenter.h"
#include "Pelvaro/App/ModelBridges.h"
#include "Pelvaro/Model/BackupSummary.h"

namespace pelvaro {

namespace {

constexpr int kSheetMinimumWidth = 340;
constexpr int kSheetPadding = 24;
constexpr int kSheetSpacing = 12;

}  // namespace

BackupActivitySheet::BackupActivitySheet(QWidget* parent)
    : QDialog(parent),
      bar_(new QProgressBar(this)),
      activity_(new QLabel(this)),
      cancel_(new QPushButton(QStringLiteral("Abbrechen"), this)) {
  // Hiding the button is only part of keeping the sheet open: closeEvent refuses close requests
  // from the window system and reject swallows Escape.
  setWindowFlag(Qt::WindowCloseButtonHint, false);
  setMinimumWidth(kSheetMinimumWidth);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kSheetPadding, kSheetPadding, kSheetPadding, kSheetPadding);
  layout->setSpacing(kSheetSpacing);
  bar_->setTextVisible(false);
  activity_->setAlignment(Qt::AlignCenter);
  auto* hint = new QLabel(QStringLiteral("Bei vielen Fotos dauert das einige Minuten."), this);
  hint->setAlignment(Qt::AlignCenter);
  hint->setForegroundRole(QPalette::PlaceholderText);
  QFont small = hint->font();
  small.setPointSizeF(small.pointSizeF() * 0.9);
  hint->setFont(small);
  layout->addWidget(bar_);
  layout->addWidget(activity_);
  layout->addWidget(hint);
  layout->addWidget(cancel_, 0, Qt::AlignCenter);
  connect(cancel_, &QPushButton::clicked, this, &BackupActivitySheet::cancelRequested);
}

void BackupActivitySheet::show(const std::string& activity, const std::optional<LibraryBackup::Progress>& progress,
                               bool canCancel) {
  activity_->setText(QString::fromStdString(activity));
  // Busy without a count (checking a backup), else files done of all.
  if (progress && progress->total > 0) {
    bar_->setRange(0, static_cast<int>(std::min<std::int64_t>(progress->total, INT32_MAX)));
    // QProgressBar ignores a value outside its range, so the count is held to the total: 12 of 10
    // is shown as 10.
    bar_->setValue(static_cast<int>(std::min(progress->done, progress->total)));
  } else {
    // A range from 0 to 0 switches QProgressBar to its moving busy display.
    bar_->setRange(0, 0);
  }
  cancel_->setVisible(canCancel);
}

// finish still works, because QDialog::done hides the dialog without sending a close event.
void BackupActivitySheet::closeEvent(QCloseEvent* event) { event->ignore(); }

BackupModals::BackupModals(Backups& backups, ModalPresenter& modals, QWidget* window, bool photoLibrary)
    : QObject(window), backups_(backups), modals_(modals), window_(window), photoLibrary_(photoLibrary) {
  auto* bridge = new ModelBridge(backups, this);
  bridge->on(Backups::Property::activity, this, &BackupModals::refreshActivity);
  bridge->on(Backups::Property::progress, this, &BackupModals::refreshActivity);
  bridge->on(Backups::Property::backupToRestore, this, &BackupModals::refreshRestore);
}

QString BackupModals::restoreMessage(const LibraryBackup::Manifest& manifest, bool photoLibrary) {
  const auto where = photoLibrary ? QStringLiteral("iCloud, Dropbox, Google Drive, OneDrive")
                                  : QStringLiteral("Dropbox, Google Drive, OneDrive");
  return QString::fromStdString(backupSummary(manifest)) +
         QStringLiteral("\n\nDie Sicherung ersetzt den jetzigen Stand von Pelvaro. Deine Fotos bei ") + where +
         QStringLiteral(" und in deinen Ordnern bleiben unberührt. Pelvaro startet dafür neu.");
}

// Runs for every change of activity or progress. An empty activity means the work has ended;
// otherwise the first call opens the sheet and later ones only update it.
void BackupModals::refreshActivity() {
  const auto& activity = backups_.activity();
  if (!activity) {
    if (!sheet_) return;
    auto* sheet = sheet_.data();
    // Cleared before the sheet is closed, so that a refresh set off by the closing finds no sheet
    // and does not close it a second time.
    sheet_ = nullptr;
    // Only the presenter's current modal is ended through its dialog result; a sheet that is not
    // current is taken back from the presenter instead.
    if (modals_.current() == sheet)
      sheet->finish();
    else
      modals_.withdraw(sheet);
    return;
  }
  if (!sheet_) {
    sheet_ = new BackupActivitySheet(window_);
    // A click on cancel does not close the sheet. It stays until the model reports an empty
    // activity.
    connect(sheet_, &BackupActivitySheet::cancelRequested, this, [this] { backups_.cancel(); });
    // Filled before it is presented, so that it does not appear without its text and progress.
    sheet_->show(*activity, backups_.progress(), backups_.canCancel());
    modals_.present(sheet_);
    return;
  }
  sheet_->show(*activity, backups_.progress(), backups_.canCancel());
}

void BackupModals::refreshRestore() {
  const auto& waiting = backups_.backupToRestore();
  if (!waiting) {
    if (confirmation_) modals_.withdraw(confirmation_);
    return;
  }
  // The waiting backup can change while the question is open. confirmRestore takes no argument, so
  // the text has to follow the model, or the user would agree to a different backup from the one
  // described.
  if (confirmation_) {
    confirmation_->setInformativeText(restoreMessage(waiting->manifest, photoLibrary_));
    return;
  }
  const auto title = QStringLiteral("Sicherung einspielen?");
  auto* box = new QMessageBox(QMessageBox::Question, title, title, QMessageBox::NoButton, window_);
  box->setInformativeText(restoreMessage(waiting->manifest, photoLibrary_));
  auto* restore = box->addButton(QStringLiteral("Einspielen und neu starten"), QMessageBox::DestructiveRole);
  // Return must never replace the library: the harmless answer is the default.
  auto* cancel = box->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  // Remembered before it is presented, so that a refresh during presenting updates this box
  // instead of opening a second one.
  confirmation_ = box;
  connect(box, &QDialog::finished, this, [this, box, restore] {
    // Forgotten before the answer is passed on, so that a change of the model caused by it no
    // longer finds the closed box.
    if (confirmation_ == box) confirmation_ = nullptr;
    // Any way of closing but the restore button discards the waiting backup.
    if (box->clickedButton() == restore)
      backups_.confirmRestore();
    else
      backups_.cancelRestore();
  });
  modals_.present(box);
}

}  // namespace pelvaro
