#include "common/lightweight_semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

TEST(LightweightSemaphoreTest, CountsAreTakenOneByOne) {
  LightweightSemaphore sema;
  EXPECT_FALSE(sema.tryWait());
  EXPECT_FALSE(sema.wait(0));
  sema.signal();
  sema.signal();
  EXPECT_TRUE(sema.tryWait());
  EXPECT_TRUE(sema.wait(10));
  EXPECT_FALSE(sema.wait(10));
  EXPECT_EQ(sema.availableApprox(), 0);
}

// A waiter without spinning polls with 1 us timed waits, so it is almost
// always registered as a sleeper whose wait is about to time out, while the
// producer releases counts more slowly than the waits end. Now and then a
// count claims the waiter just as its wait times out; the waiter must then
// take that count's post instead of leaving it behind to end a later wait
// that no count was released for.
TEST(LightweightSemaphoreTest, TimedOutWaiterNeitherLosesNorInventsCounts) {
  constexpr int kCounts = 1500;
  LightweightSemaphore sema(0);
  int taken = 0;
  std::thread consumer([&] {
    for (int i = 0; i < kCounts; ++i) {
      while (!sema.waitFor(std::chrono::microseconds(1))) {
      }
      ++taken;
    }
  });
  for (int i = 0; i < kCounts; ++i) {
    sema.signal();
    const auto next = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
    while (std::chrono::steady_clock::now() < next) std::this_thread::yield();
  }
  consumer.join();
  EXPECT_EQ(taken, kCounts);
  EXPECT_EQ(sema.availableApprox(), 0);
  EXPECT_FALSE(sema.wait(20)) << "a post was left behind";
  EXPECT_EQ(sema.availableApprox(), 0);
}

// Several threads sleep in untimed waits while several release counts: each
// count wakes exactly one wait.
TEST(LightweightSemaphoreTest, EveryCountWakesExactlyOneWaiter) {
  constexpr int kThreadsEachSide = 3;
  constexpr int kCountsPerThread = 10000;
  LightweightSemaphore sema;
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreadsEachSide; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < kCountsPerThread; ++n) {
        sema.wait();
        ++taken;
      }
    });
    threads.emplace_back([&] {
      for (int n = 0; n < kCountsPerThread; ++n) sema.signal();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(taken.load(), kThreadsEachSide * kCountsPerThread);
  EXPECT_EQ(sema.availableApprox(), 0);
  EXPECT_FALSE(sema.tryWait());
}

}  // namespace
