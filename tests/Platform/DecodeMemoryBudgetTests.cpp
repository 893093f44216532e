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
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(started);
  first.reset();
  second.join();
  EXPECT_TRUE(started);
  EXPECT_TRUE(budget.reserve(100));
}

}  // namespace
}  // namespace pelvaro
