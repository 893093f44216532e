#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string_view>

namespace pelvaro::files {

// Whether a move waits for the disk: `flushed` writes every file and folder of
// the item to the disk before it takes its new name, and the folders that
// changed after, so that a power cut never leaves an item cut short under its
// new name.
enum class Durability { cached, flushed };

// Moves a file or folder to `to`, replacing a file there. Across file systems
// (where rename cannot) the item is copied to a hidden temporary name beside
// `to` ("." + the name of `to` + "-" + a UUID), renamed into place and only
// then removed at `from`, so a failure leaves the original whole and nothing at
// `to`. Copies made this way have mode 0600 (files) and 0700 (folders). Throws
// std::filesystem::filesystem_error.
void moveItem(const std::filesystem::path& from, const std::filesystem::path& to,
              Durability durability = Durability::cached);

// Writes the file or folder `item`, with everything below it, to the disk (for
// a folder, the whole file system it lies on). Throws
// std::filesystem::filesystem_error when a file cannot be flushed; a file
// system that cannot flush folders is not an error.
void syncTree(const std::filesystem::path& item);

// Deletes what `moveItem` left beside `to` when the process ended during a
// copy across file systems: the hidden names "." + the name of `to` + "-" and
// a UUID in the folder of `to`. Nothing else there is touched; errors are
// ignored.
void removeUnfinishedMoves(const std::filesystem::path& to);

// Whether `name` is exactly such a hidden name for `to`: "." + the name of
// `to` + "-" and a UUID, nothing before or after.
bool isUnfinishedMoveName(std::string_view name, const std::filesystem::path& to);

// True when the failure means that the disk (or the user's quota) is full: a
// file-system error of ENOSPC or EDQUOT, or SQLite's.
bool isDiskFull(const std::exception& error);

struct CopyOptions {
  // Files and folders that disappear while they are copied (a folder that a sync
  // is changing) are left out instead of failing the copy.
  bool skipVanished = false;
  std::function<void()> onFile;  // after each copied file
  std::stop_token stop;          // a stop request ends the copy with CancellationError
};

// Copies the folder `from` to the new folder `to`: regular files and folders at
// every depth, nothing else (links are not followed). Files are created with
// mode 0600, folders with 0700. Returns the number of files copied. Throws
// std::filesystem::filesystem_error; what was copied before stays.
std::uint64_t copyFolder(const std::filesystem::path& from, const std::filesystem::path& to,
                         const CopyOptions& options = {});

}  // namespace pelvaro::files
