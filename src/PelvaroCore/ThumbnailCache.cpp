#include "PelvaroCore/ThumbnailCache.h"
#include "PelvaroCore/ThumbnailFileLimit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

#include "Platform/Cancellation.h"
#include "Platform/Paths.h"
#include "Platform/PrivateFolders.h"

namespace pelvaro {

namespace fs = std::filesystem;

namespace {

// What the record of a clean end holds: a title, then each of the 256
// subfolders' inode and change time (or "-" where there is none). Any file
// stored, renamed or removed in a subfolder changes its change time, so a
// record no longer matches once anyone (an older version, a cleaner of cache
// folders) changed the files after the clean end; anything else under the
// record's name is no record either.
std::string cleanEndText(int dir) {
  std::string text = "Pelvaro: every thumbnail file reached the disk\n";
  for (unsigned low = 0; low < 256; ++low) {
    char name[3];
    std::snprintf(name, sizeof name, "%02x", low);
    struct stat info {};
    char line[96];
    if (::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) == 0)
      std::snprintf(line, sizeof line, "%s %llu %lld.%09ld\n", name, static_cast<unsigned long long>(info.st_ino),
                    static_cast<long long>(info.st_ctim.tv_sec), info.st_ctim.tv_nsec);
    else
      std::snprintf(line, sizeof line, "%s -\n", name);
    text += line;
  }
  return text;
}

[[noreturn]] void throwFileError(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Writes all bytes to a new file, its folder made when it is missing; with
// `flush`, waits until they are on the disk, so that the rename that follows
// never publishes a file whose content is still in flight.
void writeNewFile(const fs::path& path, std::span<const std::uint8_t> data, bool flush) {
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0 && errno == ENOENT) {
    paths::createPrivateDirectories(path.parent_path());
    fd = ::open(path.c_str(), flags, 0600);
  }
  if (fd < 0) throwFileError("create", path, errno);
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      throwFileError("write", path, error);
    }
    written += static_cast<std::size_t>(n);
  }
  if (flush && ::fdatasync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    throwFileError("fdatasync", path, error);
  }
  if (::close(fd) != 0) throwFileError("close", path, errno);
}

}  // namespace

fs::path ThumbnailCache::defaultDirectory() { return paths::cacheHome() / "Pelvaro" / "Thumbnails"; }

ThumbnailCache ThumbnailCache::openThumbnails() {
  try {
    // The cache folder of the program: made private, and tightened when an
    // earlier version left it readable to others.
    paths::ensurePrivateDirectory(defaultDirectory().parent_path());
    return ThumbnailCache(defaultDirectory());
  } catch (const std::exception&) {
    return ThumbnailCache(paths::privateTemporaryDirectory() / "Thumbnails");
  }
}

// Thumbnails show the user's photos and faces: folders are made 0700 and files
// written 0600.
ThumbnailCache::ThumbnailCache(fs::path directory, Durability durability)
    : directory_(std::move(directory)), durability_(durability) {
  paths::createPrivateDirectories(directory_);
  if (!fs::is_directory(directory_))
    throw fs::filesystem_error("create_directories", directory_, std::make_error_code(std::errc::not_a_directory));
}

fs::path ThumbnailCache::relativeFileOf(std::int64_t id) {
  char folder[3];
  std::snprintf(folder, sizeof folder, "%02x", static_cast<unsigned>(id & 0xff));
  return fs::path(folder) / (std::to_string(id) + ".jpg");
}

fs::path ThumbnailCache::fileOf(std::int64_t id) const { return directory_ / relativeFileOf(id); }

bool ThumbnailCache::contains(std::int64_t id) const {
  struct stat info {};
  return ::stat(fileOf(id).c_str(), &info) == 0 && info.st_size > 0;
}

std::vector<std::int64_t> ThumbnailCache::missing(std::span<const std::int64_t> ids, std::stop_token stop) const {
  std::array<std::vector<std::int64_t>, 256> byFolder;
  for (const auto id : ids) byFolder[static_cast<std::size_t>(id & 0xff)].push_back(id);
  std::vector<std::int64_t> result;
  for (std::size_t low = 0; low < byFolder.size(); ++low) {
    const auto& inFolder = byFolder[low];
    if (inFolder.empty()) continue;
    if (stop.stop_requested()) return {};
    char folder[3];
    std::snprintf(folder, sizeof folder, "%02x", static_cast<unsigned>(low));
    const int dir = ::open((directory_ / folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
      result.insert(result.end(), inFolder.begin(), inFolder.end());
      continue;
    }
    for (const auto id : inFolder) {
      char name[32];
      std::snprintf(name, sizeof name, "%lld.jpg", static_cast<long long>(id));
      struct stat info {};
      if (::fstatat(dir, name, &info, 0) != 0 || info.st_size <= 0) result.push_back(id);
    }
    ::close(dir);
  }
  return result;
}

void ThumbnailCache::store(std::span<const std::uint8_t> data, std::int64_t id) const {
  std::shared_lock<std::shared_mutex> storing;
  if (gate_) {
    gate_->writable.wait();
    storing = std::shared_lock(gate_->storing);
    if (gate_->closed) throw CancellationError();
  }
  noteChange();
  const fs::path file = fileOf(id);
  // The temporary name lies in the same folder, so the rename stays on one file
  // system and replaces the old file in one step.
  const fs::path temporary = file.parent_path() / ("." + file.filename().string() + "." + paths::randomUUID() + ".tmp");
  try {
    writeNewFile(temporary, data, durability_ == Durability::flushed);
    if (::rename(temporary.c_str(), file.c_str()) != 0) throwFileError("rename", file, errno);
  } catch (...) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw;
  }
}

// A file above kMaxThumbnailFileBytes is damaged and is a miss, not read whole.
std::optional<Blob> ThumbnailCache::data(std::int64_t id) const {
  const int fd = ::open(fileOf(id).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || static_cast<std::uint64_t>(info.st_size) > kMaxThumbnailFileBytes) {
    ::close(fd);
    return std::nullopt;
  }
  Blob bytes;
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    // A file that grows while it is read is not one of ours either.
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxThumbnailFileBytes) {
      ::close(fd);
      return std::nullopt;
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return bytes;
}

// Removals are not held: the main thread removes the files of photos that left
// the index, and a missing file of a photo that is gone needs no repair.
void ThumbnailCache::remove(std::int64_t id) const {
  noteChange();
  std::error_code ignored;
  fs::remove(fileOf(id), ignored);
}

void ThumbnailCache::remove(std::span<const std::int64_t> ids) const {
  for (const auto id : ids) remove(id);
}

void ThumbnailCache::holdStoresUntil(std::shared_future<void> writable) {
  gate_ = std::make_shared<StoreGate>();
  gate_->writable = std::move(writable);
}

std::int64_t ThumbnailCache::changes() const { return gate_ ? gate_->changes.load() : 0; }

void ThumbnailCache::closeStores() {
  if (!gate_) return;
  std::lock_guard lock(gate_->storing);
  gate_->closed = true;
}

void ThumbnailCache::noteChange() const {
  if (gate_) ++gate_->changes;
}

bool ThumbnailCache::takeCleanEndRecord(const fs::path& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  bool whole = false;
  if (const int fd = ::openat(dir, cleanEndRecordName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
    const std::string expected = cleanEndText(dir);
    std::string text(expected.size() + 1, '\0');
    std::size_t read = 0;
    for (ssize_t n; read < text.size() && (n = ::read(fd, text.data() + read, text.size() - read)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      read += static_cast<std::size_t>(n);
    }
    ::close(fd);
    whole = std::string_view(text.data(), read) == expected;
  } else if (errno == ENOENT) {
    ::close(dir);
    return false;
  }
  // Whatever stands under the name goes; only a removal that reached the disk
  // lets this start trust the record.
  const bool removed = ::unlinkat(dir, cleanEndRecordName, 0) == 0 && ::fsync(dir) == 0;
  ::close(dir);
  return whole && removed;
}

void ThumbnailCache::writeCleanEndRecord(const fs::path& folder) {
  const fs::path record = folder / cleanEndRecordName;
  // One name for the temporary file: one left by a process ended mid-write goes
  // with the next record.
  const fs::path temporary = folder / (std::string(cleanEndRecordName) + ".tmp");
  std::error_code ignored;
  fs::remove(temporary, ignored);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) throwFileError("open", folder, errno);
  try {
    const std::string text = cleanEndText(dir);
    writeNewFile(temporary, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, true);
    if (::rename(temporary.c_str(), record.c_str()) != 0) throwFileError("rename", record, errno);
    if (::fsync(dir) != 0) throwFileError("fsync", folder, errno);
  } catch (...) {
    ::close(dir);
    fs::remove(temporary, ignored);
    throw;
  }
  ::close(dir);
}

void ThumbnailCache::flushFileSystem(const fs::path& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) throwFileError("open", folder, errno);
  const int synced = ::syncfs(dir) == 0 ? 0 : errno;
  ::close(dir);
  if (synced != 0) throwFileError("syncfs", folder, synced);
}

void ThumbnailCache::removeStrayTemporaryFiles(fs::file_time_type before, std::stop_token stop) const {
  // Only names are read of the many files of a large cache; the temporary ones
  // alone are looked at further.
  DIR* top = ::opendir(directory_.c_str());
  if (!top) return;
  while (const dirent* folder = ::readdir(top)) {
    if (stop.stop_requested()) break;
    const std::string_view folderName = folder->d_name;
    if (folderName == "." || folderName == ".." || (folder->d_type != DT_DIR && folder->d_type != DT_UNKNOWN)) continue;
    // Links are not followed.
    const int fd = ::openat(::dirfd(top), folder->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    DIR* files = ::fdopendir(fd);
    if (!files) {
      ::close(fd);
      continue;
    }
    while (const dirent* file = ::readdir(files)) {
      const std::string_view name = file->d_name;
      // Only the names store() gives its temporary files.
      if (!name.starts_with('.') || !name.ends_with(".tmp")) continue;
      const auto path = directory_ / folderName / name;
      std::error_code ignored;
      if (!fs::is_regular_file(path, ignored)) continue;
      const auto written = fs::last_write_time(path, ignored);
      if (!ignored && written < before) fs::remove(path, ignored);
    }
    ::closedir(files);
  }
  ::closedir(top);
}

}  // namespace pelvaro
