/*
 * Walks Dropbox with the path string as its only position: opening a folder replaces the path,
 * going up cuts off its last part. Each move ends in `load`, which shows the loading state at once
 * and asks the model for the subfolders. The answer is accepted only while the picker exists and
 * the load is current, and `refresh` then redraws the view from path and listing.
 */
#include "Pelvaro/App/Accounts/DropboxFolderPicker.h"

#include <utility>

#include <QPointer>

#include "Pelvaro/App/Accounts/FolderPickerContent.h"
#include "Pelvaro/App/Accounts/FolderPickerView.h"
#include "Pelvaro/App/QtText.h"

namespace pelvaro {

DropboxFolderPicker::DropboxFolderPicker(DropboxSource& dropbox, std::string startPath, QWidget* parent)
    : QDialog(parent),
      dropbox_(dropbox),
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
  const auto load = listing_.startLoad();
  refresh();
  // The model cannot call off its answer, which may come after the sheet is gone.
  QPointer<DropboxFolderPicker> self(this);
  dropbox_.subfolders(path_, [self, load](DropboxSource::Folders folders, std::exception_ptr error) {
    if (!self || !self->listing_.isCurrent(load)) return;
    if (error) {
      self->listing_.failed(load, error, SourceKind::dropbox);
    } else {
      std::vector<FolderListing::Folder> byPath;
      // The path goes into the `id` field, which `open` later takes as the new path.
      for (auto& folder : folders) byPath.push_back({std::move(folder.path), std::move(folder.name)});
      self->listing_.listed(load, std::move(byPath));
    }
    self->refresh();
  });
}

void DropboxFolderPicker::open(int row) {
  const auto folder = listing_.folder(row);
  if (!folder) return;
  path_ = folder->id;
  load();
}

void DropboxFolderPicker::goUp() {
  // The empty path is the whole Dropbox, so there is nothing above it.
  if (path_.empty()) return;
  path_ = dropboxParentPath(path_);
  load();
}

void DropboxFolderPicker::choose() {
  dropbox_.chooseFolder(path_);
  accept();
}

// `setCanChoose` is not called here: the path is known from the start, so there is always a folder
// to choose.
void DropboxFolderPicker::refresh() {
  view_->setLocation(qtText(dropboxPathText(path_)));
  view_->setCanGoUp(!path_.empty());
  view_->setChooseText(qtText(dropboxChooseText(path_)));
  view_->showContent(listing_.isLoading(), listing_.error(), folderNames(listing_.folders()));
}

}  // namespace pelvaro
