#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "PelvaroCore/ThumbnailCache.h"

namespace pelvaro {

// Lets a start leave out the look at every grid thumbnail file, and the search
// for stray temporary files, when the run before ended cleanly with the whole
// cache on the disk.
//
// Grid thumbnails are stored without waiting for the disk, so a machine crash
// may leave files empty or cut short, and a start has to look at every file
// for them. At a clean end, once nothing writes to the cache any more, `end`
// makes sure that every file is on the disk and only then writes a record that
// says so. The next start takes the record, its removal reaching the disk,
// before any store goes through: a crash during that run leaves no record, and
// the start after it looks at every file again. Without a record (a crash, a
// kill, an older version's cache, a restored backup) the looks run as before.
class ThumbnailCacheSeal {
 public:
  // Waits until what was written to the file system holding the folder is on
  // the disk; throws when it cannot.
  using Flush = std::function<void(const std::filesystem::path&)>;
  enum class Look { missingFiles, strayFiles };

  // Holds the stores of `cache` until `open`: make it before the cache is
  // handed to any writer. `alsoFlushed` are folders (the index's) whose file
  // systems must reach the disk together with the cache's.
  ThumbnailCacheSeal(ThumbnailCache& cache, std::vector<std::filesystem::path> alsoFlushed,
                     Flush flush = ThumbnailCache::flushFileSystem);
  ThumbnailCacheSeal(const ThumbnailCacheSeal&) = delete;
  ThumbnailCacheSeal& operator=(const ThumbnailCacheSeal&) = delete;

  // First thing off the main thread: takes the record and lets the stores
  // through. True when the cache was whole on the disk at this start.
  bool open();
  // Waits for `open`; true when the looks are left out.
  bool wholeAtStart() const;
  // A look ran to its end. Once both have, the file systems are flushed, so
  // that the cache is on the disk as the looks left it.
  void lookDone(Look look);
  // At a clean end: closes the cache's stores (waiting for those under way;
  // later ones fail), flushes what changed since the cache was last whole on
  // the disk, then writes the record. Writes nothing while the cache was never
  // whole in this run (a look was stopped) or a flush failed, and nothing more
  // when called again. Never throws.
  void end();

 private:
  void flushAll() const;

  std::promise<void> opened_;
  std::shared_future<void> openedFuture_;
  std::filesystem::path folder_;
  // A copy sharing the held cache's count of changes.
  ThumbnailCache cache_;
  std::vector<std::filesystem::path> alsoFlushed_;
  Flush flush_;
  mutable std::mutex mutex_;  // guards what follows
  bool wholeAtStart_ = false;
  bool missingLooked_ = false;
  bool strayLooked_ = false;
  bool ended_ = false;
  // Whole on the disk at some point of this run, with every change after that
  // counted by the cache.
  bool whole_ = false;
};

}  // namespace pelvaro
