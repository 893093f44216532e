#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Pelvaro/Model/BackgroundTasks.h"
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
// The main thread never waits for a replaced observation's fetch: it ends on
// the shared background threads (`retire`), or without them on a thread of the
// observation's own, which only the destructor waits for.
template <class Value>
class PausedObservation {
 public:
  // Told what changed since its last run (see Database::observe).
  using Fetch = std::function<Value(Connection&, const ObservedChanges&)>;
  using Show = std::function<void(Value)>;
  using Failed = std::function<void(const std::string& message)>;

  PausedObservation(MainExecutor& executor, Scheduler& scheduler, Scheduler::Duration pause,
                    std::chrono::milliseconds spacing = {}, BackgroundPool* retire = nullptr)
      : executor_(executor),
        scheduler_(scheduler),
        pause_(pause),
        spacing_(spacing),
        ownRetire_(retire ? nullptr : std::make_unique<BackgroundPool>(1)),
        retire_(retire ? *retire : *ownRetire_) {}
  ~PausedObservation() { stop(); }
  PausedObservation(const PausedObservation&) = delete;
  PausedObservation& operator=(const PausedObservation&) = delete;

  // `queries` is the index's TimelineQueries, whose header only the model's
  // sources see.
  template <class Queries>
  void start(const Queries& queries, std::function<Value(Connection&)> fetch, Show show, Failed failed) {
    start(
        queries, [fetch = std::move(fetch)](Connection& db, const ObservedChanges&) { return fetch(db); },
        std::move(show), std::move(failed));
  }

  template <class Queries>
  void start(const Queries& queries, Fetch fetch, Show show, Failed failed) {
    stop();
    show_ = std::move(show);
    failed_ = std::move(failed);
    const auto generation = generation_;
    std::weak_ptr<bool> alive = alive_;
    // The observation's thread may outlive this object (it ends on the retiring
    // threads): what it calls holds only the executor and `alive`.
    observation_ = queries.template observe<Value>(
        std::move(fetch),
        [this, &executor = executor_, alive, generation](Value value) {
          post(executor, alive,
               [this, generation, value = std::move(value)]() mutable { deliver(generation, std::move(value)); });
        },
        [this, &executor = executor_, alive, generation](std::exception_ptr error) {
          // SQLite's own text is English and goes to the log only.
          post(executor, alive,
               [this, generation, message = failureMessage(error, "Observation")] { fail(generation, message); });
        },
        spacing_);
  }

  // Ends the observation; nothing more is shown.
  void stop() {
    ++generation_;
    if (observation_) {
      // Ending it waits for its fetch under way; the observation only hands
      // back results, which find this one gone or a newer generation.
      std::shared_ptr<DatabaseObservation> old = std::move(observation_);
      retire_.post([old]() mutable { old.reset(); });
    }
    pauseTimer_.cancel();
    paused_ = false;
    waiting_.reset();
  }

  bool isRunning() const { return observation_ != nullptr; }

 private:
  template <class Task>
  static void post(MainExecutor& executor, const std::weak_ptr<bool>& alive, Task task) {
    executor.post([alive, task = std::move(task)]() mutable {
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
  // Where replaced observations end.
  std::unique_ptr<BackgroundPool> ownRetire_;
  BackgroundPool& retire_;
  std::uint64_t generation_ = 0;
  Show show_;
  Failed failed_;
  TimerHandle pauseTimer_;
  bool paused_ = false;
  std::optional<Value> waiting_;
};

}  // namespace pelvaro
