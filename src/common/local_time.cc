/*
 * Formats local wall-clock readings as text with localtime_r and snprintf; DateOf serves both date
 * functions, and each result is cut to what snprintf wrote, or empty when it fails.
 */
#include "common/local_time.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace ozm {
namespace common {
namespace {

std::string DateOf(time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  const int len = std::snprintf(text, sizeof(text), "%04d-%02d-%02d", local.tm_year + 1900,
                                local.tm_mon + 1, local.tm_mday);
  // snprintf returns the length it wanted, so min keeps the copy inside the buffer if a wide year
  // ever truncates.
  return len > 0 ? std::string(text, std::min(static_cast<size_t>(len), sizeof(text) - 1))
                 : std::string();
}

}  // namespace

std::string LocalTimeText() {
  timeval now{};
  gettimeofday(&now, nullptr);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  char text[64];
  const int len =
      std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%06ld", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                    static_cast<long>(now.tv_usec));
  return len > 0 ? std::string(text, std::min(static_cast<size_t>(len), sizeof(text) - 1))
                 : std::string();
}

std::string LocalDateText() { return DateOf(std::time(nullptr)); }

std::string LocalDateDaysAgo(uint32_t days) {
  // Widening before the multiply keeps 50000 days (4.32e9 s) from wrapping in 32 bits.
  return DateOf(std::time(nullptr) - static_cast<time_t>(days) * 86400);
}

}  // namespace common
}  // namespace ozm
