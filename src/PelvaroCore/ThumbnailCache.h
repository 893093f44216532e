#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stop_token>
#include <vector>

#include "Platform/DatabaseValue.h"

namespace pelvaro {

// A folder of small JPEG files keyed by a row id: the grid thumbnails by asset id,
// or the face crops by face id. The file of id N is "N.jpg" in the subfolder named
// by N's low byte as two lower-case hex digits ("1234.jpg" in "d2"). The cache
// neither decodes nor checks the bytes and holds no state besides its folder
// (and, once held, the gate its copies share): stores replace files atomically,
// so readers on other threads see either the old or the whole new file. Misses
// and failed deletions are not errors.
class ThumbnailCache {
 public:
  // Whether a store waits until the file's bytes are on the disk. Grid
  // thumbnails are `cached`: after a crash one may be empty or cut short, and
  // the next start fetches every photo whose thumbnail is missing or empty
  // again (and the grid deletes one it cannot decode), while not waiting for
  // the disk keeps a sync of many small photos cheap. Face crops are made only
  // once, so they are `flushed`.
  enum class Durability { cached, flushed };

  // "$XDG_CACHE_HOME/Pelvaro/Thumbnails" (not created). Throws when the user's
  // cache folder is not known.
  static std::filesystem::path defaultDirectory();

  // The thumbnail cache in its default folder, or, when that cannot be had, in
  // "Thumbnails" of the private temporary folder. Throws when neither works.
  static ThumbnailCache openThumbnails();

  // Creates `directory` with its parents (an existing folder keeps its files).
  // Throws std::filesystem::filesystem_error when it cannot, for instance when a
  // file stands there.
  explicit ThumbnailCache(std::filesystem::path directory, Durability durability = Durability::cached);

  const std::filesystem::path& directory() const { return directory_; }

  // The file of the id; no file-system access.
  std::filesystem::path fileOf(std::int64_t id) const;
  // The same relative to the cache's folder ("d2/1234.jpg").
  static std::filesystem::path relativeFileOf(std::int64_t id);
  // True when the id's file is there and not empty.
  bool contains(std::int64_t id) const;
  // The ids among `ids` that `contains` is false for, in no particular order;
  // nothing once `stop` is requested. Looks at each file by its name in its
  // open folder, which costs a large cache far less than a path each.
  std::vector<std::int64_t> missing(std::span<const std::int64_t> ids, std::stop_token stop = {}) const;
  // Writes the bytes under the id, replacing an existing file. Throws
  // std::filesystem::filesystem_error when the folder or the file cannot be
  // written; the previous file (if any) then stays as it was.
  void store(std::span<const std::uint8_t> data, std::int64_t id) const;
  // The whole file of the id; nothing when it is missing or unreadable.
  std::optional<Blob> data(std::int64_t id) const;
  void remove(std::int64_t id) const;
  void remove(std::span<const std::int64_t> ids) const;

  // Deletes the temporary files of stores that never finished (the process was
  // killed mid-write) and were last written before `before`, so that stores
  // running meanwhile keep theirs. Reads every subfolder: run it off the main
  // thread. Stops early when `stop` is requested; failures are skipped.
  void removeStrayTemporaryFiles(std::filesystem::file_time_type before, std::stop_token stop = {}) const;

  // From now on every store through this cache, and through the copies made of
  // it after this call, waits until `writable` is ready; stores and removals are
  // counted (`changes`). Call it before the cache is handed to any writer.
  void holdStoresUntil(std::shared_future<void> writable);
  // The stores and removals since holdStoresUntil (0 without it).
  std::int64_t changes() const;
  // At the end, once held: waits for the stores under way; every later store
  // through this cache and its copies throws CancellationError, and leaves
  // nothing behind. Removals go on.
  void closeStores();

  // The name, in the cache's folder, of the record that the run before ended
  // cleanly with every file of the cache on the disk. Never part of a backup.
  static constexpr const char* cleanEndRecordName = ".clean-end";
  // Removes the record from `folder` and waits until its removal is on the
  // disk. True when a whole record was there, the subfolders are as it found
  // them (no file stored, renamed or removed since), and it is now gone for
  // good; false when there was none, it was not ours, a file changed since, or
  // its removal may not have reached the disk. Never throws.
  static bool takeCleanEndRecord(const std::filesystem::path& folder);
  // Writes the record into `folder` (a temporary file, flushed, renamed, the
  // folder flushed), so that it is either whole or not there. Throws
  // std::filesystem::filesystem_error.
  static void writeCleanEndRecord(const std::filesystem::path& folder);
  // Waits until everything written to the file system that holds `folder` is
  // on the disk (syncfs). Throws std::filesystem::filesystem_error.
  static void flushFileSystem(const std::filesystem::path& folder);

 private:
  struct StoreGate {
    std::shared_future<void> writable;
    std::atomic<std::int64_t> changes{0};
    std::shared_mutex storing;  // shared by each store, exclusive to close
    bool closed = false;        // guarded by storing
  };

  void noteChange() const;

  std::filesystem::path directory_;
  Durability durability_;
  std::shared_ptr<StoreGate> gate_;
};

}  // namespace pelvaro
