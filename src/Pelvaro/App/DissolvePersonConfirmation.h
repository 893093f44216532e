#pragma once

#include <optional>

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include "Pelvaro/Model/FaceRecognition.h"
#include "Pelvaro/Model/SidebarModel.h"

class QWidget;

namespace pelvaro {

class ModalPresenter;

// The question before a person is dissolved, shown while a person waits for it
// (the sidebar's "Person auflösen …"). "Auflösen" dissolves the person; any
// other way of closing leaves it as it is.
class DissolvePersonConfirmation final : public QObject {
  Q_OBJECT

 public:
  DissolvePersonConfirmation(SidebarModel& sidebar, FaceRecognition& recognition, ModalPresenter& modals,
                             QWidget* window);

  // Asks about the listed person; a question shown already is about it instead.
  // A person no longer listed is not asked about.
  void ask(qint64 personID);

  const std::optional<PersonSummary>& dissolving() const { return dissolving_; }
  QMessageBox* dialog() const { return dialog_.data(); }

  static QString title(const PersonSummary& person);
  // "Der Name verschwindet von einem Foto. …" or "… von 12 Fotos. …".
  static QString message(const PersonSummary& person);

 private:
  SidebarModel& sidebar_;
  FaceRecognition& recognition_;
  ModalPresenter& modals_;
  QWidget* window_;
  std::optional<PersonSummary> dissolving_;
  QPointer<QMessageBox> dialog_;
};

}  // namespace pelvaro
