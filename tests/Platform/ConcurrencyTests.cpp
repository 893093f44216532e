#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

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

// A thread's own state (a decoder, a formatter) is made once: the threads of
// one window serve the next. A child made by fork() has none of its parent's
// kept threads and makes its own.
TEST(SlidingWindowTests, KeepsItsThreadsForTheNextWindowAlsoInAForkedChild) {
  const auto threadsOfAWindow = [] {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::latch together(4);
    runSlidingWindow(4, 4, {}, [&](std::size_t) {
      together.arrive_and_wait();
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    });
    return threads;
  };
  // The parent keeps idle threads that its child does not have.
  ASSERT_EQ(threadsOfAWindow().size(), 4U);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto first = threadsOfAWindow();
    // Its three helpers go back to waiting just after the window has ended.
    while (keptthreads::idleCount() < 3) std::this_thread::yield();
    ::_exit(first.size() == 4 && threadsOfAWindow() == first ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(RunBesideTests, BothRunAtOnceAndWhatEitherThrowsArrivesAfterBothEnded) {
  std::latch together(2);
  std::atomic<int> ended{0};
  runBeside([&] { together.arrive_and_wait(), ++ended; }, [&] { together.arrive_and_wait(), ++ended; });
  EXPECT_EQ(ended.load(), 2);

  for (const bool besideThrows : {true, false}) {
    std::atomic<bool> otherEnded = false;
    const auto fail = [] { throw std::runtime_error("failed"); };
    const auto finish = [&] { otherEnded = true; };
    if (besideThrows)
      EXPECT_THROW(runBeside(fail, finish), std::runtime_error);
    else
      EXPECT_THROW(runBeside(finish, fail), std::runtime_error);
    EXPECT_TRUE(otherEnded) << besideThrows;
  }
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
