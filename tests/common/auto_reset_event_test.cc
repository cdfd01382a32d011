#include "common/auto_reset_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Polls until `predicate` holds or 5 s pass: yielding at first, since most
// conditions come true within microseconds, then sleeping.
template <typename Predicate>
bool Eventually(Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int polls = 0; !predicate(); ++polls) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (polls < 1000) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

TEST(AutoResetEventTest, SignalsWithNobodyWaitingCollapseIntoOne) {
  AutoResetEvent event;
  event.signal();
  event.signal();
  EXPECT_EQ(event.status(), 1);
  event.wait();  // returns at once

  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    event.wait();
    woke = true;
  });
  ASSERT_TRUE(Eventually([&] { return event.status() == -1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(woke.load());
  event.signal();
  waiter.join();
  EXPECT_TRUE(woke.load());
  EXPECT_EQ(event.status(), 0);
}

TEST(AutoResetEventTest, SignalReleasesExactlyOneOfTwoWaiters) {
  AutoResetEvent event;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      event.wait();
      ++woken;
    });
  }
  ASSERT_TRUE(Eventually([&] { return event.status() == -2; }));
  event.signal();
  ASSERT_TRUE(Eventually([&] { return woken.load() == 1; }));
  EXPECT_EQ(event.status(), -1);
  event.signal();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 2);
  EXPECT_EQ(event.status(), 0);
}

TEST(AutoResetEventTest, TimedWaitGivesUpAndLeavesTheEventUsable) {
  AutoResetEvent event;
  EXPECT_FALSE(event.wait(0));
  EXPECT_FALSE(event.wait(20));
  EXPECT_EQ(event.status(), 0);
  event.signal();
  EXPECT_TRUE(event.wait(0));
  EXPECT_EQ(event.status(), 0);
}

// A waiter polls with wait(0), which registers as a waiter and withdraws at
// once, racing every withdrawal against the signals. Each signal reaches the
// waiter exactly once: none is lost, and none is left behind in the
// semaphore to end a later wait that nobody signalled.
TEST(AutoResetEventTest, TimedOutWaiterNeverLosesNorDuplicatesASignal) {
  // Rounds for 2 s rather than a fixed count: a slow machine makes fewer.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  AutoResetEvent event;
  std::atomic<int> received{0};
  std::atomic<bool> give_up{false};
  std::thread waiter([&] {
    for (;;) {
      while (!event.wait(0)) {
        if (give_up.load()) return;
      }
      ++received;
    }
  });
  int rounds = 0;
  for (; std::chrono::steady_clock::now() < end; ++rounds) {
    event.signal();
    if (!Eventually([&] { return received.load() == rounds + 1; })) {
      ADD_FAILURE() << "signal of round " << rounds << " was lost";
      break;
    }
  }
  give_up = true;
  waiter.join();
  EXPECT_EQ(received.load(), rounds);
  EXPECT_GT(rounds, 0);
  EXPECT_EQ(event.status(), 0);
  EXPECT_FALSE(event.wait(20)) << "a signal was left behind";
  std::printf("%d rounds\n", rounds);
}

// Producers hand items over through a queue and signal; consumers drain it
// and sleep in wait(). A lost wake-up leaves items behind with every
// consumer asleep, which the deadline below catches.
TEST(AutoResetEventTest, ProducersAndConsumersLoseNoWakeUp) {
  constexpr int kProducers = 3;
  constexpr int kConsumers = 2;
  constexpr int kItemsPerProducer = 20000;
  AutoResetEvent event;
  std::mutex mutex;
  std::deque<int> queue;
  std::atomic<int> consumed{0};
  std::atomic<bool> producing_done{false};

  std::vector<std::thread> consumers;
  for (int c = 0; c < kConsumers; ++c) {
    consumers.emplace_back([&] {
      for (;;) {
        bool took = false;
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (!queue.empty()) {
            queue.pop_front();
            took = true;
          }
        }
        if (took) {
          ++consumed;
          continue;
        }
        if (producing_done.load() && consumed.load() == kProducers * kItemsPerProducer) {
          event.signal();  // let the other consumer see the end too
          return;
        }
        event.wait();
      }
    });
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < kItemsPerProducer; ++i) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          queue.push_back(i);
        }
        event.signal();
      }
    });
  }
  for (std::thread& t : producers) t.join();
  producing_done = true;
  event.signal();

  const bool all_consumed =
      Eventually([&] { return consumed.load() == kProducers * kItemsPerProducer; });
  EXPECT_TRUE(all_consumed) << consumed.load();
  if (!all_consumed) {
    // Unblock the consumers so the test can end.
    std::lock_guard<std::mutex> lock(mutex);
    queue.clear();
    consumed = kProducers * kItemsPerProducer;
  }
  event.signal();
  for (std::thread& t : consumers) t.join();
}

// The hand-off every worker of the library makes: the producer publishes with
// a plain store, then signals; the consumer drains, then waits. Millions of
// hand-offs for a few seconds, in bursts after which the producer waits for
// the consumer, so that the consumer goes to sleep over and over. A lost
// wake-up shows as a timed-out wait although a signal had already returned
// for an item the consumer has not seen. Bounded in time, not in count, so a
// slow machine makes fewer hand-offs rather than a time-out.
TEST(AutoResetEventTest, MillionsOfHandOffsWithoutAStall) {
  constexpr auto kRunFor = std::chrono::seconds(3);
  AutoResetEvent event;
  std::atomic<int64_t> published{0};
  std::atomic<int64_t> signals_done{0};
  std::atomic<int64_t> consumed{0};
  std::atomic<int64_t> last{-1};  // the final item, once the producer stops
  std::atomic<int64_t> stalls{0};
  std::atomic<int64_t> sleeps{0};

  std::thread consumer([&] {
    for (;;) {
      const int64_t seen = published.load(std::memory_order_acquire);
      consumed.store(seen, std::memory_order_release);
      if (last.load(std::memory_order_acquire) == seen) break;
      // Signals that returned before this wait began; one of them for an
      // item not yet seen must end the wait at once.
      const int64_t done_before_wait = signals_done.load(std::memory_order_acquire);
      sleeps.fetch_add(1, std::memory_order_relaxed);
      if (!event.wait(2000) && done_before_wait > seen) ++stalls;
    }
  });

  const auto end = std::chrono::steady_clock::now() + kRunFor;
  uint32_t random = 12345;
  int64_t item = 0;
  while (std::chrono::steady_clock::now() < end) {
    random = random * 1103515245u + 12345u;
    const int64_t burst = 1 + (random >> 16) % 16;
    for (int64_t i = 0; i < burst; ++i) {
      published.store(++item, std::memory_order_release);
      event.signal();
      signals_done.store(item, std::memory_order_release);
    }
    while (consumed.load(std::memory_order_acquire) < item) std::this_thread::yield();
  }
  last.store(item, std::memory_order_release);
  event.signal();
  consumer.join();
  EXPECT_EQ(stalls.load(), 0);
  EXPECT_EQ(consumed.load(), item);
  EXPECT_GT(item, 0);
  std::printf("%lld hand-offs, %lld waits in %lld s\n", static_cast<long long>(item),
              static_cast<long long>(sleeps.load()), static_cast<long long>(kRunFor.count()));
  ::testing::Test::RecordProperty("hand_offs", std::to_string(item));
}

}  // namespace
