#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace pelvaro {

// Runs job(i) for i = 0 … count-1, at most `width` at a time, in list order: a
// new job starts as soon as a running one ends, not when the whole window is
// done. Once `stop` is requested, jobs not yet started are skipped; the running
// ones finish. Blocks until every started job has ended. The first exception a
// job throws is rethrown after all have ended.
template <class Job>
void runSlidingWindow(std::size_t count, std::size_t width, std::stop_token stop, Job&& job) {
  if (count == 0) return;
  width = std::clamp<std::size_t>(width, 1, count);
  std::atomic<std::size_t> next{0};
  std::mutex errorMutex;
  std::exception_ptr firstError;
  auto worker = [&] {
    while (!stop.stop_requested()) {
      const std::size_t index = next.fetch_add(1);
      if (index >= count) return;
      try {
        job(index);
      } catch (...) {
        std::lock_guard lock(errorMutex);
        if (!firstError) firstError = std::current_exception();
      }
    }
  };
  {
    std::vector<std::jthread> workers;
    workers.reserve(width - 1);
    for (std::size_t i = 1; i < width; ++i) workers.emplace_back(worker);
    worker();
  }
  if (firstError) std::rethrow_exception(firstError);
}

// Waits `duration`, or less when `stop` is requested. True when the full time
// passed, false when the wait ended by cancellation.
inline bool waitFor(std::stop_token stop, std::chrono::steady_clock::duration duration) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace pelvaro
