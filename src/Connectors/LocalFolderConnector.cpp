#include "Connectors/LocalFolderConnector.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>

#include "Connectors/JpegData.h"
#include "PelvaroCore/ImageMetadata.h"
#include "Platform/Cancellation.h"
#include "Platform/ImageServices.h"
#include "Platform/LocalTime.h"

namespace pelvaro {

namespace fs = std::filesystem;

namespace {

// The seconds of year 1, which stand in for an unknown modification date.
constexpr std::int64_t kDistantPastSeconds = -62135769600;

std::string lowercaseExtension(std::string_view name) {
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

Date dateOf(const struct statx_timestamp& time) {
  return dateFromMilliseconds(time.tv_sec * 1000 + time.tv_nsec / 1'000'000);
}

// A file's own date: the earlier of its modification and (where the file system
// keeps it) creation time.
std::optional<Date> localFileDate(const struct statx& info) {
  std::optional<Date> date;
  if (info.stx_mask & STATX_MTIME) date = dateOf(info.stx_mtime);
  if (info.stx_mask & STATX_BTIME) date = date ? std::min(*date, dateOf(info.stx_btime)) : dateOf(info.stx_btime);
  return date;
}

// Whole seconds since 1970, truncated toward zero.
std::int64_t truncatedSeconds(const struct statx_timestamp& time) {
  return time.tv_sec < 0 && time.tv_nsec > 0 ? time.tv_sec + 1 : time.tv_sec;
}

std::string cursorNow() {
  const double seconds = static_cast<double>(millisecondsSince1970(now())) / 1000.0;
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, seconds).ptr;
  return "local:" + std::string(buffer, end);
}

class DirectoryStream {
 public:
  // Links are followed only where the caller asks (the chosen folder itself).
  DirectoryStream(int parent, const char* name, bool followLink = false) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) return;
    dir_ = ::fdopendir(fd);
    if (!dir_) ::close(fd);
  }
  ~DirectoryStream() {
    if (dir_) ::closedir(dir_);
  }
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_ = nullptr;
};

// What the walk keeps of a photo file until the items are built.
struct FoundFile {
  std::string relativePath;
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::optional<Date> fileDate;
};

// Walks the folder tree without following links, collecting photo files.
class Listing {
 public:
  explicit Listing(std::stop_token stop) : stop_(std::move(stop)) {}

  // The found files as upserts, in walk order. Built in one go so that the
  // large items are never moved by the growing list.
  std::vector<RemoteChange> items() {
    std::vector<RemoteChange> changes;
    changes.reserve(found_.size());
    for (auto& file : found_) {
      // "size-seconds", each number at most 20 characters.
      char buffer[48];
      char* const dash = std::to_chars(buffer, buffer + 20, file.size).ptr;
      *dash = '-';
      const char* const end = std::to_chars(dash + 1, buffer + sizeof buffer, file.modifiedSeconds).ptr;
      std::string revision(buffer, static_cast<std::size_t>(end - buffer));
      std::string path = file.relativePath;
      // Listed without a capture date: the file's details give it, the
      // camera's or else the file's own, so that a photo waiting for them never
      // stands above the photos already dated. Until then the file's own time
      // orders the queue.
      changes.push_back(RemoteChange::upsert(RemoteItem{std::move(file.relativePath), std::move(path), std::nullopt,
                                                        std::nullopt, std::nullopt, std::move(revision), std::nullopt,
                                                        std::nullopt, std::nullopt, file.fileDate}));
    }
    return changes;
  }

  void walk(DIR* dir, const std::string& relativeFolder) {
    const int dirFD = ::dirfd(dir);
    while (true) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (!entry) {
        if (errno != 0) leaveUnread(relativeFolder);
        return;
      }
      const std::string_view name = entry->d_name;
      if (name.starts_with('.')) continue;  // hidden, and "." and ".."
      throwIfCancelled(stop_);
      std::string relative;
      relative.reserve(relativeFolder.size() + 1 + name.size());
      if (!relativeFolder.empty()) relative.append(relativeFolder).push_back('/');
      relative.append(name);
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat info {};
        if (::fstatat(dirFD, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
          skipUnlessGone(relativeFolder);
          continue;
        }
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
      }
      if (type == DT_DIR) {
        DirectoryStream child(dirFD, entry->d_name);
        if (child.get()) {
          walk(child.get(), relative);
        } else if (errno == EACCES || errno == EPERM) {
          // Either this folder may not be read, or its parent not entered.
          struct stat info {};
          const bool parentClosed = ::fstatat(dirFD, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0;
          if (parentClosed && relativeFolder.empty()) throw ConnectorError::notAuthorized();
          leaveUnread(parentClosed ? relativeFolder : relative);
        } else if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
          leaveUnread(relative);
        }
      } else if (type == DT_REG && LocalFolderConnector::photoExtensions().contains(lowercaseExtension(name))) {
        add(dirFD, entry->d_name, relativeFolder, std::move(relative));
      }
    }
  }

  // Folders that could not be read, in the order they were met.
  std::vector<std::string> unreadFolders() && { return std::move(unread_); }

 private:
  void add(int dirFD, const char* name, const std::string& relativeFolder, std::string relative) {
    struct statx info {};
    if (::statx(dirFD, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &info) != 0) {
      skipUnlessGone(relativeFolder);
      return;
    }
    if (!S_ISREG(info.stx_mode)) return;
    const std::int64_t size = (info.stx_mask & STATX_SIZE) ? static_cast<std::int64_t>(info.stx_size) : 0;
    const std::int64_t seconds = (info.stx_mask & STATX_MTIME) ? truncatedSeconds(info.stx_mtime) : kDistantPastSeconds;
    found_.push_back(FoundFile{std::move(relative), size, seconds, localFileDate(info)});
  }

  // A listing is a full snapshot: whatever it leaves out is deleted from the
  // index with its albums, names and hidden marks. An entry that cannot be
  // looked at therefore marks its folder as unread, and the index keeps what
  // it holds below it; only an entry that vanished meanwhile is simply gone.
  void skipUnlessGone(const std::string& relativeFolder) {
    if (errno == ENOENT) return;
    // Without search permission on the chosen folder itself nothing can be read.
    if ((errno == EACCES || errno == EPERM) && relativeFolder.empty()) throw ConnectorError::notAuthorized();
    leaveUnread(relativeFolder);
  }

  void leaveUnread(const std::string& relativeFolder) {
    if (std::ranges::find(unread_, relativeFolder) == unread_.end()) unread_.push_back(relativeFolder);
  }

  std::stop_token stop_;
  std::vector<FoundFile> found_;
  std::vector<std::string> unread_;
};

}  // namespace

LocalFolderConnector::LocalFolderConnector(const fs::path& root, std::string timeZoneID)
    : timeZoneID_(std::move(timeZoneID)) {
  std::string normal = fs::absolute(root).lexically_normal().string();
  while (normal.size() > 1 && normal.ends_with('/')) normal.pop_back();
  root_ = normal;
  prefix_ = normal.ends_with('/') ? normal : normal + "/";
}

const std::set<std::string, std::less<>>& LocalFolderConnector::photoExtensions() {
  static const std::set<std::string, std::less<>> extensions = {"jpg",  "jpeg", "png", "heic", "heif", "hif", "tif",
                                                                "tiff", "gif",  "bmp", "webp", "dng",  "cr2", "cr3",
                                                                "nef",  "arw",  "orf", "raf",  "rw2"};
  return extensions;
}

const std::set<std::string, std::less<>>& LocalFolderConnector::rawExtensions() {
  static const std::set<std::string, std::less<>> extensions = {"dng", "cr2", "cr3", "nef", "arw", "orf", "raf", "rw2"};
  return extensions;
}

ChangeBatch LocalFolderConnector::changes(const std::optional<std::string>&, std::stop_token stop) const {
  struct stat info {};
  if (::stat(root_.c_str(), &info) != 0) throw ConnectorError::notFound(root_.string());
  // The chosen folder may itself be a link (a photo folder moved to another
  // disk); links below it are still skipped.
  DirectoryStream top(AT_FDCWD, root_.c_str(), true);
  if (!top.get()) {
    if (errno == EACCES || errno == EPERM) throw ConnectorError::notAuthorized();
    throw ConnectorError::notFound(root_.string());
  }
  Listing listing(std::move(stop));
  listing.walk(top.get(), "");
  ChangeBatch batch(listing.items(), cursorNow(), false, true);
  batch.unreadFolders = std::move(listing).unreadFolders();
  return batch;
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::optional<fs::path> LocalFolderConnector::resolvedRoot() const {
  struct stat folder {};
  if (::stat(root_.c_str(), &folder) != 0) return std::nullopt;
  const std::lock_guard lock(rootMutex_);
  // Resolved again unless both paths still name the same folder: the folder's
  // link may point elsewhere now, or the folder may have moved.
  struct stat cached {};
  if (resolvedRoot_ && ::stat(resolvedRoot_->c_str(), &cached) == 0 && sameFile(cached, folder)) return resolvedRoot_;
  std::error_code error;
  fs::path resolved = fs::canonical(root_, error);
  if (error) return std::nullopt;
  resolvedRoot_ = std::move(resolved);
  return resolvedRoot_;
}

fs::path LocalFolderConnector::filePath(const std::string& remoteID) const {
  if (remoteID.empty() || remoteID.find('\0') != std::string::npos) throw ConnectorError::notFound(remoteID);
  const fs::path candidate = (root_ / fs::path(remoteID).relative_path()).lexically_normal();
  if (!remoteID.starts_with('/') && candidate.string().starts_with(prefix_)) {
    const auto root = resolvedRoot();
    if (!root) return candidate;  // gone: callers report notFound
    // Below the folder, each step is looked at without following it: without
    // links the file is where its path says.
    fs::path resolved = *root;
    bool linked = false;
    for (const auto& step : fs::path(candidate.string().substr(prefix_.size()))) {
      resolved /= step;
      struct stat info {};
      if (::lstat(resolved.c_str(), &info) != 0) return candidate;
      if (S_ISLNK(info.st_mode)) {
        linked = true;
        break;
      }
    }
    if (!linked) return resolved;
    // Links inside the folder may still point out of it.
    std::error_code fileError;
    resolved = fs::canonical(candidate, fileError);
    if (fileError) return candidate;
    const std::string resolvedPrefix = root->string().ends_with('/') ? root->string() : root->string() + "/";
    if (resolved.string().starts_with(resolvedPrefix)) return resolved;
  }
  throw ConnectorError::notFound(remoteID);
}

std::vector<std::uint8_t> LocalFolderConnector::thumbnail(const std::string& remoteID, ThumbnailSize size,
                                                          std::stop_token stop) const {
  return makeThumbnail(remoteID, size, std::move(stop), nullptr);
}

SourceConnector::DetailedThumbnail LocalFolderConnector::thumbnailWithDetails(const std::string& remoteID,
                                                                              ThumbnailSize size,
                                                                              std::stop_token stop) const {
  std::vector<std::uint8_t> head;
  auto jpeg = makeThumbnail(remoteID, size, std::move(stop), &head);
  return {std::move(jpeg), true, detailsFrom(head, fileDate(remoteID))};
}

std::vector<std::uint8_t> LocalFolderConnector::makeThumbnail(const std::string& remoteID, ThumbnailSize size,
                                                              std::stop_token stop,
                                                              std::vector<std::uint8_t>* head) const {
  const fs::path file = filePath(remoteID);
  throwIfCancelled(stop);
  const auto origin = rawExtensions().contains(lowercaseExtension(file.filename().string()))
                          ? ThumbnailOrigin::storedPreviewIfPresent
                          : ThumbnailOrigin::decodeImage;
  const auto image = head ? ImageServices::thumbnail(file, pixelSize(size), origin, *head)
                          : ImageServices::thumbnail(file, pixelSize(size), origin);
  if (image) {
    throwIfCancelled(stop);
    if (auto jpeg = jpegData(*image, 0.8)) return std::move(*jpeg);
  }
  std::error_code error;
  if (fs::is_regular_file(file, error)) throw ConnectorError::unsupportedFormat();
  throw ConnectorError::notFound(remoteID);
}

fs::path LocalFolderConnector::original(const std::string& remoteID, std::stop_token) const {
  const fs::path file = filePath(remoteID);
  std::error_code error;
  if (!fs::is_regular_file(file, error)) throw ConnectorError::notFound(remoteID);
  return file;
}

OriginalHeader LocalFolderConnector::header(const std::string& remoteID) const {
  return readOriginalHeader(filePath(remoteID), true);
}

std::optional<RemoteDetails> LocalFolderConnector::details(const std::string& remoteID,
                                                           const std::optional<std::string>&,
                                                           std::stop_token stop) const {
  throwIfCancelled(stop);
  return detailsFrom(header(remoteID).data, fileDate(remoteID));
}

std::optional<Date> LocalFolderConnector::fileDate(const std::string& remoteID) const {
  struct statx info {};
  if (::statx(AT_FDCWD, filePath(remoteID).c_str(), 0, STATX_MTIME | STATX_BTIME, &info) != 0) return std::nullopt;
  return localFileDate(info);
}

std::optional<RemoteDetails> LocalFolderConnector::detailsFrom(std::span<const std::uint8_t> head,
                                                               std::optional<Date> fileDate) const {
  const auto metadata = ImageMetadata::read(head, ImageProperties::Scope::tagsAndSize);
  if (!metadata) {
    if (!fileDate) return std::nullopt;
    RemoteDetails dated;
    dated.capturedAt = fileDate;
    return dated;
  }
  auto capturedAt = metadata->captureDate(timeZoneID_);
  return RemoteDetails{capturedAt ? capturedAt : fileDate, metadata->latitude, metadata->longitude,
                       metadata->pixelWidth, metadata->pixelHeight};
}

}  // namespace pelvaro
