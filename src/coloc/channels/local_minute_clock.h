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
    return seconds == last_seconds_ ? last_minute_ : NewSecond(seconds);
  }

  // localtime_r's answer, uncached.
  static int64_t MinuteByLocaltime(int64_t seconds);

 private:
  int64_t NewSecond(int64_t seconds);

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
  HourOffset hours_[kHours];
  // The last local day seen (days since 1970) and its yyyyMMdd0000.
  int64_t day_ = std::numeric_limits<int64_t>::min();
  int64_t date_ = 0;
};

}  // namespace ozm::wjp
