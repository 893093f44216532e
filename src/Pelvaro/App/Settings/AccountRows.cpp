/*
 * Draws the account rows of the sources tab and sends their button clicks to the model. A model
 * change reaches redraw through the row's bridges; redraw asks content for the wanted state,
 * compares it with the last one drawn and rebuilds the controls if they differ. A click runs
 * perform, which calls the model and leaves the drawing to the change that follows.
 */
#include "Pelvaro/App/Settings/AccountRows.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Pelvaro/App/ModelBridges.h"
#include "Pelvaro/App/Settings/SettingsForm.h"

namespace pelvaro {

AccountSourceRow::AccountSourceRow(Library& library, QWidget* parent)
    : QWidget(parent), library_(library), row_(new SourceRow(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(row_);
}

std::vector<QPushButton*> AccountSourceRow::buttons() const {
  std::vector<QPushButton*> buttons;
  // Reads the buttons back from the layout, which gives their order and leaves out the spinner. An
  // item without a widget yields null, which the cast passes on.
  for (int i = 0; i < row_->controls()->count(); ++i) {
    if (auto* button = qobject_cast<QPushButton*>(row_->controls()->itemAt(i)->widget())) buttons.push_back(button);
  }
  return buttons;
}

QProgressBar* AccountSourceRow::spinner() const {
  for (int i = 0; i < row_->controls()->count(); ++i) {
    if (auto* spinner = qobject_cast<QProgressBar*>(row_->controls()->itemAt(i)->widget())) return spinner;
  }
  return nullptr;
}

void AccountSourceRow::redraw() {
  auto content = this->content();
  // The first call always draws, since drawn_ is still empty. Later an equal state leaves the
  // existing buttons in place.
  if (content == drawn_) return;
  row_->setTitle(QString::fromStdString(content.title));
  row_->setStatus(QString::fromStdString(content.status));
  // A button may be going from its own click: clearing deletes it once that returns.
  row_->clearControls();
  if (content.spinner) {
    auto* spinner = new QProgressBar(row_);
    // A range from 0 to 0 makes the bar a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(16, 16);
    row_->controls()->addWidget(spinner);
  }
  for (const auto& entry : content.buttons) {
    auto* button = new QPushButton(QString::fromStdString(entry.text), row_);
    button->setToolTip(QString::fromStdString(entry.helpText));
    // The action is captured by value, since entry refers into content, which is moved away below.
    connect(button, &QPushButton::clicked, this, [this, action = entry.action] { perform(action); });
    row_->controls()->addWidget(button);
  }
  drawn_ = std::move(content);
}

DropboxRow::DropboxRow(Library& library, QWidget* parent) : AccountSourceRow(library, parent) {
  // The bridges are children of the row and remove their observers when it is destroyed, so the
  // models have to outlive the row.
  auto* dropbox = new ModelBridge(library.dropbox(), this);
  auto* account = new ModelBridge(library.dropbox().account(), this);
  dropbox->on({DropboxSource::Property::folder, DropboxSource::Property::folderMissing}, this, &DropboxRow::redraw);
  account->on({SignInAccount::Property::state, SignInAccount::Property::accountName}, this, &DropboxRow::redraw);
  // The first drawing happens here because the base constructor cannot reach this class's content;
  // shown() needs it, as it reads drawn_ unchecked.
  redraw();
}

AccountRow DropboxRow::content() const {
  const auto& dropbox = library_.dropbox();
  return dropboxRow(dropbox.account().state(), dropbox.account().accountName(), dropbox.folder(),
                    dropbox.folderMissing());
}

void DropboxRow::perform(AccountAction action) {
  auto& dropbox = library_.dropbox();
  switch (action) {
    case AccountAction::connect:
      dropbox.showSignIn(AppWindow::settings);
      break;
    case AccountAction::cancelSignIn:
      dropbox.account().cancelSignIn();
      break;
    case AccountAction::chooseFolder:
      dropbox.showFolderPicker(AppWindow::settings);
      break;
    case AccountAction::disconnect:
      dropbox.disconnect();
      break;
  }
}

CloudSourceRow::CloudSourceRow(Library& library, SourceKind kind, QWidget* parent)
    : AccountSourceRow(library, parent), kind_(kind) {
  auto* sources = new ModelBridge(library.cloudSources(), this);
  auto* account = new ModelBridge(library.cloudSources().account(kind), this);
  // A change of the sources arrives here for whichever kind it concerns; redraw's comparison drops
  // those that leave this row the same.
  sources->on(CloudSources::Property::sources, this, &CloudSourceRow::redraw);
  account->on({SignInAccount::Property::state, SignInAccount::Property::accountName}, this, &CloudSourceRow::redraw);
  redraw();
}

AccountRow CloudSourceRow::content() const {
  const auto& cloud = library_.cloudSources();
  const auto& account = cloud.account(kind_);
  const auto found = cloud.sources().find(kind_);
  // A kind without an entry goes in as nullopt, otherwise a copy of its entry does.
  return cloudSourceRow(account.state(), account.serviceName(), account.providerName(), account.accountName(),
                        found == cloud.sources().end() ? std::nullopt : std::optional(found->second));
}

void CloudSourceRow::perform(AccountAction action) {
  auto& cloud = library_.cloudSources();
  switch (action) {
    case AccountAction::connect:
      cloud.connect(kind_, AppWindow::settings);
      break;
    case AccountAction::cancelSignIn:
      cloud.account(kind_).cancelSignIn();
      break;
    case AccountAction::chooseFolder:
      cloud.showFolderPicker(kind_, AppWindow::settings);
      break;
    case AccountAction::disconnect:
      cloud.disconnect(kind_);
      break;
  }
}

}  // namespace pelvaro
