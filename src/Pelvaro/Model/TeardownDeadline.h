#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace pelvaro {

// Ends the process when the teardown started by `arm` has not finished within
// `limit`; the destructor, run once everything else has ended, lets it go.
//
// The application arms it once its window has closed and the orderly end has
// written all it writes (the user's last edits, the settings, the thumbnail
// cache's clean-end record, the index's log cut; see Library::end), so the
// deadline never cuts those. What is then still running (a decode of a large
// HEIF photo cannot be interrupted and may take seconds, a network request
// waits for its answer) is not waited for. Nothing is lost: every index write
// is a transaction, thumbnails are written beside their place and renamed, and
// no store gets through after the clean-end record.
class TeardownDeadline {
 public:
  explicit TeardownDeadline(std::chrono::milliseconds limit) : limit_(limit) {}
  TeardownDeadline(const TeardownDeadline&) = delete;
  TeardownDeadline& operator=(const TeardownDeadline&) = delete;
  ~TeardownDeadline();

  // The process ends with `status` once the limit has passed.
  void arm(int status);

 private:
  std::chrono::milliseconds limit_;
  std::mutex mutex_;  // guards ended_
  std::condition_variable endedChanged_;
  bool ended_ = false;
  std::jthread watcher_;
};

}  // namespace pelvaro
