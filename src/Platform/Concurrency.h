#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>

namespace pelvaro {

// Threads kept after their work for the next: what a thread makes once for
// itself (a decoder, a date formatter, buffers, all thread_local) is then made
// once per thread, not once per batch of photos. A thread idle for `idleTime`
// ends. Work handed over runs at once, on a kept idle thread or on a new one;
// it must not throw.
namespace keptthreads {
inline constexpr std::chrono::seconds idleTime{10};
void start(std::function<void()> work);
// How many kept threads wait for work now.
std::size_t idleCount();

// Pieces of work handed to kept threads that the caller waits for. Each piece
// arrives once it has ended; it arrives under the lock, so the caller's frame,
// which holds this, outlives the last arrival. What a piece wrote before it
// arrived is seen by the caller once `wait` returns.
class Pending {
 public:
  explicit Pending(std::size_t count) : count_(count) {}

  void arrive() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) ended_.notify_all();
  }

  void wait() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::size_t count_;
};
}  // namespace keptthreads

// Runs `beside` on a kept thread while `here` runs on the calling thread, and
// returns once both have ended. What `beside` throws is rethrown here, after
// both have ended (and what `here` throws, first).
template <class Beside, class Here>
void runBeside(Beside&& beside, Here&& here) {
  keptthreads::Pending pending(1);
  std::exception_ptr error;
  keptthreads::start([&] {
    try {
      beside();
    } catch (...) {
      error = std::current_exception();
    }
    pending.arrive();
  });
  std::exception_ptr hereError;
  try {
    here();
  } catch (...) {
    hereError = std::current_exception();
  }
  pending.wait();
  if (hereError) std::rethrow_exception(hereError);
  if (error) std::rethrow_exception(error);
}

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
  keptthreads::Pending pending(width - 1);
  for (std::size_t i = 1; i < width; ++i)
    keptthreads::start([&] {
      worker();
      pending.arrive();
    });
  worker();
  pending.wait();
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
