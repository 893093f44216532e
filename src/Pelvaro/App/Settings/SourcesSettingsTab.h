#pragma once

#include <vector>

#include <QScrollArea>

#include "Pelvaro/Model/SourceModels.h"

class QPushButton;
class QVBoxLayout;

namespace pelvaro {

class AccountDialogs;
class CloudSourceRow;
class DropboxRow;
class ModalPresenter;
class SettingsSection;
class SourceRow;

// The settings window's fixed width.
inline constexpr int kSettingsWindowWidth = 460;

// The tab "Quellen" of the settings window: the photo library, Dropbox, Google
// Drive, OneDrive and the folders on this computer and on network shares, each
// with its state and buttons. It keeps no state: it draws what the model says
// and calls the model; the model's alerts tell of failures. The sign-in
// prompts and folder pickers that the model addresses to the settings window
// show here. Sections of further kinds of sources go between the photo
// library and the folders (`insertSourceSection`).
class SourcesSettingsTab final : public QScrollArea {
  Q_OBJECT

 public:
  explicit SourcesSettingsTab(SourceModels sources, QWidget* parent = nullptr);

  // Places a section after the photo library's and the ones inserted before it.
  void insertSourceSection(SettingsSection* section);

  SourceRow* photoLibraryRow() const { return photoRow_; }
  // Shown only where the system has a photo library (or one is connected).
  SettingsSection* photoLibrarySection() const { return photos_; }
  // In the order of the model's folders.
  std::vector<SourceRow*> folderRows() const { return folderRows_; }
  QPushButton* addFolderButton() const { return addFolder_; }
  SettingsSection* folderSection() const { return folders_; }
  DropboxRow* dropboxRow() const { return dropboxRow_; }
  // Google Drive, then OneDrive.
  std::vector<CloudSourceRow*> cloudRows() const { return cloudRows_; }
  ModalPresenter* modals() const { return modals_; }
  AccountDialogs* accountDialogs() const { return accountDialogs_; }

  // The height of the whole form, up to what fits on the screen.
  QSize sizeHint() const override;

 Q_SIGNALS:
  // Rows came or went: the window may take another height.
  void contentChanged();

 private:
  void refreshPhotoLibrary();
  void refreshFolders();

  SourceModels sources_;
  QVBoxLayout* form_;
  SettingsSection* photos_;
  SourceRow* photoRow_;
  SettingsSection* folders_;
  std::vector<SourceRow*> folderRows_;
  QPushButton* addFolder_;
  DropboxRow* dropboxRow_;
  std::vector<CloudSourceRow*> cloudRows_;
  ModalPresenter* modals_;
  AccountDialogs* accountDialogs_;
};

}  // namespace pelvaro
