/*
 * Keeps two sign-in prompts and two folder pickers in line with requests held in the library's
 * models. A model change or the showing of the host queues a refresh, which compares the requests
 * with the open dialogs and presents, updates or withdraws them. A dialog that finishes while
 * still in its slot clears its request; one withdrawn beforehand leaves it standing. Requests name
 * a window, and only those for this window are shown or closed here.
 */
#include "Pelvaro/App/Accounts/AccountDialogs.h"

#include <functional>

#include <QEvent>
#include <QMessageBox>
#include <QPushButton>

#include "Pelvaro/App/Accounts/CloudFolderPicker.h"
#include "Pelvaro/App/Accounts/DropboxFolderPicker.h"
#include "Pelvaro/App/Accounts/SignInPromptTexts.h"
#include "Pelvaro/App/ModalPresenter.h"
#include "Pelvaro/App/ModelBridges.h"

namespace pelvaro {

namespace {

// Serves new and open boxes alike. The button text is not covered, so callers set it themselves.
void showTexts(QMessageBox& box, const SignInPromptTexts& texts) {
  const auto title = QString::fromStdString(texts.title);
  box.setWindowTitle(title);
  box.setText(title);
  box.setInformativeText(QString::fromStdString(texts.message));
}

}  // namespace

AccountDialogs::AccountDialogs(Library& library, AppWindow window, ModalPresenter& modals, QWidget* host)
    : QObject(host), library_(library), window_(window), modals_(modals), host_(host) {
  auto* dropbox = new ModelBridge(library.dropbox(), this);
  auto* cloud = new ModelBridge(library.cloudSources(), this);
  dropbox->on({DropboxSource::Property::signInPrompt, DropboxSource::Property::folderPicker}, this,
              &AccountDialogs::scheduleRefresh);
  cloud->on({CloudSources::Property::signInPrompt, CloudSources::Property::folderPicker}, this,
            &AccountDialogs::scheduleRefresh);
  // The sign-in titles follow the accounts' states.
  for (auto* account : signInAccounts(library))
    (new ModelBridge(*account, this))->on(SignInAccount::Property::state, this, &AccountDialogs::scheduleRefresh);
  // The host's visibility is no model property, so its show and hide events have to be watched
  // separately.
  host->installEventFilter(this);
  // Picks up requests that were made before this object existed.
  refresh();
}

bool AccountDialogs::eventFilter(QObject* watched, QEvent* event) {
  if (watched == host_) {
    if (event->type() == QEvent::Show) scheduleRefresh();
    // Hiding also drops the requests of the open dialogs, so they do not come back when the host
    // is shown again.
    if (event->type() == QEvent::Hide) dismissAll();
  }
  return QObject::eventFilter(watched, event);
}

bool AccountDialogs::shows() const { return host_->isVisible(); }

void AccountDialogs::scheduleRefresh() {
  // Several changes before the event loop runs again lead to a single refresh. Queuing also keeps
  // dialogs from being opened in the middle of a model's notification.
  if (refreshPending_) return;
  refreshPending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Reset before refreshing, so that a change caused by the refresh itself can queue another
        // one.
        refreshPending_ = false;
        refresh();
      },
      Qt::QueuedConnection);
}

void AccountDialogs::refresh() {
  // The order in which they queue up when several are asked for at once.
  refreshDropboxSignIn();
  refreshCloudSignIn();
  refreshCloudPicker();
  refreshDropboxPicker();
}

template <class Dialog>
void AccountDialogs::withdraw(QPointer<Dialog>& slot) {
  // Its finished handler no longer finds it in the slot, so the request stays.
  auto* dialog = slot.data();
  // Emptied before the withdrawal, in case that emits finished at once.
  slot = nullptr;
  if (dialog) modals_.withdraw(dialog);
}

template <class Dialog>
void AccountDialogs::present(QPointer<Dialog>& slot, Dialog* dialog, std::function<void()> finished) {
  slot = dialog;
  // Connected before presenting so that no finish is missed. The slot is captured by reference and
  // must therefore be a member of this object, which is also the connection's context: the handler
  // is gone once the object is.
  connect(dialog, &QDialog::finished, this, [this, dialog, &slot, finished = std::move(finished)] {
    // A dialog taken away (`withdraw`) is no longer in its slot and clears nothing.
    if (slot != dialog) return;
    // Emptied before the callback, so code run from there already sees the place as free.
    slot = nullptr;
    finished();
  });
  modals_.present(dialog);
}

QAbstractButton* AccountDialogs::presentSignIn(QPointer<QMessageBox>& slot, const SignInPromptTexts& texts,
                                               void (AccountDialogs::*proceed)(), void (AccountDialogs::*clear)()) {
  auto* box = new QMessageBox(QMessageBox::Information, QString(), QString(), QMessageBox::NoButton, host_);
  showTexts(*box, texts);
  auto* proceedButton = box->addButton(QString::fromStdString(texts.continueText), QMessageBox::AcceptRole);
  box->setDefaultButton(proceedButton);
  // Escape and closing the box count as this button, and so lead to the clearing without a
  // sign-in.
  box->setEscapeButton(box->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole));
  present(slot, box, [this, box, proceedButton, proceed, clear] {
    // Sign-in starts before the prompt is cleared because signInToCloud needs cloudSignInKind_,
    // which a refresh resets once the prompt is gone. The prompt is cleared on either answer.
    if (box->clickedButton() == proceedButton) (this->*proceed)();
    (this->*clear)();
  });
  return proceedButton;
}

void AccountDialogs::refreshDropboxSignIn() {
  auto& dropbox = library_.dropbox();
  if (!shows() || dropbox.signInPrompt() != window_) {
    // Does nothing when no box is open, so this path may run on every refresh.
    withdraw(dropboxSignIn_);
    return;
  }
  // The title goes by the account's state alone.
  const auto texts = dropboxSignInTexts(dropbox.account().state());
  if (dropboxSignIn_)
    showTexts(*dropboxSignIn_, texts);
  else
    presentSignIn(dropboxSignIn_, texts, &AccountDialogs::signInToDropbox, &AccountDialogs::clearDropboxSignIn);
}

void AccountDialogs::refreshCloudSignIn() {
  auto& cloud = library_.cloudSources();
  const auto& prompt = cloud.signInPrompt();
  if (!shows() || !prompt || prompt->window != window_) {
    withdraw(cloudSignIn_);
    cloudSignInKind_.reset();
    return;
  }
  // Remembered for the button handler, which runs later and takes no arguments.
  cloudSignInKind_ = prompt->kind;
  const auto& account = cloud.account(prompt->kind);
  const auto texts = cloudSignInTexts(account.state(), account.serviceName(), account.providerName());
  // An open box is rewritten, not replaced, even when the prompt has moved to another kind. The
  // button text is then set as well, and the kind stored above makes the button act on the new
  // account.
  if (cloudSignIn_) {
    showTexts(*cloudSignIn_, texts);
    if (cloudProceed_) cloudProceed_->setText(QString::fromStdString(texts.continueText));
  } else {
    cloudProceed_ =
        presentSignIn(cloudSignIn_, texts, &AccountDialogs::signInToCloud, &AccountDialogs::clearCloudSignIn);
  }
}

void AccountDialogs::refreshCloudPicker() {
  const auto& request = library_.cloudSources().folderPicker();
  const bool wanted = shows() && request && request->window == window_;
  // Another drive asked for: a fresh picker.
  if (cloudPicker_ && (!wanted || cloudPicker_->kind() != request->kind)) withdraw(cloudPicker_);
  // After a change of kind the slot was just emptied, so a new picker follows below; a picker of
  // the right kind is left as it is.
  if (!wanted || cloudPicker_) return;
  present(cloudPicker_, new CloudFolderPicker(library_, request->kind, host_), [this] { clearCloudPicker(); });
}

void AccountDialogs::refreshDropboxPicker() {
  auto& dropbox = library_.dropbox();
  if (!shows() || dropbox.folderPicker() != window_) {
    withdraw(dropboxPicker_);
    return;
  }
  if (dropboxPicker_) return;
  // The current folder is read once, at creation; later refreshes leave an open picker alone.
  present(dropboxPicker_, new DropboxFolderPicker(library_, dropbox.folder().value_or(""), host_),
          [this] { clearDropboxPicker(); });
}

void AccountDialogs::signInToDropbox() { library_.dropbox().signIn(window_); }

void AccountDialogs::signInToCloud() {
  if (cloudSignInKind_) library_.cloudSources().signIn(*cloudSignInKind_, window_);
}

void AccountDialogs::clearDropboxSignIn() {
  // The request may have passed to another window while the dialog was open, and must then not be
  // closed from here. The other clear methods check the same.
  if (library_.dropbox().signInPrompt() == window_) library_.dropbox().closeSignIn();
}

void AccountDialogs::clearCloudSignIn() {
  const auto& prompt = library_.cloudSources().signInPrompt();
  if (prompt && prompt->window == window_) library_.cloudSources().closeSignIn();
}

void AccountDialogs::clearCloudPicker() {
  const auto& request = library_.cloudSources().folderPicker();
  if (request && request->window == window_) library_.cloudSources().closeFolderPicker();
}

void AccountDialogs::clearDropboxPicker() {
  if (library_.dropbox().folderPicker() == window_) library_.dropbox().closeFolderPicker();
}

void AccountDialogs::dismissAll() {
  // Noted first because withdraw empties the slots. Only requests whose dialog was open are
  // cleared; one not yet presented stays and can appear at the next show.
  const bool dropboxSignIn = dropboxSignIn_, cloudSignIn = cloudSignIn_, cloudPicker = cloudPicker_,
             dropboxPicker = dropboxPicker_;
  withdraw(dropboxSignIn_);
  withdraw(cloudSignIn_);
  withdraw(cloudPicker_);
  withdraw(dropboxPicker_);
  if (dropboxSignIn) clearDropboxSignIn();
  if (cloudSignIn) clearCloudSignIn();
  if (cloudPicker) clearCloudPicker();
  if (dropboxPicker) clearDropboxPicker();
}

}  // namespace pelvaro
