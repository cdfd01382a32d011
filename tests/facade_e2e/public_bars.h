// Checks of the public K-lines the local platform's bars arrive as, shared by
// the end-to-end tests of both modes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "orvane/zyl/hrv_records.h"

namespace zyl_test {

// The figures of a packed public K-line as plain integers, for the
// assertion macros, which bind references.
struct Bar {
  int64_t time, open, high, low, close, volume, value;
};
inline Bar Plain(const ::orvane::zyl::MDKLine& k) {
  return {k.kline_time,  k.open_price,   k.high_price, k.low_price,
          k.close_price, k.volume_trade, k.value_trade};
}

// A public K-line's value (yuan) against its volume (shares) times its price
// range (yuan x 10000): the value of a bar is traded between its low and high.
inline void ExpectValueWithinVolumeTimesRange(const Bar& bar) {
  ASSERT_GT(bar.volume, 0) << bar.time;
  const double price = static_cast<double>(bar.value) * 10000.0 / bar.volume;
  EXPECT_GE(price, bar.low - 10000.0 / bar.volume) << bar.time;  // the value truncates to a yuan
  EXPECT_LE(price, static_cast<double>(bar.high)) << bar.time;
}

}  // namespace zyl_test
