#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Pelvaro/Model/ErrorMessages.h"
#include "Pelvaro/Model/MainExecutor.h"
#include "Pelvaro/Model/Scheduler.h"
#include "Platform/Database.h"

namespace pelvaro {

// A database observation for the main thread: a result is shown, then a pause
// runs in which only the newest result is kept and shown when it ends, so a
// burst of commits costs one update per pause. With a spacing the fetches are
// spaced too (see Database::observe): while a sync commits batch after batch, a
// large library is read again a few times a second, not after every batch. The
// spacing runs on the real clock, the pause on the scheduler. The first failure
// ends the observation; what was shown stays. Starting again replaces the
// observation, and results of the replaced one still on their way are dropped.
// The main thread never waits for a replaced observation's fetch: it ends on a
// thread of its own (only the destructor waits for those).
template <class Value>
class PausedObservation {
 public:
  // Told what changed since its last run (see Database::observe).
  using Fetch = std::function<Value(Connection&, const ObservedChanges&)>;
  using Show = std::function<void(Value)>;
  using Failed = std::function<void(const std::string& message)>;

  PausedObservation(MainExecutor& executor, Scheduler& scheduler, Scheduler::Duration pause,
                    std::chrono::milliseconds spacing = {})
      : executor_(executor), scheduler_(scheduler), pause_(pause), spacing_(spacing) {}
  ~PausedObservation() { stop(); }
  PausedObservation(const PausedObservation&) = delete;
  PausedObservation& operator=(const PausedObservation&) = delete;

  void start(Database& database, std::function<Value(Connection&)> fetch, Show show, Failed failed) {
    start(
        database, [fetch = std::move(fetch)](Connection& db, const ObservedChanges&) { return fetch(db); },
        std::move(show), std::move(failed));
  }

  void start(Database& database, Fetch fetch, Show show, Failed failed) {
    stop();
    show_ = std::move(show);
    failed_ = std::move(failed);
    const auto generation = generation_;
    std::weak_ptr<bool> alive = alive_;
    observation_ = database.observe<Value>(
        std::move(fetch),
        [this, alive, generation](Value value) {
          post(alive,
               [this, generation, value = std::move(value)]() mutable { deliver(generation, std::move(value)); });
        },
        [this, alive, generation](std::exception_ptr error) {
          // SQLite's own text is English and goes to the log only.
          post(alive,
               [this, generation, message = failureMessage(error, "Observation")] { fail(generation, message); });
        },
        spacing_);
  }

  // Ends the observation; nothing more is shown.
  void stop() {
    ++generation_;
    std::erase_if(retiring_, [](const std::future<void>& retired) {
      return retired.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    if (observation_)
      retiring_.push_back(std::async(std::launch::async, [old = std::move(observation_)]() mutable { old.reset(); }));
    pauseTimer_.cancel();
    paused_ = false;
    waiting_.reset();
  }

  bool isRunning() const { return observation_ != nullptr; }

 private:
  template <class Task>
  void post(const std::weak_ptr<bool>& alive, Task task) {
    executor_.post([alive, task = std::move(task)]() mutable {
      if (alive.lock()) task();
    });
  }

  void deliver(std::uint64_t generation, Value value) {
    if (generation != generation_) return;
    if (paused_) {
      waiting_ = std::move(value);
      return;
    }
    show_(std::move(value));
    paused_ = true;
    pauseTimer_ = scheduler_.schedule(pause_, [this, generation] {
      paused_ = false;
      if (generation != generation_ || !waiting_) return;
      auto newest = std::move(*waiting_);
      waiting_.reset();
      deliver(generation, std::move(newest));
    });
  }

  void fail(std::uint64_t generation, const std::string& message) {
    if (generation != generation_) return;
    stop();
    failed_(message);
  }

  MainExecutor& executor_;
  Scheduler& scheduler_;
  Scheduler::Duration pause_;
  std::chrono::milliseconds spacing_;
  // Posted results check it before they touch the observation.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<DatabaseObservation> observation_;
  // Replaced observations ending on their own threads.
  std::vector<std::future<void>> retiring_;
  std::uint64_t generation_ = 0;
  Show show_;
  Failed failed_;
  TimerHandle pauseTimer_;
  bool paused_ = false;
  std::optional<Value> waiting_;
};

}  // namespace pelvaro
