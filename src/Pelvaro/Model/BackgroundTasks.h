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

// A few worker threads that run one-shot background work (reads of the index,
// decodes, requests) in the order it comes. Threads start when work waits and
// none is free, up to the limit, and then stay. The destructor lets the threads
// run the work already waiting and joins them, so it waits for that work and
// for the work running then (nothing posted is lost): users of
// `BackgroundTasks` have asked theirs to stop, and their work not yet begun
// returns at once. What the work uses must outlive the pool.
class BackgroundPool {
 public:
  // No limit: every piece of work that finds no idle thread gets one of its own.
  static constexpr std::size_t unlimited = static_cast<std::size_t>(-1);

  explicit BackgroundPool(std::size_t threadLimit = 4) : threadLimit_(threadLimit) {}
  ~BackgroundPool();
  BackgroundPool(const BackgroundPool&) = delete;
  BackgroundPool& operator=(const BackgroundPool&) = delete;

  void post(std::function<void()> job);

 private:
  void work();

  std::size_t threadLimit_;
  std::mutex mutex_;  // guards jobs_, idle_, ending_ and threads_
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;
  bool ending_ = false;
  std::vector<std::jthread> threads_;
};

// One-shot work of a feature model that must not block the main thread
// (fetching an original, decoding, a regrouping, a sync). Each piece runs on a
// pool and returns what the main thread is to do with its result; that
// continuation is posted through the executor and dropped when the owner is
// gone. The main thread never joins a thread for it.
//
// On a shared pool the owner's destructor waits for nothing: it stops its
// running work and drops its work not yet begun, and work that outlives the
// owner finds it gone through the state they share. Such work must therefore
// not use the owner, only what it was given and what outlives the pool (the
// index, the executor). Without a shared pool the work runs on a pool of the
// owner's own (`ownThreads` threads, one for work that runs one piece at a
// time in the order asked), which the owner's destructor ends: it waits for the
// running work, stopped, so such work may use the owner's members declared
// before the tasks.
class BackgroundTasks {
 public:
  using Continuation = std::function<void()>;
  using Work = std::function<Continuation(std::stop_token)>;

  explicit BackgroundTasks(MainExecutor& executor, BackgroundPool* pool = nullptr, std::size_t ownThreads = 2);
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
  // What the pool's threads share with the owner: the stop sources of the work
  // not ended yet, and whether the owner is gone.
  struct Jobs {
    std::mutex mutex;
    std::map<std::uint64_t, std::stop_source> stops;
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
