// The synthetic market both sides of zyl-sim draw from: one price path per
// security, a deterministic function of the code and the local calendar minute,
// so that a pushed bar, a pushed snapshot and a queried bar of the same minute
// agree, in colocation and in internet mode, in every run.
//
// Units. Prices are yuan x 10000. Bar volumes are shares and bar values are
// yuan x 100000: the K-line services send them so (volume x 100 and value as
// is), and the library's division by 100 and 100000 leaves shares and yuan in
// the public MDKLine, where value_trade is about volume_trade x price / 10000.
// Snapshots carry totals as the public records pass them on: shares and yuan.
//
// The market trades on every weekday (holidays are not modelled) from 09:30 to
// 11:30 and from 13:00 to 15:00; a minute bar is named after its first minute
// (09:30 .. 11:29, 13:00 .. 14:59). The path is defined at every minute, so the
// pushes, which follow the wall clock, run around the clock.
//
// Threads: callable from any thread; DayTotalsBefore keeps a memo per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// The price level of a security: the listed ones (600000, 600519, 000001)
// keep theirs, any other code gets one of its own between 10 and 100 yuan.
int64_t BasePrice(const std::string& code);

// Minutes since 1970-01-01 00:00 of the local calendar: date yyyyMMdd, hhmm.
int64_t CalendarMinute(int32_t date, int32_t hhmm);
int32_t DateOfMinute(int64_t minute);  // yyyyMMdd
int32_t HhmmOfMinute(int64_t minute);  // HHmm
// The local calendar minute and the second within it of an epoch time.
int64_t LocalMinute(int64_t epoch_ms, int* second);
bool IsWeekday(int32_t date);

// The price of the path at the start of a calendar minute.
int64_t PathPrice(const std::string& code, int64_t base, int64_t minute);

struct MarketBar {
  int64_t time = 0;  // yyyyMMddHHmm for minute bars, yyyyMMdd for longer ones
  int64_t open = 0;
  int64_t high = 0;
  int64_t low = 0;
  int64_t close = 0;
  int64_t volume = 0;    // shares
  int64_t value_e5 = 0;  // yuan x 100000
};

// The bar of one calendar minute: it opens at the path's price of the minute
// and closes at the next minute's.
MarketBar MinuteBar(const std::string& code, int64_t base, int64_t minute);
// The same bar as far as it has traded `second` seconds into the minute (0 to
// 59): the open never changes, the high and low only widen, and at second 59
// it is the whole bar.
MarketBar PartialMinuteBar(const std::string& code, int64_t base, int64_t minute, int second);

// Volume and value of `code` from 00:00 of the minute's day up to the start of
// `minute`: the day's totals the pushes carry, built from the bars of every
// minute before.
void DayTotalsBefore(const std::string& code, int64_t base, int64_t minute, int64_t* volume,
                     int64_t* value_e5);

// The open of the minute's day (the path at 09:30) and the close of the last
// weekday before it (the path at 15:00), as snapshots carry them.
int64_t DayOpen(const std::string& code, int64_t base, int64_t minute);
int64_t PreviousClose(const std::string& code, int64_t base, int64_t minute);

// A bar length of a K-line query.
struct KlinePeriod {
  enum Kind { kMinutes, kDay, kWeek, kMonth, kSeason, kYear };
  Kind kind = kDay;
  int minutes = 0;  // kMinutes: 1, 3, 5, 10, 15, 30, 60 or 120
};

// The most bars one answer carries: the colocation client sizes one record
// block for an answer and that block holds 541 K-lines; the internet answer
// keeps the same bound. A longer range gets its first kMaxQueryBars bars.
constexpr size_t kMaxQueryBars = 500;

// The bars of a K-line query: minute periods give the bars of the trading
// minutes of every weekday from begin_date to end_date whose first minute is
// within begin_hhmm .. end_hhmm (an end of 0, or one before the begin, means the
// close); day and longer periods give one bar per weekday, week, month, season
// or year of the range, named after its last weekday in the range, whatever the
// times. At most kMaxQueryBars bars, oldest first.
std::vector<MarketBar> QueryBars(const std::string& code, int64_t base, KlinePeriod period,
                                 int32_t begin_date, int32_t end_date, int32_t begin_hhmm,
                                 int32_t end_hhmm);

}  // namespace sim
