/*
 * Keeps subfolders, loading flag and error message consistent across overlapping loads by
 * numbering them.
 */
#include "Pelvaro/App/Accounts/FolderListing.h"

#include "Pelvaro/Model/ErrorMessages.h"
#include "Platform/Cancellation.h"

namespace pelvaro {

std::optional<FolderListing::Folder> FolderListing::folder(int row) const {
  // The sign is tested before the cast, which would turn -1 into a huge index.
  if (row < 0 || static_cast<std::size_t>(row) >= folders_.size()) return std::nullopt;
  return folders_[static_cast<std::size_t>(row)];
}

std::uint64_t FolderListing::startLoad() {
  loading_ = true;
  error_.reset();
  // Counts before returning, so the first load is 1. The old folders stay until an answer replaces
  // them.
  return ++load_;
}

void FolderListing::listed(std::uint64_t load, std::vector<Folder> folders) {
  if (!isCurrent(load)) return;
  folders_ = std::move(folders);
  loading_ = false;
}

void FolderListing::failed(std::uint64_t load, std::exception_ptr error, SourceKind kind) {
  // A cancel is the picker going away or the model stopping: nothing to show.
  if (!isCurrent(load) || isCancellation(error)) return;
  folders_.clear();
  error_ = userMessage(error, kind);
  loading_ = false;
}

}  // namespace pelvaro
