#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

#include "Platform/PhotoLibrary.h"

namespace pelvaro {

// Tells its consumer that the photo library changed. It keeps one pending
// signal: any number of changes while the consumer is busy arrive as one.
// Registered with the library for its whole life; destroy it only after the
// consumer has stopped waiting.
class PhotoLibraryWatcher {
 public:
  explicit PhotoLibraryWatcher(std::shared_ptr<PhotoLibrary> library);
  ~PhotoLibraryWatcher();
  PhotoLibraryWatcher(const PhotoLibraryWatcher&) = delete;
  PhotoLibraryWatcher& operator=(const PhotoLibraryWatcher&) = delete;

  // Blocks until a change is pending and takes it (true), or until `stop` is
  // requested (false).
  bool nextChange(std::stop_token stop);

 private:
  void photoLibraryDidChange();

  std::shared_ptr<PhotoLibrary> library_;
  std::mutex mutex_;  // guards pending_
  std::condition_variable_any changed_;
  bool pending_ = false;
  PhotoLibrary::ObserverID observer_ = 0;
};

}  // namespace pelvaro
