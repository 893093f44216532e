#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace pelvaro::testing {

// Runs each token refresh on a thread of its own; they are joined by `join` or
// when this goes, so that a test sees every refresh end.
class RefreshThreads {
 public:
  RefreshThreads() = default;
  RefreshThreads(const RefreshThreads&) = delete;
  RefreshThreads& operator=(const RefreshThreads&) = delete;
  ~RefreshThreads() { join(); }

  std::function<void(std::function<void()>)> runner() {
    return [this](std::function<void()> refresh) {
      std::lock_guard lock(mutex_);
      threads_.emplace_back(std::move(refresh));
    };
  }

  void join() {
    std::vector<std::jthread> threads;
    {
      std::lock_guard lock(mutex_);
      threads = std::move(threads_);
    }
    // Joined as they go.
  }

 private:
  std::mutex mutex_;
  std::vector<std::jthread> threads_;
};

}  // namespace pelvaro::testing
