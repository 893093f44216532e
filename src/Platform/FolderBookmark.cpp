#include "Platform/FolderBookmark.h"

#include <charconv>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace pelvaro {

namespace {

// The first form lacks the mount point; it is still read, and renewed once found.
constexpr std::string_view kFirstHeader = "pelvaro-folder-bookmark 1\n";
constexpr std::string_view kHeader = "pelvaro-folder-bookmark 2\n";

struct Identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

std::optional<Identity> readableFolder(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  if (::access(folder.c_str(), R_OK | X_OK) != 0) return std::nullopt;
  return Identity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// One decimal line; advances `text` past its line break.
std::optional<std::uint64_t> takeNumber(std::string_view& text) {
  const auto end = text.find('\n');
  if (end == std::string_view::npos || end == 0) return std::nullopt;
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + end, value);
  if (ec != std::errc() || ptr != text.data() + end) return std::nullopt;
  text.remove_prefix(end + 1);
  return value;
}

}  // namespace

FolderBookmarkError::FolderBookmarkError(const std::filesystem::path& folder)
    : std::runtime_error("Der Ordner „" + folder.string() + "“ ist nicht vorhanden oder nicht lesbar.") {}

FolderBookmark FolderBookmark::create(const std::filesystem::path& folder) { return create(folder, currentMounts()); }

FolderBookmark FolderBookmark::create(const std::filesystem::path& folder, const std::vector<MountEntry>& mounts) {
  const auto identity = readableFolder(folder);
  if (!identity || !folder.is_absolute()) throw FolderBookmarkError(folder);
  std::optional<std::string> mountPoint;
  std::error_code error;
  const auto resolved = std::filesystem::canonical(folder, error);
  if (!error) {
    if (const auto mount = mountContaining(mounts, resolved)) mountPoint = mount->mountPoint;
  }
  return FolderBookmark(folder, identity->device, identity->inode, std::move(mountPoint), false);
}

std::optional<FolderBookmark> FolderBookmark::fromData(std::span<const std::uint8_t> data) {
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  const bool firstForm = text.starts_with(kFirstHeader);
  if (!firstForm && !text.starts_with(kHeader)) return std::nullopt;
  text.remove_prefix((firstForm ? kFirstHeader : kHeader).size());
  const auto device = takeNumber(text);
  const auto inode = device ? takeNumber(text) : std::nullopt;
  if (!inode) return std::nullopt;
  std::optional<std::string> mountPoint;
  if (!firstForm) {
    // The mount point's length, then the mount point and the path without a
    // separator: either may hold any byte but NUL.
    const auto length = takeNumber(text);
    if (!length || *length > text.size()) return std::nullopt;
    if (*length > 0) {
      mountPoint = std::string(text.substr(0, *length));
      if (mountPoint->front() != '/') return std::nullopt;
    }
    text.remove_prefix(*length);
  }
  if (text.empty() || text.front() != '/' || text.find('\0') != std::string_view::npos) return std::nullopt;
  if (mountPoint && mountPoint->find('\0') != std::string::npos) return std::nullopt;
  return FolderBookmark(std::filesystem::path(text), *device, *inode, std::move(mountPoint), firstForm);
}

std::vector<std::uint8_t> FolderBookmark::data() const {
  const std::string mount = mountPoint_.value_or("");
  const std::string text = std::string(kHeader) + std::to_string(device_) + "\n" + std::to_string(inode_) + "\n" +
                           std::to_string(mount.size()) + "\n" + mount + path_.string();
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::optional<FolderBookmark::Resolution> FolderBookmark::resolve() const { return resolve(currentMounts()); }

std::optional<FolderBookmark::Resolution> FolderBookmark::resolve(const std::vector<MountEntry>& mounts) const {
  const auto identity = readableFolder(path_);
  if (!identity || isLeftBehind(mounts)) return std::nullopt;
  const bool moved = identity->device != device_ || identity->inode != inode_;
  return Resolution{path_, moved || firstForm_};
}

bool FolderBookmark::isLeftBehind(const std::vector<MountEntry>& mounts) const {
  std::error_code error;
  const auto resolved = std::filesystem::canonical(path_, error);
  if (error) return false;
  if (mountPoint_ && !mounts.empty()) {
    // The volume is still mounted where it was when the mount holding the
    // folder now reaches at least that deep.
    const auto mount = mountContaining(mounts, resolved);
    return !mount || mount->mountPoint.size() < mountPoint_->size();
  }
  // Without a known mount point: a folder that moved to the device of the
  // folder above it is the mount folder left behind by its volume. A folder
  // on a network share now is not: shares get a new device number at every
  // mount, and their subfolders share it with their parents.
  if (const auto mount = mountContaining(mounts, resolved); mount && isNetworkFileSystem(mount->fileSystemType))
    return false;
  struct stat folder {
  }, parent{};
  if (!resolved.has_relative_path() || ::stat(resolved.c_str(), &folder) != 0 ||
      static_cast<std::uint64_t>(folder.st_dev) == device_)
    return false;
  return ::stat(resolved.parent_path().c_str(), &parent) == 0 && parent.st_dev == folder.st_dev;
}

}  // namespace pelvaro
