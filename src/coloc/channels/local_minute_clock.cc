#include "coloc/channels/local_minute_clock.h"

#include <ctime>

namespace ozm::wjp {
namespace {

// Beyond about ±31,000 years localtime_r is asked directly.
constexpr int64_t kArithmeticRange = int64_t{1000000000000};

int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The UTC offset localtime_r applies at `seconds`; false when it fails.
bool OffsetAt(int64_t seconds, int64_t* offset) {
  const time_t as_time = static_cast<time_t>(seconds);
  struct tm local = {};
  if (localtime_r(&as_time, &local) == nullptr) return false;
  *offset = local.tm_gmtoff;
  return true;
}

// yyyyMMdd0000 of a count of days since 1970-01-01, on the proleptic
// Gregorian calendar (days-to-civil after H. Hinnant).
int64_t DateOfDays(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return year * 100000000 + month * 1000000 + day * 10000;
}

}  // namespace

int64_t LocalMinuteClock::MinuteByLocaltime(int64_t seconds) {
  const time_t as_time = static_cast<time_t>(seconds);
  struct tm local = {};
  if (localtime_r(&as_time, &local) == nullptr) return 0;
  return (int64_t{local.tm_year} + 1900) * 100000000 + (int64_t{local.tm_mon} + 1) * 1000000 +
         int64_t{local.tm_mday} * 10000 + int64_t{local.tm_hour} * 100 + local.tm_min;
}

int64_t LocalMinuteClock::NewSecond(int64_t seconds) {
  last_seconds_ = seconds;
  if (hour_known_) {
    // Unsigned: far-off seconds wrap to large values and miss.
    const uint64_t into_hour = static_cast<uint64_t>(seconds) - static_cast<uint64_t>(hour_start_);
    if (into_hour < 3600) {
      const int64_t minutes = (hour_second_ + static_cast<int64_t>(into_hour)) / 60;  // 0..60
      if (hour_local_mm_ + minutes < 60) {
        last_minute_ = hour_value_ + minutes;
        return last_minute_;
      }
      // Into the next local hour (at most one), on the same local day.
      if (hour_local_hh_ < 23) {
        last_minute_ = hour_value_ + minutes - 60 + 100;
        return last_minute_;
      }
    }
  }
  last_minute_ = ByHourOffset(seconds);
  return last_minute_;
}

int64_t LocalMinuteClock::ByHourOffset(int64_t seconds) {
  if (seconds < -kArithmeticRange || seconds > kArithmeticRange) {
    return MinuteByLocaltime(seconds);
  }
  const int64_t hour = FloorDiv(seconds, 3600);
  HourOffset& cached = hours_[static_cast<uint64_t>(hour) % kHours];
  if (cached.hour != hour) {
    cached.hour = hour;
    // The offset holds for the whole hour when it is the same at both ends:
    // a change inside the hour (some zones change on the half hour, old
    // ones at odd seconds) shows as a difference.
    int64_t at_start = 0;
    int64_t at_end = 0;
    cached.uniform = OffsetAt(hour * 3600, &at_start) && OffsetAt(hour * 3600 + 3599, &at_end) &&
                     at_start == at_end;
    cached.offset = at_start;
  }
  if (!cached.uniform) return MinuteByLocaltime(seconds);
  const int64_t local = seconds + cached.offset;
  const int64_t days = FloorDiv(local, 86400);
  if (days != day_) {
    day_ = days;
    date_ = DateOfDays(days);
  }
  const int64_t of_day = local - days * 86400;
  const int64_t minute = date_ + (of_day / 3600) * 100 + (of_day % 3600) / 60;
  // Remembered from the start of this hour, for the next seconds in it.
  const int64_t start_local = hour * 3600 + cached.offset;
  const int64_t start_day = FloorDiv(start_local, 86400);
  if (start_day == days) {
    const int64_t start_of_day = start_local - start_day * 86400;
    hour_known_ = true;
    hour_start_ = hour * 3600;
    hour_local_hh_ = start_of_day / 3600;
    hour_local_mm_ = (start_of_day % 3600) / 60;
    hour_second_ = start_of_day % 60;
    hour_value_ = date_ + hour_local_hh_ * 100 + hour_local_mm_;
  }
  return minute;
}

}  // namespace ozm::wjp
