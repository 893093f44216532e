#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Pelvaro/Model/MainExecutor.h"
#include "Pelvaro/Model/Scheduler.h"

namespace pelvaro::testing {

// A clock that moves only when the test advances it. Actions due by then run in
// the order of their due time (then the order they were scheduled), including
// actions that they schedule themselves within the advanced span.
class ManualScheduler final : public Scheduler {
 public:
  Clock::time_point now() const override { return now_; }

  TimerHandle schedule(Duration delay, std::function<void()> action) override {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    entries_.push_back({now_ + delay, sequence_++, std::move(action), cancelled});
    return TimerHandle(cancelled);
  }

  void advance(Duration span) {
    const auto target = now_ + span;
    while (true) {
      auto next = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
      });
      if (next == entries_.end() || next->due > target) break;
      Entry entry = std::move(*next);
      entries_.erase(next);
      now_ = std::max(now_, entry.due);
      if (!entry.cancelled->load()) entry.action();
    }
    now_ = target;
  }

  // Timers that are still waiting to run.
  std::size_t pendingCount() const {
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.cancelled->load(); }));
  }

 private:
  struct Entry {
    Clock::time_point due;
    std::uint64_t sequence;
    std::function<void()> action;
    std::shared_ptr<std::atomic<bool>> cancelled;
  };
  Clock::time_point now_{};
  std::uint64_t sequence_ = 0;
  std::vector<Entry> entries_;
};

// A main thread that runs only when the test says so. Background threads post to
// it; the test runs what arrived, or waits for a condition while running it.
class QueueExecutor final : public MainExecutor {
 public:
  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    arrived_.notify_all();
  }

  // Runs every task posted so far (and those they post). Returns how many ran.
  int runPending() {
    int ran = 0;
    while (auto task = take()) {
      (*task)();
      ++ran;
    }
    return ran;
  }

  // Runs posted tasks as they arrive until `done` holds, for at most `limit`.
  template <class Predicate>
  bool runUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (!arrived_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) {
        lock.unlock();
        return done();
      }
      lock.unlock();
      runPending();
    }
    return true;
  }

 private:
  std::optional<std::function<void()>> take() {
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) return std::nullopt;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    return task;
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace pelvaro::testing
