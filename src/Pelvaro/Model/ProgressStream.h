#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "Pelvaro/Model/MainExecutor.h"
#include "SyncEngine/SyncEngine.h"

namespace pelvaro {

// Progress of the syncs on their way to the main thread: any thread pushes,
// the main thread drains. Only the newest value of each source is kept, so a
// consumer that falls behind skips old values instead of piling them up, and
// never loses a source's last value (the idle one that ends its spinner),
// however many sources report at once.
class ProgressStream {
 public:
  using Entry = std::pair<std::int64_t, SyncEngine::Progress>;

  // Keeps the value and asks `executor` once to run `drain` until it is drained.
  void push(std::int64_t sourceID, const SyncEngine::Progress& progress, MainExecutor& executor,
            const std::function<void()>& drain) {
    bool schedule = false;
    {
      std::lock_guard lock(mutex_);
      const auto kept = std::find_if(values_.begin(), values_.end(),
                                     [sourceID](const Entry& entry) { return entry.first == sourceID; });
      if (kept == values_.end()) {
        values_.emplace_back(sourceID, progress);
      } else {
        kept->second = progress;
      }
      schedule = !drainPending_;
      drainPending_ = true;
    }
    if (schedule) executor.post(drain);
  }

  std::vector<Entry> takeAll() {
    std::lock_guard lock(mutex_);
    drainPending_ = false;
    return std::exchange(values_, {});
  }

 private:
  std::mutex mutex_;           // guards values_ and drainPending_
  std::vector<Entry> values_;  // in the order the sources first reported
  bool drainPending_ = false;
};

}  // namespace pelvaro
