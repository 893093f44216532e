#pragma once

#include <deque>

#include <QDialog>
#include <QObject>
#include <QPointer>

class QWidget;

namespace pelvaro {

// Shows a window's dialogs window-modally, one at a time: a dialog presented
// while another is open waits until that one has closed. The presenter owns the
// dialogs and deletes each after it closed.
class ModalPresenter final : public QObject {
  Q_OBJECT

 public:
  explicit ModalPresenter(QWidget* window);

  void present(QDialog* dialog);
  // Takes a dialog away: a waiting one never shows, a shown one is rejected.
  void withdraw(QDialog* dialog);

  QDialog* current() const { return current_; }

 private:
  void showNext();

  QWidget* window_;
  QPointer<QDialog> current_;
  std::deque<QPointer<QDialog>> waiting_;
};

}  // namespace pelvaro
