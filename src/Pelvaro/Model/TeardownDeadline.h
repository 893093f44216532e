#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace pelvaro {

// Ends the process when the teardown started by `arm` has not finished within
// `limit`; the destructor, run once everything else has ended, lets it go.
//
// The application arms it once its window has closed and the writes the user
// asked for have landed. What is then still running (a decode of a large HEIF
// photo cannot be interrupted and may take seconds) is not waited for. Nothing
// is lost: every index write is a transaction, and thumbnails and settings are
// written beside their place and renamed.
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
