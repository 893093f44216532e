#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "Pelvaro/Model/CloudSources.h"

namespace pelvaro {

// What a folder picker shows of the folder it stands in, whichever service it
// walks: the subfolders (a Dropbox folder's id is its path), whether they are
// being loaded, and why the last load failed. Each load gets a tag, and only
// the answer of the latest one changes the listing: a picker that left a
// folder never shows the answer for it.
class FolderListing {
 public:
  using Folder = CloudSources::Folder;

  const std::vector<Folder>& folders() const { return folders_; }
  bool isLoading() const { return loading_; }
  // The message of the last failed load.
  const std::optional<std::string>& error() const { return error_; }
  // The subfolder shown at `row`; nothing for a row outside the list.
  std::optional<Folder> folder(int row) const;

  // A new load of the folder shown: loading, without an error; from now on
  // the answers of earlier loads are stale. Returns the load's tag.
  std::uint64_t startLoad();
  bool isCurrent(std::uint64_t load) const { return load == load_; }
  // The answer of the current load; a stale answer changes nothing.
  void listed(std::uint64_t load, std::vector<Folder> folders);
  // A failure of the current load: no subfolders, and why in the words the
  // user reads for `kind`. A stale answer or a cancel changes nothing.
  void failed(std::uint64_t load, std::exception_ptr error, SourceKind kind);

 private:
  std::vector<Folder> folders_;
  bool loading_ = true;
  std::optional<std::string> error_;
  std::uint64_t load_ = 0;
};

}  // namespace pelvaro
