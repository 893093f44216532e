/*
 * Checks the executor and the scheduler against the live Qt event loop of the test application.
 * Work is queued first and the loop is turned afterwards, so what ran inline can be told from what
 * ran through the loop.
 */
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include "Pelvaro/App/QtMainExecutor.h"
#include "Pelvaro/App/QtScheduler.h"

namespace pelvaro {
namespace {

TEST(QtAdapterTests, ExecutorRunsTasksFromAnyThreadOnTheMainThreadInOrderAndNeverInline) {
  QtMainExecutor executor;
  std::vector<int> ran;
  std::vector<bool> onMain;
  auto task = [&](int n) {
    return [&, n] {
      ran.push_back(n);
      onMain.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
    };
  };
  executor.post(task(1));
  EXPECT_TRUE(ran.empty());
  // Joining at once fixes the order: task 2 is posted after task 1 and before the wait begins.
  std::thread([&] { executor.post(task(2)); }).join();
  QTRY_COMPARE_WITH_TIMEOUT(ran.size(), std::size_t{2}, 5000);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(onMain, (std::vector<bool>{true, true}));
}

TEST(QtAdapterTests, TasksLeftWhenTheExecutorGoesAwayNeverRun) {
  bool ran = false;
  {
    QtMainExecutor executor;
    executor.post([&] { ran = true; });
  }
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

TEST(QtAdapterTests, SchedulerFiresOnceAfterTheDelayUnlessCancelled) {
  QtScheduler scheduler;
  int fired = 0;
  int cancelledFired = 0;
  const auto before = scheduler.now();
  auto handle = scheduler.schedule(std::chrono::milliseconds(20), [&] { ++fired; });
  // Due at 1 ms, long before the 20 ms timer that the test waits for, so a cancel without effect
  // would show in the count.
  auto cancelled = scheduler.schedule(std::chrono::milliseconds(1), [&] { ++cancelledFired; });
  cancelled.cancel();
  {
    // A dropped handle cancels its timer too.
    auto dropped = scheduler.schedule(std::chrono::milliseconds(1), [&] { ++cancelledFired; });
  }
  EXPECT_TRUE(handle.isActive());
  QTRY_COMPARE_WITH_TIMEOUT(fired, 1, 5000);
  // The clock was read before scheduling, so the span covers the whole delay.
  EXPECT_GE(scheduler.now() - before, std::chrono::milliseconds(20));
  QCoreApplication::processEvents();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(cancelledFired, 0);
}

}  // namespace
}  // namespace pelvaro
