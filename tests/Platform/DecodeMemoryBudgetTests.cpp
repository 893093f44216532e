#include "Platform/DecodeMemoryBudget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace pelvaro {
namespace {

TEST(DecodeMemoryBudgetTest, ADecodeWaitsForItsShareAndOneLargerThanTheWholeNeverStarts) {
  DecodeMemoryBudget budget(100);
  EXPECT_FALSE(budget.reserve(101));

  auto first = budget.reserve(60);
  ASSERT_TRUE(first);
  auto small = budget.reserve(40);
  ASSERT_TRUE(small);
  small.reset();

  std::atomic<bool> started = false;
  std::jthread second([&] {
    const auto reservation = budget.reserve(60);
    started = true;
  });
  // The second decode is inside `reserve`, which it cannot leave while the
  // first holds its share.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (budget.waiting() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  EXPECT_EQ(budget.waiting(), 1);
  EXPECT_FALSE(started);
  first.reset();
  second.join();
  EXPECT_TRUE(started);
  EXPECT_TRUE(budget.reserve(100));
}

}  // namespace
}  // namespace pelvaro
