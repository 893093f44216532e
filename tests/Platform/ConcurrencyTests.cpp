#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <set>

#include "Platform/Concurrency.h"

namespace pelvaro {
namespace {

TEST(SlidingWindowTests, RunsEveryJobNeverMoreThanTheWidthAtOnce) {
  struct Case {
    std::size_t count, width, expectedPeak;
  };
  for (const Case c : {Case{48, 4, 4}, Case{3, 4, 3}, Case{5, 0, 1}, Case{0, 4, 0}}) {
    std::atomic<int> running{0}, peak{0};
    std::mutex mutex;
    std::multiset<std::size_t> seen;
    std::latch filled(static_cast<std::ptrdiff_t>(c.expectedPeak));
    runSlidingWindow(c.count, c.width, {}, [&](std::size_t i) {
      const int now = ++running;
      for (int p = peak; now > p && !peak.compare_exchange_weak(p, now);) {
      }
      // The first window waits until it is full, so the peak is reached for sure.
      if (i < c.expectedPeak) {
        filled.count_down();
        filled.wait();
      }
      {
        std::lock_guard lock(mutex);
        seen.insert(i);
      }
      --running;
    });
    EXPECT_EQ(seen.size(), c.count);
    EXPECT_EQ(std::set<std::size_t>(seen.begin(), seen.end()).size(), c.count) << "each job once";
    EXPECT_EQ(static_cast<std::size_t>(peak.load()), c.expectedPeak);
  }
}

TEST(SlidingWindowTests, StopSkipsJobsNotYetStartedAndErrorsArriveAfterAllEnded) {
  std::stop_source stop;
  std::atomic<int> started{0};
  runSlidingWindow(100, 2, stop.get_token(), [&](std::size_t) {
    if (++started == 3) stop.request_stop();
  });
  EXPECT_LE(started.load(), 4);

  std::atomic<int> finished{0};
  EXPECT_THROW(runSlidingWindow(10, 3, {},
                                [&](std::size_t i) {
                                  ++finished;
                                  if (i == 0) throw std::runtime_error("one photo failed");
                                }),
               std::runtime_error);
  EXPECT_EQ(finished.load(), 10) << "one failing job does not stop the others";
}

TEST(WaitTests, CancellationEndsAWaitPromptly) {
  std::stop_source stop;
  std::jthread canceller([&] { stop.request_stop(); });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(waitFor(stop.get_token(), std::chrono::hours(1)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_TRUE(waitFor({}, std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace pelvaro
