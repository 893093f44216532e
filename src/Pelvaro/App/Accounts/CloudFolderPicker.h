#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>

#include "Connectors/CloudSupport.h"
#include "Pelvaro/Model/Library.h"

namespace pelvaro {

class FolderPickerView;

// The sheet in which the user chooses the one Google Drive or OneDrive folder
// whose photos, with all its subfolders, join the timeline. A new picker is
// made each time it opens; it closes itself (accepted after a choice,
// rejected by "Abbrechen" or Escape). Its host clears the model's request for
// its window when the dialog has finished.
//
// It walks down from the drive's root, one folder at a time. Only the load of
// the folder shown may change what the sheet shows: the answer of a load whose
// folder was left is dropped. Choosing waits until the folder shown has been
// listed, so a root that is still being looked up, or a folder that could not
// be read, is never bound by accident.
class CloudFolderPicker final : public QDialog {
  Q_OBJECT

 public:
  CloudFolderPicker(Library& library, SourceKind kind, QWidget* parent = nullptr);

  SourceKind kind() const { return kind_; }
  // From the root down to the folder shown; empty until the root is known.
  const std::vector<CloudSupport::Folder>& trail() const { return trail_; }
  // The subfolders of the folder shown.
  const std::vector<CloudSupport::Folder>& folders() const { return folders_; }
  bool isLoading() const { return loading_; }
  // The message of the last failed load.
  const std::optional<std::string>& error() const { return error_; }
  FolderPickerView* view() const { return view_; }

 private:
  CloudAccount& account() const;
  void load();
  void listCurrent(std::uint64_t load);
  void failed(std::exception_ptr error);
  void open(int row);
  void goUp();
  void choose();
  void refresh();

  Library& library_;
  SourceKind kind_;
  FolderPickerView* view_;
  std::vector<CloudSupport::Folder> trail_;
  std::vector<CloudSupport::Folder> folders_;
  bool loading_ = true;
  std::optional<std::string> error_;
  // Tags the running load; an answer carrying an older tag is stale.
  std::uint64_t load_ = 0;
};

}  // namespace pelvaro
