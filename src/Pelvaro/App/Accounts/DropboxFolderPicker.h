#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include <QDialog>

#include "Pelvaro/Model/Library.h"

namespace pelvaro {

class FolderPickerView;

// The sheet in which the user walks through the folders of the signed-in
// Dropbox and chooses the one whose photos go into the timeline, or all of it.
// Made anew each time it opens, at `startPath` ("" is the whole Dropbox); it
// closes itself (accepted after a choice, rejected by "Abbrechen" or Escape).
// Its host clears the model's request for its window when the dialog has finished.
//
// Only the load of the folder shown may change what the sheet shows: the
// answer of a load whose folder was left is dropped. Choosing waits until the
// folder shown has been listed, so a folder that could not be read is never
// bound by accident.
class DropboxFolderPicker final : public QDialog {
  Q_OBJECT

 public:
  DropboxFolderPicker(Library& library, std::string startPath, QWidget* parent = nullptr);

  const std::string& path() const { return path_; }
  // The subfolders of the folder shown.
  const DropboxSource::Folders& folders() const { return folders_; }
  bool isLoading() const { return loading_; }
  // The message of the last failed load.
  const std::optional<std::string>& error() const { return error_; }
  FolderPickerView* view() const { return view_; }

 private:
  void load();
  void open(int row);
  void goUp();
  void choose();
  void refresh();

  Library& library_;
  std::string path_;
  FolderPickerView* view_;
  DropboxSource::Folders folders_;
  bool loading_ = true;
  std::optional<std::string> error_;
  // Tags the running load; an answer carrying an older tag is stale.
  std::uint64_t load_ = 0;
};

}  // namespace pelvaro
