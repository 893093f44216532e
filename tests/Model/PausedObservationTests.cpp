/*
 * Checks that restarting an observation while its first fetch is stuck returns promptly and that
 * only the newer result is shown. The first fetch waits on a future, the restart happens
 * meanwhile, and the executor delivers results afterwards.
 */
#include <gtest/gtest.h>

#include <future>

#include "BlockingQueue.h"
#include "ManualScheduler.h"
#include "Pelvaro/Model/PausedObservation.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "PelvaroCore/TimelineQueries.h"

namespace pelvaro {
namespace {

using namespace std::chrono_literals;

TEST(PausedObservationTests, StartingAgainNeverWaitsForTheFetchItReplaces) {
  const TimelineQueries queries(PelvaroDatabase::inMemory());
  testing::QueueExecutor executor;
  testing::ManualScheduler scheduler;
  std::vector<int> shown;
  testing::BlockingQueue<bool> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  PausedObservation<int> observation(executor, scheduler, 1s);
  observation.start(
      queries,
      [&](Connection&) {
        entered.push(true);
        // The wait is bounded: a restart that waited for this fetch would take about ten seconds
        // and miss the five second limit instead of hanging.
        released.wait_for(10s);
        return 1;
      },
      [&](int value) { shown.push_back(value); }, [](const std::string&) {});
  // Makes sure the first fetch is running before it is replaced.
  ASSERT_TRUE(entered.pop());

  const auto before = std::chrono::steady_clock::now();
  observation.start(
      queries, [](Connection&) { return 2; }, [&](int value) { shown.push_back(value); }, [](const std::string&) {});
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << "the replaced fetch was waited for";

  release.set_value();
  ASSERT_TRUE(executor.runUntil([&] { return !shown.empty(); }));
  // Pumps a little longer, so a late 1 from the replaced fetch would have time to appear.
  executor.runUntil([] { return false; }, 100ms);
  EXPECT_EQ(shown, std::vector<int>{2}) << "the replaced result is dropped";
}

}  // namespace
}  // namespace pelvaro
