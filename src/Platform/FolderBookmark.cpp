#include "Platform/FolderBookmark.h"

#include <charconv>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace pelvaro {

namespace {

constexpr std::string_view kHeader = "pelvaro-folder-bookmark 1\n";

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

FolderBookmark FolderBookmark::create(const std::filesystem::path& folder) {
  const auto identity = readableFolder(folder);
  if (!identity || !folder.is_absolute()) throw FolderBookmarkError(folder);
  return FolderBookmark(folder, identity->device, identity->inode);
}

std::optional<FolderBookmark> FolderBookmark::fromData(std::span<const std::uint8_t> data) {
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  if (!text.starts_with(kHeader)) return std::nullopt;
  text.remove_prefix(kHeader.size());
  const auto device = takeNumber(text);
  const auto inode = device ? takeNumber(text) : std::nullopt;
  if (!inode || text.empty() || text.front() != '/' || text.find('\0') != std::string_view::npos) return std::nullopt;
  return FolderBookmark(std::filesystem::path(text), *device, *inode);
}

std::vector<std::uint8_t> FolderBookmark::data() const {
  const std::string text =
      std::string(kHeader) + std::to_string(device_) + "\n" + std::to_string(inode_) + "\n" + path_.string();
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::optional<FolderBookmark::Resolution> FolderBookmark::resolve() const {
  const auto identity = readableFolder(path_);
  if (!identity) return std::nullopt;
  return Resolution{path_, identity->device != device_ || identity->inode != inode_};
}

}  // namespace pelvaro
