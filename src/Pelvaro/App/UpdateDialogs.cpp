/*
 * Turns each state of the updater's session into a window-modal message box, and the user's answer
 * into a call on the updater. A change of the session leads to sessionChanged, which closes the
 * box, changes only its text or has showBox replace it. When the user finishes a box, the handler
 * connected in showBox calls either downloadUpdate or dismiss. box_ and shown_ are set and cleared
 * together, so one box at most is tracked at a time.
 */
#include "Pelvaro/App/UpdateDialogs.h"

#include <cmath>

#include <QMessageBox>
#include <QPushButton>

#include "Pelvaro/App/ModelBridges.h"
#include "Pelvaro/App/QtText.h"

namespace pelvaro {

namespace {

// Rounds down, so a fraction of 0.996 reads 99 % and 100 % appears only once the fraction has
// reached 1.
QString percentText(double fraction) {
  return QStringLiteral("%1 % geladen").arg(static_cast<int>(std::floor(fraction * 100)));
}

}  // namespace

UpdateDialogs::UpdateDialogs(SoftwareUpdater& updater, std::string runningVersion, QWidget* window)
    : QObject(window), updater_(updater), runningVersion_(std::move(runningVersion)), window_(window) {
  (new ModelBridge(updater, this))->on(SoftwareUpdater::Property::session, this, &UpdateDialogs::sessionChanged);
  // Picks up a session that already exists at construction, without waiting for its next change.
  sessionChanged();
}

// The box is a child of the window, not of this object, so it could otherwise stay on screen after
// this object is gone.
UpdateDialogs::~UpdateDialogs() { closeBox(); }

void UpdateDialogs::sessionChanged() {
  const auto& session = updater_.session();
  if (!session) return closeBox();
  // A progress step, say to 0.425, only sets the text to 42 %, which keeps the box from being
  // rebuilt and flickering under the user's pointer. box_ is checked too because it becomes null
  // when the window deletes the box.
  if (shown_ == session->kind && session->kind == SoftwareUpdater::Session::Case::downloading && box_) {
    box_->setInformativeText(percentText(session->fraction));
    return;
  }
  showBox(*session);
}

void UpdateDialogs::closeBox() {
  shown_.reset();
  if (!box_) return;
  // The box goes without telling the updater: the session has moved on already.
  box_->disconnect(this);
  box_->hide();
  // Deletion waits for the event loop, so an event handler of the box still on the stack can
  // finish.
  box_->deleteLater();
  box_ = nullptr;
}

// The session must carry an item when its kind is available or downloading, since both read it
// without a check; a failed session may lack one.
void UpdateDialogs::showBox(const SoftwareUpdater::Session& session) {
  using Case = SoftwareUpdater::Session::Case;
  closeBox();
  auto* box = new QMessageBox(window_);
  box->setWindowModality(Qt::WindowModal);
  QString title;
  QString details;
  // Stays null except for an available release, so every other box ends in dismiss, whichever
  // button closes it.
  QPushButton* download = nullptr;
  switch (session.kind) {
    case Case::checking:
      title = QStringLiteral("Suche nach Updates …");
      box->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
      break;
    case Case::upToDate:
      title = QStringLiteral("Pelvaro ist aktuell");
      details = QStringLiteral("Version %1 ist die neueste verfügbare Version.").arg(qtText(runningVersion_));
      box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
      break;
    case Case::available:
      title = QStringLiteral("Eine neue Version von Pelvaro ist verfügbar");
      details = QStringLiteral(
                    "Pelvaro %1 ist verfügbar – installiert ist Version %2. Das Paket wird geladen, "
                    "seine Signatur geprüft und im Download-Ordner abgelegt.")
                    .arg(qtText(session.item->shortVersion), qtText(runningVersion_));
      download = box->addButton(QStringLiteral("Laden"), QMessageBox::AcceptRole);
      box->addButton(QStringLiteral("Später"), QMessageBox::RejectRole);
      box->setDefaultButton(download);
      break;
    case Case::downloading:
      title = QStringLiteral("Pelvaro %1 wird geladen …").arg(qtText(session.item->shortVersion));
      details = percentText(session.fraction);
      box->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
      break;
    case Case::downloaded:
      title = QStringLiteral("Das Update wurde geladen");
      details = QStringLiteral(
                    "„%1“ liegt im Ordner „%2“. Installiere es mit der Paketverwaltung des Systems und "
                    "starte Pelvaro dann neu.")
                    .arg(qtText(session.file.filename().string()), qtText(session.file.parent_path().string()));
      box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
      break;
    case Case::failed:
      // A session with an item failed while loading that release; without one the search itself
      // failed.
      title = session.item ? QStringLiteral("Das Update ließ sich nicht laden")
                           : QStringLiteral("Die Suche nach Updates ist fehlgeschlagen");
      details = qtText(session.message);
      box->setIcon(QMessageBox::Warning);
      box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
      break;
  }
  box->setWindowTitle(title);
  box->setText(title);
  box->setInformativeText(details);
  connect(box, &QMessageBox::finished, this, [this, box, download] {
    // The box is done either way; a fresh one follows the updater's next state.
    const bool wantsDownload = download && box->clickedButton() == download;
    box->disconnect(this);
    box->deleteLater();
    // Forgets the box before the updater is called: if that call changes the session at once,
    // sessionChanged must not find the finished box still tracked.
    if (box_ == box) {
      box_ = nullptr;
      shown_.reset();
    }
    if (wantsDownload) {
      updater_.downloadUpdate();
    } else {
      updater_.dismiss();
    }
  });
  box_ = box;
  shown_ = session.kind;
  // open returns at once; the answer arrives later through the finished signal.
  box->open();
}

}  // namespace pelvaro
