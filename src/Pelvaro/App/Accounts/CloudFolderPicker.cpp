#include "Pelvaro/App/Accounts/CloudFolderPicker.h"

#include <QPointer>

#include "Pelvaro/App/Accounts/FolderPickerContent.h"
#include "Pelvaro/App/Accounts/FolderPickerView.h"
#include "Pelvaro/App/QtText.h"
#include "Pelvaro/Model/ErrorMessages.h"
#include "Platform/Cancellation.h"

namespace pelvaro {

CloudFolderPicker::CloudFolderPicker(Library& library, SourceKind kind, QWidget* parent)
    : QDialog(parent), library_(library), kind_(kind) {
  view_ = new FolderPickerView(
      qtText(cloudPickerTitle(account().serviceName())),
      QStringLiteral("Pelvaro nimmt alle Fotos in diesem Ordner und seinen Unterordnern. Die ganze Ablage geht "
                     "auch; der erste Abgleich dauert dann länger."),
      this);
  connect(view_, &FolderPickerView::upRequested, this, &CloudFolderPicker::goUp);
  connect(view_, &FolderPickerView::folderOpened, this, &CloudFolderPicker::open);
  connect(view_, &FolderPickerView::chooseRequested, this, &CloudFolderPicker::choose);
  load();
}

CloudAccount& CloudFolderPicker::account() const { return library_.cloudSources().account(kind_); }

void CloudFolderPicker::load() {
  const auto load = ++load_;
  loading_ = true;
  error_.reset();
  refresh();
  if (!trail_.empty()) {
    listCurrent(load);
    return;
  }
  // The model cannot call off its answer, which may come after the sheet is gone.
  QPointer<CloudFolderPicker> self(this);
  library_.cloudSources().folder(kind_, "root",
                                 [self, load](std::optional<CloudSupport::Folder> root, std::exception_ptr error) {
                                   if (!self || self->load_ != load) return;
                                   if (error) return self->failed(error);
                                   self->trail_ = {root.value_or(cloudCurrentFolder(self->account().kind(), {}))};
                                   self->refresh();
                                   self->listCurrent(load);
                                 });
}

void CloudFolderPicker::listCurrent(std::uint64_t load) {
  QPointer<CloudFolderPicker> self(this);
  library_.cloudSources().subfolders(kind_, cloudCurrentFolder(account().kind(), trail_).id,
                                     [self, load](std::vector<CloudSupport::Folder> folders, std::exception_ptr error) {
                                       if (!self || self->load_ != load) return;
                                       if (error) return self->failed(error);
                                       self->folders_ = std::move(folders);
                                       self->loading_ = false;
                                       self->refresh();
                                     });
}

void CloudFolderPicker::failed(std::exception_ptr error) {
  if (isCancellation(error)) return;
  folders_.clear();
  error_ = userMessage(error, kind_);
  loading_ = false;
  refresh();
}

void CloudFolderPicker::open(int row) {
  if (row < 0 || static_cast<std::size_t>(row) >= folders_.size()) return;
  trail_.push_back(folders_[static_cast<std::size_t>(row)]);
  load();
}

void CloudFolderPicker::goUp() {
  // The root stays.
  if (trail_.size() < 2) return;
  trail_.pop_back();
  load();
}

void CloudFolderPicker::choose() {
  if (loading_ || error_) return;
  const auto accountKind = account().kind();
  library_.cloudSources().chooseFolder(kind_, cloudCurrentFolder(accountKind, trail_).id,
                                       cloudBreadcrumb(accountKind, trail_));
  accept();
}

void CloudFolderPicker::refresh() {
  const auto accountKind = account().kind();
  view_->setLocation(qtText(cloudBreadcrumb(accountKind, trail_)));
  view_->setCanGoUp(trail_.size() >= 2);
  view_->setChooseText(qtText(cloudChooseText(accountKind, trail_.size())));
  view_->showContent(loading_, error_, folderNames(folders_));
}

}  // namespace pelvaro
