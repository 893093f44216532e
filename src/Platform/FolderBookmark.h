#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/MountInfo.h"

namespace pelvaro {

// Failure to remember a folder: it is not there or this user cannot read it.
class FolderBookmarkError : public std::runtime_error {
 public:
  explicit FolderBookmarkError(const std::filesystem::path& folder);
};

// A folder remembered across launches: its path with the device and inode it
// had, and where the volume holding it was mounted. Resolving checks that the
// path still names a folder this user can read. A folder whose volume is no
// longer mounted (the empty mount folder of an unmounted share) does not
// resolve: listing it would delete every photo of the source. A folder found
// there with another device or inode (re-created, or the share mounted again)
// still resolves but is stale, so that the caller renews the bookmark and lists
// the folder from scratch.
class FolderBookmark {
 public:
  struct Resolution {
    std::filesystem::path folder;
    // The bookmark should be renewed: another folder stands at the path, or
    // the bookmark is of the first form, which did not know the mount.
    bool stale = false;
  };

  // Throws FolderBookmarkError when `folder` is no readable folder. `mounts`
  // is the mount table to judge by (the process's own by default).
  static FolderBookmark create(const std::filesystem::path& folder);
  static FolderBookmark create(const std::filesystem::path& folder, const std::vector<MountEntry>& mounts);
  // Nothing when the bytes are not a bookmark written by data(), in this form
  // or the first one.
  static std::optional<FolderBookmark> fromData(std::span<const std::uint8_t> data);

  std::vector<std::uint8_t> data() const;
  // Nothing when the path no longer names a readable folder on the volume it
  // was found on.
  std::optional<Resolution> resolve() const;
  std::optional<Resolution> resolve(const std::vector<MountEntry>& mounts) const;

  // Whether the folder at the path is the mount folder its volume left behind
  // when it was unmounted; false when nothing is there.
  bool isLeftBehind(const std::vector<MountEntry>& mounts) const;

  const std::filesystem::path& path() const { return path_; }
  // Where the folder's volume was mounted; nothing for a bookmark of the first
  // form or when the mount table could not be read.
  const std::optional<std::string>& mountPoint() const { return mountPoint_; }

 private:
  FolderBookmark(std::filesystem::path path, std::uint64_t device, std::uint64_t inode,
                 std::optional<std::string> mountPoint, bool firstForm)
      : path_(std::move(path)),
        device_(device),
        inode_(inode),
        mountPoint_(std::move(mountPoint)),
        firstForm_(firstForm) {}

  std::filesystem::path path_;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  std::optional<std::string> mountPoint_;
  bool firstForm_ = false;
};

}  // namespace pelvaro
