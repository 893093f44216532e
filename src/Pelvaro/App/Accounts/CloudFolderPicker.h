#pragma once

#include <QDialog>

#include "Pelvaro/Model/Library.h"

namespace pelvaro {

// The sheet in which the user chooses the one Google Drive or OneDrive folder
// whose photos, with all its subfolders, join the timeline. A new picker is
// made each time it opens; it closes itself (accepted after a choice,
// rejected by "Abbrechen" or Escape). Its host clears the model's request for
// its window when the dialog has finished.
class CloudFolderPicker final : public QDialog {
  Q_OBJECT

 public:
  CloudFolderPicker(Library& library, SourceKind kind, QWidget* parent = nullptr);

  SourceKind kind() const { return kind_; }

 private:
  Library& library_;
  SourceKind kind_;
};

}  // namespace pelvaro
