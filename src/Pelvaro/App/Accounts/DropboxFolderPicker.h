#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>

#include "Pelvaro/App/Accounts/FolderListing.h"
#include "Pelvaro/Model/DropboxSource.h"

namespace pelvaro {

class FolderPickerView;

// The sheet in which the user walks through the folders of the signed-in
// Dropbox and chooses the one whose photos go into the timeline, or all of it.
// Made anew each time it opens, at `startPath` ("" is the whole Dropbox); it
// closes itself (accepted after a choice, rejected by "Abbrechen" or Escape).
// Its host clears the model's request for its window when the dialog has finished.
// What it shows of the folder it stands in is a `FolderListing`.
class DropboxFolderPicker final : public QDialog {
  Q_OBJECT

 public:
  DropboxFolderPicker(DropboxSource& dropbox, std::string startPath, QWidget* parent = nullptr);

  const std::string& path() const { return path_; }
  // The subfolders of the folder shown, each by its path.
  const std::vector<CloudSources::Folder>& folders() const { return listing_.folders(); }
  bool isLoading() const { return listing_.isLoading(); }
  // The message of the last failed load.
  const std::optional<std::string>& error() const { return listing_.error(); }
  FolderPickerView* view() const { return view_; }

 private:
  void load();
  void open(int row);
  void goUp();
  void choose();
  void refresh();

  DropboxSource& dropbox_;
  std::string path_;
  FolderPickerView* view_;
  FolderListing listing_;
};

}  // namespace pelvaro
