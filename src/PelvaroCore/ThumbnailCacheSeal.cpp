/*
 * Keeps in one flag, `whole_`, whether the cache is known to be on the disk. `open` sets it from
 * the record, or `lookDone` after both looks and a flush; `end` writes a new record only when it
 * is set. Stores and `wholeAtStart` block until `open` has run.
 */
#include "PelvaroCore/ThumbnailCacheSeal.h"

#include <exception>
#include <string>
#include <utility>

#include "Platform/Log.h"

namespace pelvaro {

ThumbnailCacheSeal::ThumbnailCacheSeal(ThumbnailCache& cache, std::vector<std::filesystem::path> alsoFlushed,
                                       Flush flush)
    : openedFuture_(opened_.get_future().share()),
      folder_(cache.directory()),
      cache_([&] {
        // Held before the copy is taken: an earlier copy would have no gate, so its `closeStores`
        // would do nothing.
        cache.holdStoresUntil(openedFuture_);
        return cache;
      }()),
      alsoFlushed_(std::move(alsoFlushed)),
      flush_(std::move(flush)) {}

bool ThumbnailCacheSeal::open() {
  const bool taken = ThumbnailCache::takeCleanEndRecord(folder_);
  {
    std::lock_guard lock(mutex_);
    wholeAtStart_ = taken;
    whole_ = taken;
  }
  if (taken) log::info("Thumbnails", "cache whole at the last end: its files are not looked at");
  // Comes after the record is taken, since waiting stores run from here; a second call would throw
  // std::future_error.
  opened_.set_value();
  return taken;
}

bool ThumbnailCacheSeal::wholeAtStart() const {
  openedFuture_.wait();
  std::lock_guard lock(mutex_);
  return wholeAtStart_;
}

void ThumbnailCacheSeal::lookDone(Look look) {
  {
    std::lock_guard lock(mutex_);
    (look == Look::missingFiles ? missingLooked_ : strayLooked_) = true;
    if (whole_ || !missingLooked_ || !strayLooked_) return;
  }
  // Flushed without the mutex, so `wholeAtStart` need not wait for the disk.
  try {
    flushAll();
  } catch (const std::exception& error) {
    log::warning("Thumbnails", std::string("cache not flushed: ") + error.what());
    return;
  }
  std::lock_guard lock(mutex_);
  whole_ = true;
}

void ThumbnailCacheSeal::end() {
  cache_.closeStores();
  {
    std::lock_guard lock(mutex_);
    if (std::exchange(ended_, true) || !whole_) return;
  }
  try {
    // Counts from the hold, not the last flush: one early store means flushing again.
    if (cache_.changes() > 0) flushAll();
    ThumbnailCache::writeCleanEndRecord(folder_);
  } catch (const std::exception& error) {
    log::warning("Thumbnails", std::string("clean end not recorded: ") + error.what());
  }
}

void ThumbnailCacheSeal::flushAll() const {
  flush_(folder_);
  for (const auto& folder : alsoFlushed_) flush_(folder);
}

}  // namespace pelvaro
