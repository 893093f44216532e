/*
 * Turns the library's change callbacks into a flag under a mutex: the callback sets it and wakes
 * waiters, and nextChange clears it.
 */
#include "Connectors/PhotoLibraryWatcher.h"

namespace pelvaro {

PhotoLibraryWatcher::PhotoLibraryWatcher(std::shared_ptr<PhotoLibrary> library) : library_(std::move(library)) {
  observer_ = library_->registerChangeObserver([this] { photoLibraryDidChange(); });
}

PhotoLibraryWatcher::~PhotoLibraryWatcher() { library_->unregisterChangeObserver(observer_); }

bool PhotoLibraryWatcher::nextChange(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // A change already pending is returned as true even when stop was requested.
  if (!changed_.wait(lock, stop, [&] { return pending_; })) return false;
  pending_ = false;
  return true;
}

void PhotoLibraryWatcher::photoLibraryDidChange() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
  }
  changed_.notify_all();
}

}  // namespace pelvaro
