#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <thread>

#include "Pelvaro/Model/MainExecutor.h"

namespace pelvaro {

// One-shot work of a feature model that must not block the main thread
// (fetching an original, decoding, a regrouping). Each piece runs on a thread of
// its own and returns what the main thread is to do with its result; that
// continuation is posted through the executor and dropped when the owner is
// gone. The owner's destructor stops and joins every thread, so work may use
// the owner's index and connectors until it ends.
class BackgroundTasks {
 public:
  using Continuation = std::function<void()>;
  using Work = std::function<Continuation(std::stop_token)>;

  explicit BackgroundTasks(MainExecutor& executor) : executor_(executor) {}
  ~BackgroundTasks();
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  // `work` must not throw; an empty continuation does nothing.
  void run(Work work);
  // Threads that have not handed back their result yet.
  std::size_t running() const { return threads_.size(); }

 private:
  MainExecutor& executor_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::map<std::uint64_t, std::jthread> threads_;
  std::uint64_t next_ = 0;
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
