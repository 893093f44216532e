#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "Pelvaro/Model/MainExecutor.h"

namespace pelvaro {

// A few worker threads that run the feature models' one-shot background work
// (reads of the index, decodes, requests) in the order it comes. Threads start
// when work waits and none is free, up to the limit, and then stay. The
// destructor runs no more work and joins the threads: every user ends (and
// waits for) its own work first, so that only idle threads are left by then.
class BackgroundPool {
 public:
  explicit BackgroundPool(std::size_t threadLimit = 4) : threadLimit_(threadLimit) {}
  ~BackgroundPool();
  BackgroundPool(const BackgroundPool&) = delete;
  BackgroundPool& operator=(const BackgroundPool&) = delete;

  void post(std::function<void()> job);

 private:
  void work(std::stop_token stop);

  std::size_t threadLimit_;
  std::mutex mutex_;  // guards jobs_, idle_ and threads_
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;
  std::vector<std::jthread> threads_;
};

// One-shot work of a feature model that must not block the main thread
// (fetching an original, decoding, a regrouping). Each piece runs on the shared
// pool (or, without one, on a small pool of its own) and returns what the main
// thread is to do with its result; that continuation is posted through the
// executor and dropped when the owner is gone. The main thread never joins a
// thread for it. The owner's destructor stops its running work, drops the work
// not yet begun and waits for the running work to end, so work may use the
// owner's index and connectors until it ends.
class BackgroundTasks {
 public:
  using Continuation = std::function<void()>;
  using Work = std::function<Continuation(std::stop_token)>;

  explicit BackgroundTasks(MainExecutor& executor, BackgroundPool* pool = nullptr);
  ~BackgroundTasks();
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  // `work` must not throw; an empty continuation does nothing. Returns the
  // work's number for `stop`.
  std::uint64_t run(Work work);
  // Asks one piece of work, or all begun or waiting, to stop.
  void stop(std::uint64_t job);
  void stopAll();
  // Work that has not handed back its result yet.
  std::size_t running() const { return unanswered_; }

 private:
  // What the pool's threads share with the owner: the work's stop sources,
  // and how many run now.
  struct Jobs {
    std::mutex mutex;
    std::condition_variable ended;
    std::map<std::uint64_t, std::stop_source> stops;
    int running = 0;
    bool closed = false;
  };

  MainExecutor& executor_;
  std::unique_ptr<BackgroundPool> ownPool_;
  BackgroundPool& pool_;
  std::shared_ptr<Jobs> jobs_ = std::make_shared<Jobs>();
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::uint64_t next_ = 0;
  std::size_t unanswered_ = 0;  // main thread only
};

// Runs the blocking `call` (taking the stop token) on a thread of `tasks` and
// tells `done` on the main thread what it returned, or what it threw.
template <class Result, class Call>
void runRequest(BackgroundTasks& tasks, Call call, std::function<void(Result, std::exception_ptr)> done) {
  tasks.run([call = std::move(call), done = std::move(done)](std::stop_token stop) -> BackgroundTasks::Continuation {
    Result result{};
    std::exception_ptr error;
    try {
      result = call(stop);
    } catch (...) {
      error = std::current_exception();
    }
    return [done, result = std::move(result), error] { done(result, error); };
  });
}

}  // namespace pelvaro
