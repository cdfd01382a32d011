/*
 * Tests that wug::log::IntervalLogger's ToLog returns true on the first call and afterwards at
 * most once per interval, including under eight threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "wug/log.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(IntervalLoggerTest, FirstCallPassesThenOnePerInterval) {
  wug::log::IntervalLogger gate(1);
  const auto first = Clock::now();
  EXPECT_TRUE(gate.ToLog());
  EXPECT_FALSE(gate.ToLog());

  // Within five seconds the gate opens again, and not before one second.
  bool reopened = false;
  // Polls every 10 ms for up to five seconds, so a slow machine cannot fail the test, while the
  // one-second lower bound is still checked.
  while (Clock::now() - first < std::chrono::seconds(5)) {
    if (gate.ToLog()) {
      reopened = true;
      EXPECT_GE(Clock::now() - first, std::chrono::seconds(1));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(reopened);
  EXPECT_FALSE(gate.ToLog());
}

TEST(IntervalLoggerTest, OnlyOneOfManyThreadsPassesWithinAnInterval) {
  wug::log::IntervalLogger gate(1);
  std::atomic<int> passed{0};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // Each thread stops after 300 ms, well inside the 1 s interval, so only the first pass may
      // succeed.
      for (int i = 0; i < 100000 && Clock::now() - start < std::chrono::milliseconds(300); ++i) {
        if (gate.ToLog()) passed.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(passed.load(), 1);
}

}  // namespace
