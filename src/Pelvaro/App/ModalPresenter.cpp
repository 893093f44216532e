/*
 * Shows dialogs on one window one at a time: present() queues them, and the finished signal of the
 * open one schedules its deletion and opens the next.
 */
#include "Pelvaro/App/ModalPresenter.h"

#include <algorithm>

#include <QDialog>

namespace pelvaro {

ModalPresenter::ModalPresenter(QWidget* window) : QObject(window), window_(window) {}

void ModalPresenter::present(QDialog* dialog) {
  dialog->setParent(window_, dialog->windowFlags() | Qt::Dialog);
  dialog->setWindowModality(Qt::WindowModal);
  connect(dialog, &QDialog::finished, this, [this, dialog] {
    if (current_ != dialog) return;
    current_ = nullptr;
    dialog->deleteLater();
    showNext();
  });
  waiting_.emplace_back(dialog);
  if (!current_) showNext();
}

void ModalPresenter::withdraw(QDialog* dialog) {
  if (dialog == current_) {
    // Rejecting emits finished, whose handler clears current_ and moves on, so nothing more is
    // done here.
    dialog->reject();
    return;
  }
  auto found = std::find(waiting_.begin(), waiting_.end(), dialog);
  if (found == waiting_.end()) return;
  waiting_.erase(found);
  dialog->deleteLater();
}

void ModalPresenter::showNext() {
  // Null entries are passed over.
  while (!waiting_.empty() && !current_) {
    current_ = waiting_.front();
    waiting_.pop_front();
  }
  if (current_) current_->open();
}

}  // namespace pelvaro
