#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "Pelvaro/Model/MainExecutor.h"
#include "SyncEngine/SyncEngine.h"

namespace pelvaro {

// Progress of the syncs on their way to the main thread: any thread pushes,
// the main thread drains. Only the newest `capacity` values are kept, so a
// consumer that falls behind skips old values instead of piling them up.
class ProgressStream {
 public:
  using Entry = std::pair<std::int64_t, SyncEngine::Progress>;

  explicit ProgressStream(std::size_t capacity = 8) : capacity_(capacity) {}

  // Keeps the value and asks `executor` once to run `drain` until it is drained.
  void push(std::int64_t sourceID, const SyncEngine::Progress& progress, MainExecutor& executor,
            const std::function<void()>& drain) {
    bool schedule = false;
    {
      std::lock_guard lock(mutex_);
      values_.emplace_back(sourceID, progress);
      while (values_.size() > capacity_) values_.pop_front();
      schedule = !drainPending_;
      drainPending_ = true;
    }
    if (schedule) executor.post(drain);
  }

  std::vector<Entry> takeAll() {
    std::lock_guard lock(mutex_);
    drainPending_ = false;
    std::vector<Entry> taken(values_.begin(), values_.end());
    values_.clear();
    return taken;
  }

 private:
  std::size_t capacity_;
  std::mutex mutex_;
  std::deque<Entry> values_;
  bool drainPending_ = false;
};

}  // namespace pelvaro
