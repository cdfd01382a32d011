#include "common/time_scale.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>

namespace {

using ozm::common::DurationKind;
using ozm::common::ScaledMillis;
using ozm::common::ScopedTimeScale;
using ozm::common::TimeScale;

TEST(TimeScaleTest, DefaultsLeaveEveryDurationUnchanged) {
  EXPECT_EQ(TimeScale(), 1.0);
  for (int64_t ms : {int64_t{0}, int64_t{1}, int64_t{30000}, int64_t{600000},
                     std::numeric_limits<int64_t>::max()}) {
    EXPECT_EQ(ScaledMillis(ms), ms);
  }
  EXPECT_EQ(ozm::common::Scaled(std::chrono::milliseconds(40000)).count(), 40000);
}

TEST(TimeScaleTest, ScopedFactorShortensAndIsRestored) {
  {
    ScopedTimeScale scale(0.001);
    struct {
      int64_t in;
      int64_t out;
    } const cases[] = {{30000, 30}, {600000, 600}, {1, 1}, {400, 1}, {0, 0}, {-5, -5}};
    for (const auto& c : cases) EXPECT_EQ(ScaledMillis(c.in), c.out) << c.in;
    {
      ScopedTimeScale longer(1e300);
      EXPECT_EQ(ScaledMillis(10), std::numeric_limits<int64_t>::max());
    }
    EXPECT_EQ(ScaledMillis(10000), 10);
  }
  EXPECT_EQ(TimeScale(), 1.0);
}

TEST(TimeScaleTest, InvalidFactorMeansUnscaled) {
  for (double factor : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity()}) {
    ScopedTimeScale scale(factor);
    EXPECT_EQ(TimeScale(), 1.0) << factor;
  }
}

// A test shortens the rules it is about; how long connecting and logging on
// may take stays real unless the test says otherwise, and the other way round.
TEST(TimeScaleTest, EachKindHasItsOwnFactor) {
  {
    ScopedTimeScale rules(0.01);
    EXPECT_EQ(ScaledMillis(10000), 100);
    EXPECT_EQ(ScaledMillis(10000, DurationKind::kSetUp), 10000);
    {
      ScopedTimeScale set_up(0.5, DurationKind::kSetUp);
      EXPECT_EQ(ScaledMillis(10000, DurationKind::kSetUp), 5000);
      EXPECT_EQ(ScaledMillis(10000), 100);
      EXPECT_EQ(ozm::common::Scaled(std::chrono::milliseconds(40000), DurationKind::kSetUp).count(),
                20000);
    }
    EXPECT_EQ(TimeScale(DurationKind::kSetUp), 1.0);
    EXPECT_EQ(TimeScale(), 0.01);
  }
  EXPECT_EQ(TimeScale(), 1.0);
}

// A thread sleeping through a long scaled limit with a watch wakes when a
// test shortens the limit, and sees the new deadline; once the watch is gone
// a change calls nothing.
TEST(TimeScaleTest, AWatchWakesASleeperWhenAFactorChanges) {
  using namespace std::chrono_literals;
  std::mutex mu;
  std::condition_variable cv;
  bool sleeping = false;
  bool done = false;
  int changes = 0;
  std::thread sleeper([&] {
    const ozm::common::TimeScaleWatch watch([&] {
      std::lock_guard<std::mutex> lock(mu);
      ++changes;
      cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(mu);
    sleeping = true;
    cv.notify_all();
    const auto start = std::chrono::steady_clock::now();
    // 600 s at the real factor; the deadline is computed anew after each wake.
    while (std::chrono::steady_clock::now() - start < ozm::common::Scaled(600000ms)) {
      cv.wait_until(lock, start + ozm::common::Scaled(600000ms));
    }
    done = true;
    cv.notify_all();
  });
  bool woke = false;
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return sleeping; }));
  }
  {
    const ScopedTimeScale fast(0.0001);  // 600 s become 60 ms
    std::unique_lock<std::mutex> lock(mu);
    woke = cv.wait_for(lock, 30s, [&] { return done; });
  }
  if (!woke) ozm::common::SetTimeScaleForTesting(0.0001);  // release the sleeper
  sleeper.join();
  EXPECT_TRUE(woke);
  const int seen = changes;
  EXPECT_GE(seen, 1);
  ozm::common::SetTimeScaleForTesting(1.0);
  EXPECT_EQ(changes, seen);
}

}  // namespace
