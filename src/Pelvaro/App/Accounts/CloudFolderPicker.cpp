/*
 * Walks a cloud drive from its root downwards, keeping the way as a trail of folders whose last
 * entry is the one shown. The constructor, `open` and `goUp` each end in `load`, which looks up
 * the root while the trail is empty and then has `listCurrent` ask for the subfolders. The answers
 * come through callbacks that first check that the picker still exists and that their load is
 * still the current one. Whatever changed, `refresh` then hands the full state to the view.
 */
#include "Pelvaro/App/Accounts/CloudFolderPicker.h"

#include <QPointer>

#include "Pelvaro/App/Accounts/FolderPickerContent.h"
#include "Pelvaro/App/Accounts/FolderPickerView.h"
#include "Pelvaro/App/QtText.h"

namespace pelvaro {

CloudFolderPicker::CloudFolderPicker(CloudSources& cloudSources, SourceKind kind, QWidget* parent)
    : QDialog(parent), cloudSources_(cloudSources), kind_(kind) {
  view_ = new FolderPickerView(
      qtText(cloudPickerTitle(account().serviceName())),
      QStringLiteral("Pelvaro nimmt alle Fotos in diesem Ordner und seinen Unterordnern. Die ganze Ablage geht "
                     "auch; der erste Abgleich dauert dann länger."),
      this);
  connect(view_, &FolderPickerView::upRequested, this, &CloudFolderPicker::goUp);
  connect(view_, &FolderPickerView::folderOpened, this, &CloudFolderPicker::open);
  connect(view_, &FolderPickerView::chooseRequested, this, &CloudFolderPicker::choose);
  // Comes last because `load` refreshes at once and so needs `view_`.
  load();
}

CloudAccount& CloudFolderPicker::account() const { return cloudSources_.account(kind_); }

void CloudFolderPicker::load() {
  const auto load = listing_.startLoad();
  refresh();
  if (!trail_.empty()) {
    listCurrent(load);
    return;
  }
  // The model cannot call off its answer, which may come after the sheet is gone.
  QPointer<CloudFolderPicker> self(this);
  cloudSources_.folder(kind_, "root", [self, load](std::optional<CloudSources::Folder> root, std::exception_ptr error) {
    // `self` is tested first, since the listing can only be asked while the picker exists.
    if (!self || !self->listing_.isCurrent(load)) return;
    if (error) {
      self->listing_.failed(load, error, self->kind_);
      self->refresh();
      return;
    }
    // An answer without a root falls back to the id "root", so the trail is never empty after a
    // lookup without an error.
    self->trail_ = {root.value_or(cloudCurrentFolder(self->account().kind(), {}))};
    self->refresh();
    // The tag is passed on: lookup and listing count as one load, so the indicator stays until the
    // subfolders arrive.
    self->listCurrent(load);
  });
}

void CloudFolderPicker::listCurrent(std::uint64_t load) {
  QPointer<CloudFolderPicker> self(this);
  cloudSources_.subfolders(kind_, cloudCurrentFolder(account().kind(), trail_).id,
                           [self, load](std::vector<CloudSources::Folder> folders, std::exception_ptr error) {
                             if (!self || !self->listing_.isCurrent(load)) return;
                             if (error)
                               self->listing_.failed(load, error, self->kind_);
                             else
                               self->listing_.listed(load, std::move(folders));
                             self->refresh();
                           });
}

void CloudFolderPicker::open(int row) {
  const auto folder = listing_.folder(row);
  if (!folder) return;
  trail_.push_back(*folder);
  load();
}

void CloudFolderPicker::goUp() {
  // The root stays.
  if (trail_.size() < 2) return;
  // A trail of root, Fotos, 2024 becomes root, Fotos, whose subfolders are then asked for again.
  trail_.pop_back();
  load();
}

bool CloudFolderPicker::canChoose() const { return !(listing_.isLoading() && trail_.empty()); }

void CloudFolderPicker::choose() {
  if (!canChoose()) return;
  const auto accountKind = account().kind();
  cloudSources_.chooseFolder(kind_, cloudCurrentFolder(accountKind, trail_).id, cloudBreadcrumb(accountKind, trail_));
  accept();
}

void CloudFolderPicker::refresh() {
  const auto accountKind = account().kind();
  view_->setLocation(qtText(cloudBreadcrumb(accountKind, trail_)));
  view_->setCanGoUp(trail_.size() >= 2);
  view_->setChooseText(qtText(cloudChooseText(accountKind, trail_.size())));
  view_->setCanChoose(canChoose());
  view_->showContent(listing_.isLoading(), listing_.error(), folderNames(listing_.folders()));
}

}  // namespace pelvaro
