#include "Pelvaro/App/Accounts/DropboxFolderPicker.h"

#include <utility>

#include <QPointer>

#include "Pelvaro/App/Accounts/FolderPickerContent.h"
#include "Pelvaro/App/Accounts/FolderPickerView.h"
#include "Pelvaro/App/QtText.h"
#include "Pelvaro/Model/ErrorMessages.h"
#include "Platform/Cancellation.h"

namespace pelvaro {

DropboxFolderPicker::DropboxFolderPicker(Library& library, std::string startPath, QWidget* parent)
    : QDialog(parent),
      library_(library),
      path_(std::move(startPath)),
      view_(new FolderPickerView(
          QStringLiteral("Welcher Dropbox-Ordner soll in die Zeitleiste?"),
          QStringLiteral("Pelvaro nimmt alle Fotos in diesem Ordner und seinen Unterordnern, etwa „Kamera-Uploads“."),
          this)) {
  connect(view_, &FolderPickerView::upRequested, this, &DropboxFolderPicker::goUp);
  connect(view_, &FolderPickerView::folderOpened, this, &DropboxFolderPicker::open);
  connect(view_, &FolderPickerView::chooseRequested, this, &DropboxFolderPicker::choose);
  load();
}

void DropboxFolderPicker::load() {
  const auto load = ++load_;
  loading_ = true;
  error_.reset();
  refresh();
  // The model cannot call off its answer, which may come after the sheet is gone.
  QPointer<DropboxFolderPicker> self(this);
  library_.dropbox().subfolders(path_, [self, load](DropboxSource::Folders folders, std::exception_ptr error) {
    if (!self || self->load_ != load) return;
    if (error && isCancellation(error)) return;
    self->folders_.clear();
    if (error)
      self->error_ = userMessage(error, SourceKind::dropbox);
    else
      self->folders_ = std::move(folders);
    self->loading_ = false;
    self->refresh();
  });
}

void DropboxFolderPicker::open(int row) {
  if (row < 0 || static_cast<std::size_t>(row) >= folders_.size()) return;
  path_ = folders_[static_cast<std::size_t>(row)].path;
  load();
}

void DropboxFolderPicker::goUp() {
  if (path_.empty()) return;
  path_ = dropboxParentPath(path_);
  load();
}

void DropboxFolderPicker::choose() {
  if (loading_ || error_) return;
  library_.dropbox().chooseFolder(path_);
  accept();
}

void DropboxFolderPicker::refresh() {
  view_->setLocation(qtText(dropboxPathText(path_)));
  view_->setCanGoUp(!path_.empty());
  view_->setChooseText(qtText(dropboxChooseText(path_)));
  view_->showContent(loading_, error_, folderNames(folders_));
}

}  // namespace pelvaro
