/*
 * Generates a deterministic simulated price history for each security code. PathPrice gives a
 * price for every calendar minute from the code's hash and the minute, consecutive path prices
 * become one-minute bars, and Aggregate and Merge combine those bars into longer ones. Calendar
 * minutes count local wall-clock minutes since the epoch, and the civil-day helpers convert them
 * to and from yyyymmdd dates and HHMM times. Query bars, partial bars, day totals, the open and
 * the previous close all derive from the same path, so answers for one code and minute agree.
 * Prices are in ten-thousandths of a yuan.
 */
#include "sim/market_data.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace sim {
namespace {

constexpr int64_t kMinutesPerDay = 1440;
// The two sessions, in minutes of the day: 09:30 to 11:30 and 13:00 to 15:00.
constexpr int64_t kSessions[2][2] = {{570, 690}, {780, 900}};
constexpr double kTwoPi = 6.283185307179586;

// Scrambles a 64-bit value with xor-shifts and multiplies; equal inputs always give equal outputs,
// which keeps every generated bar reproducible.
uint64_t Mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// Hashes the code's bytes with one multiply-xor step per byte; the hash fixes a code's phases, its
// noise and, for most codes, its base price.
uint64_t CodeHash(const std::string& code) {
  uint64_t hash = 1469598103934665603ULL;
  for (unsigned char c : code) hash = (hash ^ c) * 1099511628211ULL;
  return hash;
}

// Divides rounding toward negative infinity: FloorDiv(-1, 1440) is 0 - 1 = -1 where plain division
// gives 0, so minutes before the epoch fall on the previous day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // January and February are counted at the end of the previous year, so a leap day ends the
  // shifted year.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Does the reverse of DaysFromCivil and returns the date as yyyymmdd in one integer.
int32_t CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  return static_cast<int32_t>(y * 10000 + m * 100 + d);
}

// Splits yyyymmdd into year, month and day.
int64_t DayOf(int32_t date) { return DaysFromCivil(date / 10000, date / 100 % 100, date % 100); }

bool IsWeekdayDay(int64_t day) {
  // The floor-based remainder keeps the weekday in 0..6 for days before the epoch too; day 2 gives
  // 6, a Saturday.
  const int64_t weekday = FloorDiv(day + 4, 7) * -7 + day + 4;  // 0 Sunday; 1970-01-01 a Thursday
  return weekday >= 1 && weekday <= 5;
}

// The smallest price step: a cent, or one unit for prices below a yuan.
int64_t Tick(int64_t base) { return base >= 10000 ? 100 : 1; }

int64_t RoundToTick(double price, int64_t tick) {
  // Rounds to the nearest tick multiple but never below one tick: 102345.6 with tick 100 becomes
  // 1023 ticks, which is 102300.
  return std::max<int64_t>(tick, static_cast<int64_t>(std::llround(price / tick)) * tick);
}

// A whole minute bar from its open and close: the high and low a few ticks
// beyond them, the volume a few hundred lots.
MarketBar BarFrom(uint64_t hash, int64_t base, int64_t minute, int64_t open, int64_t close) {
  const int64_t tick = Tick(base);
  const uint64_t noise = Mix(hash ^ Mix(static_cast<uint64_t>(minute) * 3 + 1));
  // reach is the widest wick in ticks, about a two-thousandth of the price and at least one. Base
  // 102300 with tick 100 gives 0, raised to 1, so high and low stretch at most one tick.
  const int64_t reach = std::max<int64_t>(1, base / 2000 / tick);
  MarketBar bar;
  bar.time = minute;
  bar.open = open;
  bar.close = close;
  bar.high = std::max(open, close) + tick * static_cast<int64_t>(noise % (reach + 1));
  bar.low = std::max(
      tick, std::min(open, close) - tick * static_cast<int64_t>((noise >> 16) % (reach + 1)));
  // From 20 to 419 lots of 100 shares.
  bar.volume = 100 * static_cast<int64_t>(20 + (noise >> 32) % 400);
  // Value in yuan x 100000: volume x average price / 10000 gives yuan, and times 100000 that is
  // volume x average x 10.
  bar.value_e5 = bar.volume * ((bar.open + bar.high + bar.low + bar.close) / 4) * 10;
  return bar;
}

// Extends `into` with the bar that follows it. Open and time stay as they were and close comes
// from `next`, so merges must go in time order.
void Merge(const MarketBar& next, MarketBar* into) {
  into->high = std::max(into->high, next.high);
  into->low = std::min(into->low, next.low);
  into->close = next.close;
  into->volume += next.volume;
  into->value_e5 += next.value_e5;
}

// The bar of `count` minutes from `first`, each path price computed once.
MarketBar Aggregate(const std::string& code, int64_t base, int64_t first, int64_t count) {
  // Bar n runs from the path price of minute first+n to that of first+n+1, so count minutes take
  // count+1 path prices and each close is the next open. A count of 0 returns a default bar.
  const uint64_t hash = CodeHash(code);
  int64_t open = PathPrice(code, base, first);
  MarketBar total;
  for (int64_t n = 0; n < count; ++n) {
    const int64_t close = PathPrice(code, base, first + n + 1);
    const MarketBar bar = BarFrom(hash, base, first + n, open, close);
    if (n == 0) {
      total = bar;
    } else {
      Merge(bar, &total);
    }
    open = close;
  }
  return total;
}

// Stamps a calendar minute as yyyymmddHHMM, the date times 10000 plus HHMM.
int64_t MinuteTime(int64_t minute) {
  return static_cast<int64_t>(DateOfMinute(minute)) * 10000 + HhmmOfMinute(minute);
}

}  // namespace

// Three codes have fixed base prices; any other code takes 100000 plus a multiple of 1000 from its
// hash, so from 100000 to 999000.
int64_t BasePrice(const std::string& code) {
  if (code == "600000") return 102300;
  if (code == "600519") return 17250000;
  if (code == "000001") return 113400;
  return 100000 + static_cast<int64_t>(CodeHash(code) % 900) * 1000;
}

int64_t CalendarMinute(int32_t date, int32_t hhmm) {
  // Minutes since the epoch of a local date and HHMM, on the same scale as LocalMinute.
  return DayOf(date) * kMinutesPerDay + hhmm / 100 * 60 + hhmm % 100;
}

int32_t DateOfMinute(int64_t minute) { return CivilFromDays(FloorDiv(minute, kMinutesPerDay)); }

int32_t HhmmOfMinute(int64_t minute) {
  // The floor remainder keeps the minute of the day in 0..1439; minute 570 gives 9 hours and 30
  // minutes, so 930.
  const int64_t of_day = minute - FloorDiv(minute, kMinutesPerDay) * kMinutesPerDay;
  return static_cast<int32_t>(of_day / 60 * 100 + of_day % 60);
}

int64_t LocalMinute(int64_t epoch_ms, int* second) {
  // Local time fields make calendar minutes follow local wall-clock time; a leap second of 60 is
  // clamped to 59.
  const time_t seconds = static_cast<time_t>(FloorDiv(epoch_ms, 1000));
  struct tm local {};
  localtime_r(&seconds, &local);
  if (second != nullptr) *second = std::min(local.tm_sec, 59);
  return DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) * kMinutesPerDay +
         local.tm_hour * 60 + local.tm_min;
}

bool IsWeekday(int32_t date) { return IsWeekdayDay(DayOf(date)); }

int64_t PathPrice(const std::string& code, int64_t base, int64_t minute) {
  // A slow swing over weeks, one over hours and one over minutes, each with a
  // phase of the code's own, and a little noise of the minute.
  const uint64_t hash = CodeHash(code);
  // The swings reach at most 4%, 1.2% and 0.4% over periods of 17 days, 131 minutes and 23
  // minutes, plus up to 0.1% of noise, so prices stay within about 5.7% of base.
  const double m = static_cast<double>(minute);
  const double phase1 = static_cast<double>(hash % 1000) / 1000.0 * kTwoPi;
  const double phase2 = static_cast<double>(hash / 1000 % 1000) / 1000.0 * kTwoPi;
  const double phase3 = static_cast<double>(hash / 1000000 % 1000) / 1000.0 * kTwoPi;
  // Mix(...) % 2001 lies in 0..2000 and is mapped to -1.0..1.0 in steps of 0.001.
  const double noise =
      static_cast<double>(Mix(hash ^ static_cast<uint64_t>(minute)) % 2001) / 1000.0 - 1.0;
  const double factor = 1.0 + 0.04 * std::sin(kTwoPi * m / (kMinutesPerDay * 17.0) + phase1) +
                        0.012 * std::sin(kTwoPi * m / 131.0 + phase2) +
                        0.004 * std::sin(kTwoPi * m / 23.0 + phase3) + 0.001 * noise;
  return RoundToTick(static_cast<double>(base) * factor, Tick(base));
}

MarketBar MinuteBar(const std::string& code, int64_t base, int64_t minute) {
  MarketBar bar = Aggregate(code, base, minute, 1);
  // Aggregate leaves the time as a calendar minute; the published bar carries yyyymmddHHMM
  // instead.
  bar.time = MinuteTime(minute);
  return bar;
}

MarketBar PartialMinuteBar(const std::string& code, int64_t base, int64_t minute, int second) {
  const MarketBar whole = MinuteBar(code, base, minute);
  // The minute trades open -> one extreme (second 20) -> the other (40) ->
  // close (60): down first on a rising bar, up first on a falling one.
  const bool rising = whole.close >= whole.open;
  const int64_t points[4] = {whole.open, rising ? whole.low : whole.high,
                             rising ? whole.high : whole.low, whole.close};
  // Worked: second 29 gives elapsed 30, leg 1 and along 0.5, halfway from the first extreme to the
  // second. Second 59 gives leg 2 and along 1, which is the whole bar's close.
  const int elapsed = std::clamp(second, 0, 59) + 1;  // 1 .. 60
  const int leg = std::min((elapsed - 1) / 20, 2);
  const double along = static_cast<double>(elapsed - leg * 20) / 20.0;
  const int64_t now = RoundToTick(
      static_cast<double>(points[leg]) + along * static_cast<double>(points[leg + 1] - points[leg]),
      Tick(base));
  MarketBar bar = whole;
  bar.close = now;
  // High and low cover the open, the current price and the extremes already passed, points 1..leg.
  bar.high = std::max(whole.open, now);
  bar.low = std::min(whole.open, now);
  for (int n = 1; n <= leg; ++n) {
    bar.high = std::max(bar.high, points[n]);
    bar.low = std::min(bar.low, points[n]);
  }
  // Volume so far in proportion to the elapsed seconds, rounded down to whole lots: 6000 at
  // elapsed 30 gives 3000.
  bar.volume = whole.volume * elapsed / 60 / 100 * 100;
  bar.value_e5 = bar.volume * ((bar.open + bar.high + bar.low + bar.close) / 4) * 10;
  return bar;
}

void DayTotalsBefore(const std::string& code, int64_t base, int64_t minute, int64_t* volume,
                     int64_t* value_e5) {
  // The pushes ask every second for a few securities, the minute moving on
  // by one now and then: each thread keeps the last totals per security and
  // adds the minutes since, instead of summing up to 1440 bars each time.
  struct Totals {
    int64_t base = 0;
    int64_t minute = 0;
    int64_t volume = 0;
    int64_t value_e5 = 0;
  };
  thread_local std::unordered_map<std::string, Totals> last;
  // The totals sum every minute from the day's first minute up to, but not including, `minute`;
  // the caller adds the current minute itself.
  const int64_t day_start = FloorDiv(minute, kMinutesPerDay) * kMinutesPerDay;
  Totals totals;
  totals.base = base;
  totals.minute = day_start;
  const auto known = last.find(code);
  // A cached entry is reused only for the same base and a minute that lies within today and not
  // past `minute`; a new day or a step back starts again from zero.
  if (known != last.end() && known->second.base == base && known->second.minute >= day_start &&
      known->second.minute <= minute) {
    totals = known->second;
  }
  if (minute > totals.minute) {
    const MarketBar bar = Aggregate(code, base, totals.minute, minute - totals.minute);
    totals.volume += bar.volume;
    totals.value_e5 += bar.value_e5;
    totals.minute = minute;
  }
  // Clearing the cache past 4096 codes bounds its size; later calls simply recompute.
  if (last.size() > 4096) last.clear();
  last[code] = totals;
  *volume = totals.volume;
  *value_e5 = totals.value_e5;
}

int64_t DayOpen(const std::string& code, int64_t base, int64_t minute) {
  // The path price at the start of the first session, 09:30 of the minute's day.
  return PathPrice(code, base, FloorDiv(minute, kMinutesPerDay) * kMinutesPerDay + kSessions[0][0]);
}

int64_t PreviousClose(const std::string& code, int64_t base, int64_t minute) {
  // Walks back from yesterday past Saturdays and Sundays and takes the price at the end of the
  // second session.
  int64_t day = FloorDiv(minute, kMinutesPerDay) - 1;
  while (!IsWeekdayDay(day)) --day;
  return PathPrice(code, base, day * kMinutesPerDay + kSessions[1][1]);
}

std::vector<MarketBar> QueryBars(const std::string& code, int64_t base, KlinePeriod period,
                                 int32_t begin_date, int32_t end_date, int32_t begin_hhmm,
                                 int32_t end_hhmm) {
  std::vector<MarketBar> bars;
  const int64_t first_day = DayOf(begin_date);
  const int64_t last_day = DayOf(end_date);
  // from and to are minutes of the day; an end of 0 or less, or one before the begin, means up to
  // the end of the day.
  const int64_t from = begin_hhmm / 100 * 60 + begin_hhmm % 100;
  const int64_t to = end_hhmm <= 0 || end_hhmm < begin_hhmm ? kMinutesPerDay
                                                            : end_hhmm / 100 * 60 + end_hhmm % 100;
  int64_t group = -1;  // the week, month, season or year of bars.back()
  for (int64_t day = first_day; day <= last_day; ++day) {
    if (!IsWeekdayDay(day)) continue;
    const int64_t day_minute = day * kMinutesPerDay;
    const int32_t date = CivilFromDays(day);
    if (period.kind == KlinePeriod::kMinutes) {
      const int64_t step = std::max(period.minutes, 1);
      for (const auto& session : kSessions) {
        // Bars start every step minutes from a session's open: with step 30 the morning bars start
        // at 570, 600, 630 and 660.
        for (int64_t start = session[0]; start < session[1]; start += step) {
          // A start counts only when it lies within from..to, both ends included.
          if (start < from || start > to) continue;
          // A bar that would run past the session end is cut at the end.
          const int64_t count = std::min(step, session[1] - start);
          MarketBar bar = Aggregate(code, base, day_minute + start, count);
          bar.time = MinuteTime(day_minute + start);
          bars.push_back(bar);
          if (bars.size() == kMaxQueryBars) return bars;
        }
      }
      continue;
    }
    // Day and longer periods ignore the time range. Each weekday's bar joins both sessions, and
    // consecutive days that share a key merge into one bar stamped with the latest date.
    int64_t key = day;
    switch (period.kind) {
      case KlinePeriod::kWeek:
        // Day 0, a Thursday, gives key 0 and the next Monday, day 4, gives 1, so keys change on
        // Mondays.
        key = FloorDiv(day + 3, 7);  // weeks from Monday to Sunday
        break;
      case KlinePeriod::kMonth:
        key = date / 100;
        break;
      case KlinePeriod::kSeason:
        // The year times 10 plus the quarter 0..3; month 5 gives quarter 1.
        key = date / 10000 * 10 + (date / 100 % 100 - 1) / 3;
        break;
      case KlinePeriod::kYear:
        key = date / 10000;
        break;
      default:
        break;
    }
    MarketBar bar =
        Aggregate(code, base, day_minute + kSessions[0][0], kSessions[0][1] - kSessions[0][0]);
    Merge(Aggregate(code, base, day_minute + kSessions[1][0], kSessions[1][1] - kSessions[1][0]),
          &bar);
    bar.time = date;
    if (!bars.empty() && key == group) {
      Merge(bar, &bars.back());
      bars.back().time = date;
      continue;
    }
    // Once kMaxQueryBars groups exist, a new group ends the query, while days of the last group
    // still merge into it.
    if (bars.size() == kMaxQueryBars) break;
    bars.push_back(bar);
    group = key;
  }
  return bars;
}

}  // namespace sim
