#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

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

// Work that waits for work posted after it gets that work run while the pool is
// below its limit, also when its one idle thread has been woken for the first
// and not taken it yet. Each round starts a pool with one thread that is idle
// or about to be.
TEST(BackgroundTasksTests, LaterWorkGetsAThreadOfItsOwnBelowTheLimit) {
  for (int round = 0; round < 20; ++round) {
    std::mutex mutex;
    std::condition_variable ran;
    bool secondRan = false, firstSawIt = false;
    std::latch warmed(1), done(1);
    BackgroundPool pool(2);  // goes first, running what still waits
    pool.post([&] { warmed.count_down(); });
    warmed.wait();
    pool.post([&] {
      std::unique_lock lock(mutex);
      firstSawIt = ran.wait_for(lock, std::chrono::seconds(10), [&] { return secondRan; });
      done.count_down();
    });
    pool.post([&] {
      {
        std::lock_guard lock(mutex);
        secondRan = true;
      }
      ran.notify_all();
    });
    done.wait();
    ASSERT_TRUE(firstSawIt) << "round " << round;
  }
}

// An owner going away on a shared pool stops its running work without waiting
// for it and drops its work not yet begun. The work that outlives it ends
// without touching it (the sanitizers would see a use of the freed owner), and
// no answer of it arrives; others' work goes on.
TEST(BackgroundTasksTests, WorkOutlivesItsOwnerWhichNeverWaitsForIt) {
  QueueExecutor executor;
  BackgroundPool pool(1);
  bool stoppedWorkAnswered = false, waitingWorkRan = false;
  std::atomic<bool> ownerGone = false, ownerGoneWhenWorkEnded = false;
  std::latch entered(1), released(1), ended(1);
  auto owner = std::make_unique<BackgroundTasks>(executor, &pool);
  owner->run([&](std::stop_token stop) -> BackgroundTasks::Continuation {
    entered.count_down();
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    stopped.wait(lock, stop, [] { return false; });
    // Stopped, but still running: the owner's destructor must have returned.
    released.wait();
    ownerGoneWhenWorkEnded = ownerGone.load();
    ended.count_down();
    return [&] { stoppedWorkAnswered = true; };
  });
  owner->run([&](std::stop_token) -> BackgroundTasks::Continuation {
    waitingWorkRan = true;
    return {};
  });
  entered.wait();
  owner.reset();  // would never return if it waited for the work
  ownerGone = true;
  released.count_down();
  ended.wait();

  BackgroundTasks other(executor, &pool);
  bool otherAnswered = false;
  other.run([&](std::stop_token) -> BackgroundTasks::Continuation { return [&] { otherAnswered = true; }; });
  ASSERT_TRUE(executor.runUntil([&] { return otherAnswered; }));
  EXPECT_TRUE(ownerGoneWhenWorkEnded);
  EXPECT_FALSE(waitingWorkRan);
  EXPECT_FALSE(stoppedWorkAnswered);
}

// Without a shared pool the owner's own threads end with it: its destructor
// stops the running work and returns once that has ended, so the work may use
// the owner until then. Work on one own thread runs in the order asked.
TEST(BackgroundTasksTests, AnOwnPoolEndsWithItsOwner) {
  QueueExecutor executor;
  std::vector<int> order;
  std::atomic<bool> workEnded = false;
  std::latch entered(1);
  {
    BackgroundTasks tasks(executor, nullptr, 1);
    tasks.run([&](std::stop_token) -> BackgroundTasks::Continuation {
      order.push_back(1);
      return {};
    });
    tasks.run([&](std::stop_token stop) -> BackgroundTasks::Continuation {
      order.push_back(2);
      entered.count_down();
      std::mutex mutex;
      std::condition_variable_any stopped;
      std::unique_lock lock(mutex);
      stopped.wait(lock, stop, [] { return false; });
      workEnded = true;
      return {};
    });
    entered.wait();
  }
  EXPECT_TRUE(workEnded);
  EXPECT_EQ(order, (std::vector{1, 2}));
}

}  // namespace
}  // namespace pelvaro
