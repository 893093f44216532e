#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace pelvaro {

// A scheduled action that has not run yet can be cancelled; destroying the
// handle cancels it too, so an owner that goes away takes its timers with it.
class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}
  TimerHandle(TimerHandle&&) noexcept = default;
  TimerHandle& operator=(TimerHandle&& other) noexcept {
    cancel();
    cancelled_ = std::move(other.cancelled_);
    return *this;
  }
  ~TimerHandle() { cancel(); }

  void cancel() {
    if (cancelled_) cancelled_->store(true);
  }
  bool isActive() const { return cancelled_ && !cancelled_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

// Timers, debounces and pauses of the app model on a monotonic clock. Actions run
// on the main thread. Tests drive a manual clock instead of waiting.
class Scheduler {
 public:
  using Clock = std::chrono::steady_clock;
  using Duration = std::chrono::milliseconds;

  virtual ~Scheduler() = default;
  virtual Clock::time_point now() const = 0;
  // Runs `action` once `delay` has passed, unless the handle was cancelled first.
  [[nodiscard]] virtual TimerHandle schedule(Duration delay, std::function<void()> action) = 0;
};

}  // namespace pelvaro
