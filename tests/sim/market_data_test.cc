// The synthetic market of zyl-sim: queries answered in the form and range
// they ask, one price path shared by pushes, queries and both modes, minute
// opens that hold within the minute, and values that agree with volume x price
// once the library has scaled them.
#include "sim/market_data.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <rapidjson/document.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim/internet_market.h"
#include "sim/market_platform.h"
#include "sim/test_pki.h"
#include "test_client.h"

namespace sim {
namespace {

// The public record's value (service value / 100000, in yuan) over its volume
// (service volume / 100, in shares) times the price in yuan: 1 for a
// consistent bar, within the bar's low and high.
void ExpectValueMatchesVolumeTimesPrice(const MarketBar& bar) {
  const int64_t public_volume = bar.volume * 100 / 100;
  const int64_t public_value = bar.value_e5 / 100000;
  ASSERT_GT(public_volume, 0);
  // The price comes out in the bars' units, where 600000's 102300 stands for 10.23 yuan. For
  // example, a volume of 1000 and a value of 10230 yuan give 10230 × 10000 / 1000 = 102300.
  const double price = static_cast<double>(public_value) * 10000.0 / public_volume;
  // Truncating the value to whole yuan loses less than one yuan, which lowers the price by less
  // than 10000 / volume, so the low bound is widened by that amount.
  EXPECT_GE(price, bar.low - 10000.0 / public_volume) << bar.time;  // value truncates to a yuan
  EXPECT_LE(price, static_cast<double>(bar.high)) << bar.time;
}

TEST(MarketDataTest, QueryBarsCoverTheRangeInTheFormOfThePeriod) {
  using Kind = KlinePeriod::Kind;
  // first, second and last are expected bar times, yyyyMMddHHmm for minute periods and yyyyMMdd
  // otherwise; second is checked only when at least two bars come back.
  struct Case {
    const char* what;
    KlinePeriod period;
    int32_t begin_date, end_date, begin_hhmm, end_hhmm;
    size_t count;
    int64_t first, second, last;
  };
  // A day of minutes is 120 from 09:30 to 11:30 plus 120 from 13:00 to 15:00, and each bar is
  // timed by its start, so the last is 14:59. The capped case keeps the earliest bars: 240 on each
  // of the first two days plus 20 on the third, 09:30 to 09:49, make 500. Longer bars are stamped
  // with the last weekday of their period inside the range, so the month case ends on Friday
  // 20240308 before the Sunday end date.
  const Case cases[] = {
      {"1 min, one day",
       {Kind::kMinutes, 1},
       20240102,
       20240102,
       930,
       1500,
       240,
       202401020930,
       202401020931,
       202401021459},
      {"1 min, no end time",
       {Kind::kMinutes, 1},
       20240102,
       20240102,
       0,
       0,
       240,
       202401020930,
       202401020931,
       202401021459},
      {"1 min, a window",
       {Kind::kMinutes, 1},
       20240102,
       20240103,
       1000,
       1004,
       10,
       202401021000,
       202401021001,
       202401031004},
      {"1 min over a weekend",
       {Kind::kMinutes, 1},
       20240105,
       20240108,
       1458,
       1500,
       4,
       202401051458,
       202401051459,
       202401081459},
      {"5 min",
       {Kind::kMinutes, 5},
       20240102,
       20240102,
       930,
       1500,
       48,
       202401020930,
       202401020935,
       202401021455},
      {"120 min, one per session",
       {Kind::kMinutes, 120},
       20240102,
       20240102,
       930,
       1500,
       2,
       202401020930,
       202401021300,
       202401021300},
      {"1 min, three weeks: capped",
       {Kind::kMinutes, 1},
       20240101,
       20240121,
       930,
       1500,
       kMaxQueryBars,
       202401010930,
       202401010931,
       202401030949},
      {"day, Tuesday to Friday",
       {Kind::kDay, 0},
       20240102,
       20240105,
       930,
       1500,
       4,
       20240102,
       20240103,
       20240105},
      {"day, across a weekend",
       {Kind::kDay, 0},
       20231229,
       20240102,
       930,
       1500,
       3,
       20231229,
       20240101,
       20240102},
      {"day, a weekend only", {Kind::kDay, 0}, 20240106, 20240107, 930, 1500, 0, 0, 0, 0},
      {"week", {Kind::kWeek, 0}, 20240101, 20240114, 930, 1500, 2, 20240105, 20240112, 20240112},
      {"month", {Kind::kMonth, 0}, 20240115, 20240310, 0, 0, 3, 20240131, 20240229, 20240308},
      {"season", {Kind::kSeason, 0}, 20240101, 20241231, 0, 0, 4, 20240329, 20240628, 20241231},
      {"year", {Kind::kYear, 0}, 20220101, 20231231, 0, 0, 2, 20221230, 20231229, 20231229},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The two zero HHmm bounds in the no-end-time case still give the full 240-minute day.
    const std::vector<MarketBar> bars =
        QueryBars("600000", BasePrice("600000"), c.period, c.begin_date, c.end_date, c.begin_hhmm,
                  c.end_hhmm);
    ASSERT_EQ(bars.size(), c.count);
    // The weekend-only case returns no bars, so there is nothing further to check.
    if (bars.empty()) continue;
    EXPECT_EQ(bars.front().time, c.first);
    if (bars.size() > 1) EXPECT_EQ(bars[1].time, c.second);
    EXPECT_EQ(bars.back().time, c.last);
    for (size_t i = 0; i < bars.size(); ++i) {
      if (i > 0) EXPECT_LT(bars[i - 1].time, bars[i].time);
      // Minute times carry HHmm in their last four digits, so dividing by 10000 leaves the date;
      // times for longer periods are already dates.
      const int64_t date = c.period.kind == Kind::kMinutes ? bars[i].time / 10000 : bars[i].time;
      // Only weekends are skipped, so 20240101 counts as a trading day in the cases above.
      EXPECT_TRUE(IsWeekday(static_cast<int32_t>(date))) << bars[i].time;
      if (c.period.kind == Kind::kMinutes) {
        const int64_t hhmm = bars[i].time % 10000;
        // The session ends are exclusive, because a bar timed 11:30 or 15:00 would start after its
        // session closes.
        EXPECT_TRUE((hhmm >= 930 && hhmm < 1130) || (hhmm >= 1300 && hhmm < 1500)) << hhmm;
      }
    }
  }
}

TEST(MarketDataTest, LongerBarsAreTheMinutesOfOnePath) {
  const std::string code = "600519";
  const int64_t base = BasePrice(code);
  const std::vector<MarketBar> minutes =
      QueryBars(code, base, {KlinePeriod::kMinutes, 1}, 20240103, 20240103, 0, 0);
  const std::vector<MarketBar> fives =
      QueryBars(code, base, {KlinePeriod::kMinutes, 5}, 20240103, 20240103, 0, 0);
  const std::vector<MarketBar> days =
      QueryBars(code, base, {KlinePeriod::kDay, 0}, 20240103, 20240103, 0, 0);
  ASSERT_EQ(minutes.size(), 240u);
  ASSERT_EQ(fives.size(), 48u);
  ASSERT_EQ(days.size(), 1u);

  // Folds the day's minutes into one bar: the open from the first minute, high and low as
  // extremes, the close from the last, and volume and value summed. The day bar must match each
  // part.
  MarketBar sum = minutes.front();
  for (size_t i = 1; i < minutes.size(); ++i) {
    const MarketBar& bar = minutes[i];
    // Within a session a bar opens where the one before closed.
    if (bar.time % 10000 != 1300) EXPECT_EQ(bar.open, minutes[i - 1].close) << bar.time;
    sum.high = std::max(sum.high, bar.high);
    sum.low = std::min(sum.low, bar.low);
    sum.close = bar.close;
    sum.volume += bar.volume;
    sum.value_e5 += bar.value_e5;
  }
  EXPECT_EQ(days[0].open, sum.open);
  EXPECT_EQ(days[0].high, sum.high);
  EXPECT_EQ(days[0].low, sum.low);
  EXPECT_EQ(days[0].close, sum.close);
  EXPECT_EQ(days[0].volume, sum.volume);
  EXPECT_EQ(days[0].value_e5, sum.value_e5);
  // fives[1] is the 09:35 bar, built from minutes 5 through 9.
  EXPECT_EQ(fives[1].open, minutes[5].open);
  EXPECT_EQ(fives[1].close, minutes[9].close);

  // A queried minute is the bar the pushes build in that minute.
  const MarketBar pushed = MinuteBar(code, base, CalendarMinute(20240103, 1015));
  EXPECT_EQ(pushed.time, 202401031015);
  // 10:15 is 45 minutes after 09:30, so it is minutes[45].
  EXPECT_EQ(pushed.open, minutes[45].open);
  EXPECT_EQ(pushed.close, minutes[45].close);
  EXPECT_EQ(pushed.volume, minutes[45].volume);
}

TEST(MarketDataTest, PricesStayNearTheSecuritysLevel) {
  const struct {
    const char* code;
    int64_t base;
  } securities[] = {{"600000", 102300}, {"600519", 17250000}, {"000001", 113400}, {"688999", 0}};
  for (const auto& s : securities) {
    SCOPED_TRACE(s.code);
    const int64_t base = BasePrice(s.code);
    if (s.base != 0) EXPECT_EQ(base, s.base);
    // In the units noted above, 100000 to 20000000 is 10 to 2000 yuan.
    EXPECT_GE(base, 100000);
    EXPECT_LE(base, 1000000 * 20);
    for (const MarketBar& bar :
         QueryBars(s.code, base, {KlinePeriod::kDay, 0}, 20230101, 20241231, 0, 0)) {
      // Every day bar over two years must stay within 10% of the base on either side.
      EXPECT_GT(bar.low, base * 9 / 10) << bar.time;
      EXPECT_LT(bar.high, base * 11 / 10) << bar.time;
      EXPECT_LE(bar.low, std::min(bar.open, bar.close));
      EXPECT_GE(bar.high, std::max(bar.open, bar.close));
    }
  }
}

TEST(MarketDataTest, ValueIsVolumeTimesPriceInEveryBar) {
  for (const char* code : {"600000", "600519", "000001", "688999"}) {
    SCOPED_TRACE(code);
    const int64_t base = BasePrice(code);
    for (const KlinePeriod period :
         {KlinePeriod{KlinePeriod::kMinutes, 1}, KlinePeriod{KlinePeriod::kMinutes, 30},
          KlinePeriod{KlinePeriod::kDay, 0}, KlinePeriod{KlinePeriod::kYear, 0}}) {
      for (const MarketBar& bar : QueryBars(code, base, period, 20240102, 20240105, 0, 0)) {
        ExpectValueMatchesVolumeTimesPrice(bar);
      }
    }
    // Partial minutes are checked as well, at three points within 10:15.
    const int64_t minute = CalendarMinute(20240103, 1015);
    for (int second : {20, 30, 59})
      ExpectValueMatchesVolumeTimesPrice(PartialMinuteBar(code, base, minute, second));
  }
}

TEST(MarketDataTest, APushedMinuteKeepsItsOpenAndOnlyWidens) {
  const std::string code = "600000";
  const int64_t base = BasePrice(code);
  // Steps through ten minutes from 09:30, each one second by second.
  for (int64_t minute = CalendarMinute(20240103, 930); minute < CalendarMinute(20240103, 940);
       ++minute) {
    const MarketBar whole = MinuteBar(code, base, minute);
    // before starts as the second-0 state, so the first comparison is against itself.
    MarketBar before = PartialMinuteBar(code, base, minute, 0);
    for (int second = 0; second < 60; ++second) {
      const MarketBar now = PartialMinuteBar(code, base, minute, second);
      EXPECT_EQ(now.time, whole.time);
      EXPECT_EQ(now.open, whole.open) << second;
      EXPECT_GE(now.high, before.high);
      EXPECT_LE(now.low, before.low);
      EXPECT_GE(now.volume, before.volume);
      EXPECT_GE(now.close, now.low);
      EXPECT_LE(now.close, now.high);
      before = now;
    }
    // At the end of the minute, the partial bar must equal the whole minute in every total.
    EXPECT_EQ(before.close, whole.close);
    EXPECT_EQ(before.high, whole.high);
    EXPECT_EQ(before.low, whole.low);
    EXPECT_EQ(before.volume, whole.volume);
    EXPECT_EQ(before.value_e5, whole.value_e5);
  }
  int64_t volume = 0;
  int64_t value = 0;
  // DayTotalsBefore writes, through its pointers, the summed volume and value of the day's bars
  // before the given minute. Before minute 0 the volume is zero.
  DayTotalsBefore(code, base, CalendarMinute(20240103, 0), &volume, &value);
  EXPECT_EQ(volume, 0);
  DayTotalsBefore(code, base, CalendarMinute(20240103, 2), &volume, &value);
  const MarketBar first = MinuteBar(code, base, CalendarMinute(20240103, 0));
  const MarketBar second = MinuteBar(code, base, CalendarMinute(20240103, 1));
  EXPECT_EQ(volume, first.volume + second.volume);
  EXPECT_EQ(value, first.value_e5 + second.value_e5);
  // Asked again for an earlier minute, and on the next day, the totals start
  // over rather than go on from the last answer.
  DayTotalsBefore(code, base, CalendarMinute(20240103, 1), &volume, &value);
  EXPECT_EQ(volume, first.volume);
  DayTotalsBefore(code, base, CalendarMinute(20240104, 0), &volume, &value);
  EXPECT_EQ(volume, 0);
  EXPECT_EQ(value, 0);
}

// Rows of an answer's data array, split at the commas.
std::vector<std::vector<std::string>> Rows(const std::string& answer, const char* data_parent) {
  rapidjson::Document document;
  document.Parse(answer.c_str());
  EXPECT_FALSE(document.HasParseError()) << answer;
  std::vector<std::vector<std::string>> rows;
  // On a parse error the expectation has already failed, and an empty list is returned so the
  // callers' size assertions fail instead of reading a broken document.
  if (document.HasParseError()) return rows;
  // An empty data_parent selects the root; otherwise the named member holds the data array.
  const rapidjson::Value& parent =
      *data_parent == '\0' ? document : static_cast<const rapidjson::Value&>(document[data_parent]);
  for (const auto& row : parent["data"].GetArray()) {
    std::vector<std::string> fields;
    std::string text = row.GetString();
    size_t at = 0;
    // The loop stops at the last comma, and the text after it is added below, so "a,,b" gives
    // three fields with an empty middle one and text with no comma gives one field.
    for (size_t comma; (comma = text.find(',', at)) != std::string::npos; at = comma + 1) {
      fields.push_back(text.substr(at, comma - at));
    }
    fields.push_back(text.substr(at));
    rows.push_back(fields);
  }
  return rows;
}

// The same K-line query in both modes: colocation message types 10000 and 10009,
// internet periods 10000 and 10100. The two answers carry the same bars, the
// minute ones timed yyyyMMddHHmm and the day ones yyyyMMdd.
TEST(MarketDataTest, BothModesAnswerAQueryWithTheSameBars) {
  MarketPlatform platform{MarketOptions{}};
  const struct {
    uint16_t coloc_type;
    uint32_t internet_period;
    int32_t begin_date, end_date;
    size_t rows;
    size_t time_digits;
  } cases[] = {{10000, 10000, 20240102, 20240102, 240, 12},
               {10001, 10002, 20240102, 20240103, 96, 12},
               {10009, 10100, 20240102, 20240105, 4, 8},
               {10009, 10100, 20240106, 20240107, 0, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.coloc_type);
    QueryFrame request;
    request.type = c.coloc_type;
    request.security_code = "600000.sh";
    request.begin_date = c.begin_date;
    request.end_date = c.end_date;
    request.begin_time = 930;
    request.end_time = 1500;
    // Colocation rows sit under body.data, and internet rows under the root's data.
    const auto coloc = Rows(platform.QueryAnswer(request), "body");
    const std::string internet_request =
        R"({"headers":{"id":7},"method":"ReqGetKline","params":{"security_code":"600000",)"
        R"("market_type":101,"cq_flag":0,"auto_complete":1,"period_type":)" +
        std::to_string(c.internet_period) + R"(,"begin_date":)" + std::to_string(c.begin_date) +
        R"(,"end_date":)" + std::to_string(c.end_date) + R"(,"begin_time":930,"end_time":1500}})";
    const auto internet = Rows(InternetMarket::QueryAnswer(internet_request), "");
    ASSERT_EQ(coloc.size(), c.rows);
    ASSERT_EQ(internet.size(), c.rows);
    for (size_t i = 0; i < coloc.size(); ++i) {
      // Colocation: time, open, high, low, close, volume, value; internet:
      // code and market first.
      ASSERT_EQ(coloc[i].size(), 7u);
      ASSERT_EQ(internet[i].size(), 9u);
      EXPECT_EQ(internet[i][0], "600000");
      EXPECT_EQ(internet[i][1], "101");
      EXPECT_EQ(coloc[i][0].size(), c.time_digits) << coloc[i][0];
      // From index 2 on, each internet field must equal the colocation field at the same position.
      for (size_t f = 0; f < 7; ++f) EXPECT_EQ(coloc[i][f], internet[i][f + 2]) << f;
      MarketBar bar;
      bar.time = std::stoll(coloc[i][0]);
      bar.high = std::stoll(coloc[i][2]);
      bar.low = std::stoll(coloc[i][3]);
      bar.volume = std::stoll(coloc[i][5]) / 100;
      bar.value_e5 = std::stoll(coloc[i][6]);
      ExpectValueMatchesVolumeTimesPrice(bar);
      EXPECT_GT(bar.low, 92000);  // 600000 trades near 10.23 in both modes
      EXPECT_LT(bar.high, 113000);
    }
  }
  // A method that is not a query gets an empty answer.
  EXPECT_EQ(InternetMarket::QueryAnswer(R"({"headers":{"id":1},"method":"ReqLogon"})"), "");
}

// A free port of 127.0.0.1 at the time of the call.
uint16_t FreePort() {
  // Binding to port 0 lets the system choose a port, and getsockname reads that choice back before
  // the socket is closed.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t length = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(MarketDataTest, TheInternetGatewayListensOnThePortAsked) {
  InternetMarketOptions options;
  options.port = FreePort();
  ASSERT_NE(options.port, 0);
  InternetMarket market(options, TestPki::Shared());
  // Start returns the port it listens on, which must be the one asked for.
  ASSERT_EQ(market.Start(), options.port);
  sim_test::TestClient client;
  EXPECT_TRUE(client.Connect(options.port));
  // The port now taken: a second gateway says so rather than listen elsewhere.
  InternetMarket second(options, TestPki::Shared());
  EXPECT_EQ(second.Start(), 0);
  second.Stop();
  market.Stop();
}

}  // namespace
}  // namespace sim
