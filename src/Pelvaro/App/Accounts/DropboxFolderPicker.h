#pragma once

#include <string>

#include <QDialog>

#include "Pelvaro/Model/Library.h"

namespace pelvaro {

// The sheet in which the user walks through the folders of the signed-in
// Dropbox and chooses the one whose photos go into the timeline, or all of it.
// Made anew each time it opens, at `startPath` ("" is the whole Dropbox); it
// closes itself (accepted after a choice, rejected by "Abbrechen" or Escape).
// Its host clears the model's request for its window when the dialog has finished.
class DropboxFolderPicker final : public QDialog {
  Q_OBJECT

 public:
  DropboxFolderPicker(Library& library, std::string startPath, QWidget* parent = nullptr);

  const std::string& path() const { return path_; }

 private:
  Library& library_;
  std::string path_;
};

}  // namespace pelvaro
