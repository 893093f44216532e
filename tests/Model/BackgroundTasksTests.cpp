#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "ManualScheduler.h"
#include "Pelvaro/Model/BackgroundTasks.h"

namespace pelvaro {
namespace {

using testing::QueueExecutor;

// Owners share the pool's few threads; the answers come on the main thread.
TEST(BackgroundTasksTests, OwnersShareThePoolsThreadsAndAnswerOnTheMainThread) {
  QueueExecutor executor;
  BackgroundPool pool(2);
  BackgroundTasks first(executor, &pool), second(executor, &pool);
  std::mutex mutex;
  std::set<std::thread::id> workers;
  std::set<std::thread::id> answeredOn;
  for (int i = 0; i < 20; ++i) {
    (i % 2 ? first : second).run([&](std::stop_token) -> BackgroundTasks::Continuation {
      {
        std::lock_guard lock(mutex);
        workers.insert(std::this_thread::get_id());
      }
      return [&] { answeredOn.insert(std::this_thread::get_id()); };
    });
  }
  ASSERT_TRUE(executor.runUntil([&] { return first.running() == 0 && second.running() == 0; }));
  EXPECT_LE(workers.size(), 2u);
  EXPECT_FALSE(workers.contains(std::this_thread::get_id()));
  EXPECT_EQ(answeredOn, std::set{std::this_thread::get_id()});
}

// An owner going away stops its running work and waits for it, drops its work
// not yet begun, and no answer of it arrives; others' work goes on.
TEST(BackgroundTasksTests, AnOwnerGoneStopsItsWorkAndDropsWhatWaits) {
  QueueExecutor executor;
  BackgroundPool pool(1);
  bool stoppedWorkAnswered = false, waitingWorkRan = false;
  std::latch entered(1);
  auto owner = std::make_unique<BackgroundTasks>(executor, &pool);
  owner->run([&](std::stop_token stop) -> BackgroundTasks::Continuation {
    entered.count_down();
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    stopped.wait(lock, stop, [] { return false; });
    return [&] { stoppedWorkAnswered = true; };
  });
  owner->run([&](std::stop_token) -> BackgroundTasks::Continuation {
    waitingWorkRan = true;
    return {};
  });
  entered.wait();
  owner.reset();  // returns once the running work has seen its stop

  BackgroundTasks other(executor, &pool);
  bool otherAnswered = false;
  other.run([&](std::stop_token) -> BackgroundTasks::Continuation { return [&] { otherAnswered = true; }; });
  ASSERT_TRUE(executor.runUntil([&] { return otherAnswered; }));
  EXPECT_FALSE(waitingWorkRan);
  EXPECT_FALSE(stoppedWorkAnswered);
}

}  // namespace
}  // namespace pelvaro
