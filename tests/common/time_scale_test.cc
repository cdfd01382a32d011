#include "common/time_scale.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace {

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

}  // namespace
