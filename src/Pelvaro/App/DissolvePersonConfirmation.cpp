/*
 * Asks before a person is dissolved and carries out a yes. ask looks the person up in the sidebar
 * model, keeps it in `dissolving_` and opens a message box or rewrites the open one; the box's
 * finished handler takes the kept person and acts on the button clicked. Person and box belong
 * together, and both are cleared when the box closes.
 */
#include "Pelvaro/App/DissolvePersonConfirmation.h"

#include <utility>

#include <QMessageBox>
#include <QPushButton>

#include "Pelvaro/App/ModalPresenter.h"

namespace pelvaro {

DissolvePersonConfirmation::DissolvePersonConfirmation(SidebarModel& sidebar, FaceRecognition& recognition,
                                                       ModalPresenter& modals, QWidget* window)
    : QObject(window), sidebar_(sidebar), recognition_(recognition), modals_(modals), window_(window) {}

QString DissolvePersonConfirmation::title(const PersonSummary& person) {
  return QStringLiteral("„") + QString::fromStdString(person.name) + QStringLiteral("“ auflösen?");
}

QString DissolvePersonConfirmation::message(const PersonSummary& person) {
  const QString photos =
      person.count == 1 ? QStringLiteral("einem Foto") : QString::number(person.count) + QStringLiteral(" Fotos");
  return QStringLiteral("Der Name verschwindet von ") + photos +
         QStringLiteral(
             ". Die Gesichter landen wieder unter „Unbekannte Gesichter“ und lassen sich neu benennen. Die Fotos "
             "selbst bleiben.");
}

void DissolvePersonConfirmation::ask(qint64 personID) {
  std::optional<PersonSummary> person;
  for (const auto& listed : sidebar_.persons())
    if (listed.id == personID) person = listed;
  // Returns before anything has changed, so a question already open keeps its person and its text.
  if (!person) return;
  // The finished handler reads this member instead of a captured id. A box rewritten for another
  // person therefore dissolves the one named in its text.
  dissolving_ = person;
  if (dialog_) {
    dialog_->setWindowTitle(title(*person));
    dialog_->setText(title(*person));
    dialog_->setInformativeText(message(*person));
    return;
  }
  auto* box = new QMessageBox(QMessageBox::Warning, title(*person), title(*person), QMessageBox::NoButton, window_);
  box->setInformativeText(message(*person));
  auto* dissolve = box->addButton(QStringLiteral("Auflösen"), QMessageBox::DestructiveRole);
  // Return must never delete: the harmless answer is the default.
  auto* cancel = box->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  dialog_ = box;
  connect(box, &QDialog::finished, this, [this, box, dissolve] {
    if (dialog_ == box) dialog_ = nullptr;
    // Emptied before dissolvePerson is called, so that anything reacting to that call already sees
    // no person waiting.
    const auto asked = std::exchange(dissolving_, std::nullopt);
    if (asked && box->clickedButton() == dissolve) recognition_.dissolvePerson(asked->id);
  });
  modals_.present(box);
}

}  // namespace pelvaro
