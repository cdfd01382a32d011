// The local minute of a pushed K-line, yyyyMMddHHmm, without a time-zone
// lookup per record.
#pragma once

#include <cstdint>
#include <limits>

namespace ozm::wjp {

// Gives exactly what localtime_r gives for the zone in force (including
// daylight-saving changes), but asks localtime_r only twice per hour of UTC
// plus once per distinct second value that falls in an hour with an offset
// change: the records of one frame share a second, and the offset of an
// hour without a change is cached, so the calendar arithmetic is done here
// without glibc's time-zone lock.
//
// One object per decoding thread; not thread-safe. The zone is the one
// localtime_r uses (read by glibc at its first use); a test that changes TZ
// makes a new object.
class LocalMinuteClock {
 public:
  // yyyyMMddHHmm in local time; 0 when localtime_r cannot represent it.
  int64_t Minute(int64_t seconds) {
    if (seconds == last_seconds_) return last_minute_;
    // A later second of the last hour, before the local hour turns: the
    // usual next frame, done here without a call.
    const uint64_t into_hour = static_cast<uint64_t>(seconds) - static_cast<uint64_t>(hour_start_);
    if (hour_known_ && into_hour < 3600) {
      const int64_t minutes = (hour_second_ + static_cast<int64_t>(into_hour)) / 60;
      if (hour_local_mm_ + minutes < 60) {
        last_seconds_ = seconds;
        last_minute_ = hour_value_ + minutes;
        return last_minute_;
      }
    }
    return NewSecond(seconds);
  }

  // localtime_r's answer, uncached.
  static int64_t MinuteByLocaltime(int64_t seconds);

 private:
  int64_t NewSecond(int64_t seconds);
  int64_t ByHourOffset(int64_t seconds);

  // The offsets of a few recent UTC hours, by hour modulo kHours: K-lines
  // of several periods (and replayed bars) come from several hours at once.
  static constexpr int kHours = 8;
  struct HourOffset {
    int64_t hour = std::numeric_limits<int64_t>::min();
    int64_t offset = 0;    // seconds east of UTC
    bool uniform = false;  // one offset for the whole hour
  };

  int64_t last_seconds_ = std::numeric_limits<int64_t>::min();
  int64_t last_minute_ = 0;
  // The last UTC hour with one offset that the arithmetic below handled: a
  // second in it is its start's local minute plus whole minutes, as long as
  // the local day does not change (consecutive bars of one hour then cost an
  // addition, not a division chain).
  bool hour_known_ = false;
  int64_t hour_start_ = 0;     // UTC seconds
  int64_t hour_value_ = 0;     // yyyyMMddHHmm at hour_start_
  int64_t hour_second_ = 0;    // the local second of that minute, 0..59
  int64_t hour_local_mm_ = 0;  // the minute digits of hour_value_
  int64_t hour_local_hh_ = 0;  // the hour digits of hour_value_
  HourOffset hours_[kHours];
  // The last local day seen (days since 1970) and its yyyyMMdd0000.
  int64_t day_ = std::numeric_limits<int64_t>::min();
  int64_t date_ = 0;
};

}  // namespace ozm::wjp
