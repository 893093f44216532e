#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace pelvaro {

// Failure to remember a folder: it is not there or this user cannot read it.
class FolderBookmarkError : public std::runtime_error {
 public:
  explicit FolderBookmarkError(const std::filesystem::path& folder);
};

// A folder remembered across launches: its path with the device and inode it
// had. Resolving checks that the path still names a folder this user can read;
// a folder found there with another device or inode (re-created, or another
// volume mounted at the place) still resolves but is stale, so that the caller
// renews the bookmark and lists the folder from scratch.
class FolderBookmark {
 public:
  struct Resolution {
    std::filesystem::path folder;
    bool stale = false;
  };

  // Throws FolderBookmarkError when `folder` is no readable folder.
  static FolderBookmark create(const std::filesystem::path& folder);
  // Nothing when the bytes are not a bookmark written by data().
  static std::optional<FolderBookmark> fromData(std::span<const std::uint8_t> data);

  std::vector<std::uint8_t> data() const;
  // Nothing when the path no longer names a readable folder.
  std::optional<Resolution> resolve() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  FolderBookmark(std::filesystem::path path, std::uint64_t device, std::uint64_t inode)
      : path_(std::move(path)), device_(device), inode_(inode) {}

  std::filesystem::path path_;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
};

}  // namespace pelvaro
