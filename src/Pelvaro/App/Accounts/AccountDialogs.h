#pragma once

#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include "Pelvaro/App/Accounts/CloudFolderPicker.h"
#include "Pelvaro/App/Accounts/DropboxFolderPicker.h"
#include "Pelvaro/Model/CloudSources.h"
#include "Pelvaro/Model/DropboxSource.h"

namespace pelvaro {

class ModalPresenter;
struct SignInPromptTexts;

// The sign-in prompts and folder pickers that the model addresses to one
// window (`AppWindow`): the Dropbox and cloud sign-in alerts and the two folder
// pickers, shown through the window's presenter while the window is shown and
// the request is addressed to it. A dialog that finishes clears its request
// when that is still addressed to this window; a request for the other window
// stays. A request for the other drive while the cloud picker is open brings a
// fresh picker.
class AccountDialogs final : public QObject {
  Q_OBJECT

 public:
  // `host` is the widget whose being shown decides whether dialogs show.
  AccountDialogs(DropboxSource& dropbox, CloudSources& cloudSources, AppWindow window, ModalPresenter& modals,
                 QWidget* host);

  QMessageBox* dropboxSignIn() const { return dropboxSignIn_; }
  QMessageBox* cloudSignIn() const { return cloudSignIn_; }
  CloudFolderPicker* cloudPicker() const { return cloudPicker_; }
  DropboxFolderPicker* dropboxPicker() const { return dropboxPicker_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The model is read again once control is back in the event loop, so that a
  // dialog that tells the model of a choice finishes before it is taken away.
  void scheduleRefresh();
  void refresh();
  void refreshDropboxSignIn();
  void refreshCloudSignIn();
  void refreshCloudPicker();
  void refreshDropboxPicker();
  // Shows `dialog` through the window's presenter, kept in `slot`; once it has
  // finished, `finished` runs unless the dialog was taken away meanwhile.
  template <class Dialog>
  void present(QPointer<Dialog>& slot, Dialog* dialog, std::function<void()> finished);
  // Returns the button that starts the sign-in.
  QAbstractButton* presentSignIn(QPointer<QMessageBox>& slot, const SignInPromptTexts& texts,
                                 void (AccountDialogs::*proceed)(), void (AccountDialogs::*clear)());
  void signInToDropbox();
  void signInToCloud();
  void clearDropboxSignIn();
  void clearCloudSignIn();
  void clearCloudPicker();
  void clearDropboxPicker();
  // Takes a dialog away without clearing its request.
  template <class Dialog>
  void withdraw(QPointer<Dialog>& slot);
  // The window went: its dialogs close as if cancelled.
  void dismissAll();
  bool shows() const;

  DropboxSource& dropbox_;
  CloudSources& cloudSources_;
  AppWindow window_;
  ModalPresenter& modals_;
  QWidget* host_;
  bool refreshPending_ = false;
  QPointer<QMessageBox> dropboxSignIn_;
  QPointer<QMessageBox> cloudSignIn_;
  // The drive of the cloud sign-in as last read.
  std::optional<SourceKind> cloudSignInKind_;
  QPointer<QAbstractButton> cloudProceed_;
  QPointer<CloudFolderPicker> cloudPicker_;
  QPointer<DropboxFolderPicker> dropboxPicker_;
};

}  // namespace pelvaro
