/*
 * Moves, copies and flushes files and folders with POSIX calls and reports failures as
 * filesystem_error. moveItem tries a plain rename first; across file systems it copies to a hidden
 * name, renames that into place and then removes the source. When flushing is asked for, the data
 * is synced before the rename and the parent folders after it. Making and recognising the hidden
 * names share one prefix function, so leftovers can be found later.
 */
#include "Platform/FileOperations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "Platform/Cancellation.h"
#include "Platform/DatabaseValue.h"
#include "Platform/Paths.h"

namespace pelvaro::files {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwError(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Copies one regular file; false when it is gone (and vanishing is allowed) or
// is no regular file.
bool copyFile(const fs::path& from, const fs::path& to, bool skipVanished) {
  // O_NOFOLLOW makes the open fail when a link stands at the path, instead of copying the link's
  // target.
  Descriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.valid()) {
    if (errno == ENOENT && skipVanished) return false;
    throwError("open", from, errno);
  }
  struct stat info {};
  // Asking the open descriptor rather than the path means that the type checked belongs to the
  // very file that is read, even if the path is replaced meanwhile.
  if (::fstat(in.get(), &info) != 0) throwError("stat", from, errno);
  if (!S_ISREG(info.st_mode)) return false;
  // O_EXCL turns an existing target into an error, so nothing is overwritten here.
  Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) throwError("create", to, errno);
  std::array<char, 64 * 1024> buffer{};
  while (true) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throwError("read", from, errno);
    if (n == 0) break;
    // write may take fewer bytes than asked: after 40000 of 65536, the next call starts at offset
    // 40000 with 25536 left.
    for (ssize_t written = 0; written < n;) {
      const ssize_t w = ::write(out.get(), buffer.data() + written, static_cast<std::size_t>(n - written));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) throwError("write", to, errno);
      written += w;
    }
  }
  // Released first so that the destructor does not close the number a second time; closed by hand
  // because a late write error can surface here.
  if (::close(out.release()) != 0) throwError("close", to, errno);
  return true;
}

bool vanished(const std::error_code& error) { return error == std::errc::no_such_file_or_directory; }

}  // namespace

std::uint64_t copyFolder(const fs::path& from, const fs::path& to, const CopyOptions& options) {
  // mkdir fails when `to` exists, so a copy is not merged into an existing folder.
  if (::mkdir(to.c_str(), 0700) != 0) throwError("mkdir", to, errno);
  std::uint64_t copied = 0;
  std::error_code error;
  fs::directory_iterator it(from, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    throwIfCancelled(options.stop);
    const auto type = it->symlink_status(error).type();
    if (error) {
      if (options.skipVanished && vanished(error)) {
        // The loop condition tests `error`, so a vanished entry has to clear it or the copy would
        // end early.
        error.clear();
        continue;
      }
      break;
    }
    const fs::path target = to / it->path().filename();
    if (type == fs::file_type::directory) {
      // A subfolder that vanishes before it can be listed leaves an empty target folder and adds 0
      // when skipVanished is set.
      copied += copyFolder(it->path(), target, options);
    } else if (type == fs::file_type::regular && copyFile(it->path(), target, options.skipVanished)) {
      ++copied;
      if (options.onFile) options.onFile();
    }
  }
  if (error && !(options.skipVanished && vanished(error))) throw fs::filesystem_error("read folder", from, error);
  return copied;
}

namespace {

void syncFolderEntries(const fs::path& folder) {
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Best effort: neither a failed open nor a failed fsync is reported.
  if (fd.valid()) ::fsync(fd.get());
}

// For "/a/Photos" this gives ".Photos-".
std::string unfinishedMovePrefix(const fs::path& to) { return "." + to.filename().string() + "-"; }

}  // namespace

void syncTree(const fs::path& item) {
  const auto status = fs::symlink_status(item);
  if (fs::is_directory(status)) {
    // One flush of the whole file system costs far less than one per file of
    // a folder of many thousand thumbnails.
    Descriptor folder(::open(item.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) throwError("open", item, errno);
    // Success covers everything below the folder; otherwise the walk below flushes entry by entry.
    if (::syncfs(folder.get()) == 0) return;
    for (const auto& entry : fs::directory_iterator(item)) {
      const auto type = entry.symlink_status().type();
      // Links and special files are left out, so the walk stays inside the item.
      if (type == fs::file_type::directory || type == fs::file_type::regular) syncTree(entry.path());
    }
    ::fsync(folder.get());
    return;
  }
  if (!fs::is_regular_file(status)) return;
  Descriptor fd(::open(item.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) throwError("open", item, errno);
  if (::fsync(fd.get()) != 0) throwError("fsync", item, errno);
}

bool isDiskFull(const std::exception& error) {
  if (const auto* database = dynamic_cast<const DatabaseError*>(&error)) return database->diskFull();
  const auto* system = dynamic_cast<const std::system_error*>(&error);
  if (!system) return false;
  // An error number has its meaning only within its category, so ENOSPC and EDQUOT count under
  // these two alone.
  const auto& category = system->code().category();
  return (category == std::generic_category() || category == std::system_category()) &&
         (system->code().value() == ENOSPC || system->code().value() == EDQUOT);
}

bool isUnfinishedMoveName(std::string_view name, const fs::path& to) {
  const std::string prefix = unfinishedMovePrefix(to);
  // Exactly the prefix and a UUID: 36 characters of hexadecimal digits and hyphens.
  return name.starts_with(prefix) && name.size() == prefix.size() + 36 &&
         name.find_first_not_of("0123456789ABCDEFabcdef-", prefix.size()) == std::string_view::npos;
}

void removeUnfinishedMoves(const fs::path& to) {
  // A bare file name has an empty parent path, which cannot be listed; "." stands for it.
  const fs::path folder = to.parent_path().empty() ? fs::path(".") : to.parent_path();
  std::error_code error;
  // Collected first and deleted afterwards, so that the folder does not change under the iterator.
  std::vector<fs::path> found;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (isUnfinishedMoveName(it->path().filename().string(), to)) found.push_back(it->path());
  for (const auto& item : found) {
    std::error_code ignored;
    fs::remove_all(item, ignored);
  }
}

void moveItem(const fs::path& from, const fs::path& to, Durability durability) {
  const bool flushed = durability == Durability::flushed;
  if (flushed) syncTree(from);
  if (::rename(from.c_str(), to.c_str()) == 0) {
    if (flushed) {
      syncFolderEntries(to.parent_path());
      syncFolderEntries(from.parent_path());
    }
    return;
  }
  // Only a move between file systems falls through to the copy; another failure is final.
  if (errno != EXDEV) throwError("rename", from, errno);
  // Lying beside `to`, the copy shares its file system, so the last rename cannot fail with EXDEV
  // for an ordinary folder.
  const fs::path temporary = to.parent_path() / (unfinishedMovePrefix(to) + paths::randomUUID());
  try {
    const auto status = fs::symlink_status(from);
    if (fs::is_directory(status))
      copyFolder(from, temporary);
    else if (!copyFile(from, temporary, false))
      throwError("copy", from, EINVAL);
    if (flushed) syncTree(temporary);
    if (::rename(temporary.c_str(), to.c_str()) != 0) throwError("rename", temporary, errno);
  } catch (...) {
    // The partial copy goes and the first error is passed on; a failed clean-up must not replace
    // it. The source has not been touched yet.
    std::error_code ignored;
    fs::remove_all(temporary, ignored);
    throw;
  }
  if (flushed) syncFolderEntries(to.parent_path());
  // The source goes last, once the copy stands complete under its final name.
  fs::remove_all(from);
}

}  // namespace pelvaro::files
