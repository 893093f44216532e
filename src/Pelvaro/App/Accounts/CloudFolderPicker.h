#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>

#include "Pelvaro/App/Accounts/FolderListing.h"
#include "Pelvaro/Model/CloudSources.h"

namespace pelvaro {

class FolderPickerView;

// The sheet in which the user chooses the one Google Drive or OneDrive folder
// whose photos, with all its subfolders, join the timeline. A new picker is
// made each time it opens; it closes itself (accepted after a choice,
// rejected by "Abbrechen" or Escape). Its host clears the model's request for
// its window when the dialog has finished.
//
// It walks down from the drive's root, one folder at a time, over a
// `FolderListing`. The folder shown can be chosen while its subfolders load
// and after a failed load; only while the root is looked up there is nothing
// to choose yet (after a failed lookup the whole drive, as "root", is bound).
class CloudFolderPicker final : public QDialog {
  Q_OBJECT

 public:
  CloudFolderPicker(CloudSources& cloudSources, SourceKind kind, QWidget* parent = nullptr);

  SourceKind kind() const { return kind_; }
  // From the root down to the folder shown; empty until the root is known.
  const std::vector<CloudSources::Folder>& trail() const { return trail_; }
  // The subfolders of the folder shown.
  const std::vector<CloudSources::Folder>& folders() const { return listing_.folders(); }
  bool isLoading() const { return listing_.isLoading(); }
  // The message of the last failed load.
  const std::optional<std::string>& error() const { return listing_.error(); }
  FolderPickerView* view() const { return view_; }

 private:
  CloudAccount& account() const;
  void load();
  void listCurrent(std::uint64_t load);
  void open(int row);
  void goUp();
  bool canChoose() const;
  void choose();
  void refresh();

  CloudSources& cloudSources_;
  SourceKind kind_;
  FolderPickerView* view_;
  std::vector<CloudSources::Folder> trail_;
  FolderListing listing_;
};

}  // namespace pelvaro
