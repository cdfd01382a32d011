/*
 * Runs CheckParam::CheckAllParam over every request kind and checks both its return value and the
 * single warning line it logs: the code, level 3, module "CheckParam" and the exact text. The
 * checker is built with a channel mask, then given union types, third-info function ids and factor
 * permissions before any check. Third-info checks read their parameters from the CachaImpl
 * singleton, so those are set there first. In these cases 0 means pass, -96 goes with format or
 * range errors, -94 with missing permissions, -91 with the channel mask and -89 with a third-info
 * task that has no function_id.
 */
#include "modules/query/check_param.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "coloc/core/log_capture.h"
#include "modules/query/cacha_impl.h"
#include "modules/query/query_utils.h"

namespace {

using namespace ozm::modules::query;

// Only bit 35 is set. The last test shows masks 0 and 1 both refused with -91, while this value
// gets every case past the channel check.
constexpr uint64_t kQueryChannel = uint64_t{1} << 35;

// Copies strlen bytes with no NUL into the zeroed array; task_id stays 0 because CheckAllParam's
// results here do not depend on it.
ReqDefault Default(const char* code, uint8_t market, int32_t date, int32_t begin, int32_t end,
                   uint16_t level = 0) {
  ReqDefault req{};
  std::memcpy(req.security_code, code, strlen(code));
  req.market = market;
  req.future_arg = level;
  req.date = date;
  req.begin_time = begin;
  req.end_time = end;
  return req;
}

// Times are given either in the minute form (930, 1500) or in the millisecond form (93000000); the
// cases below show which checks each form meets.
ReqKline Kline(uint8_t cyc_type, uint8_t cq_flag, uint32_t begin_date, uint32_t end_date,
               uint32_t begin, uint32_t end) {
  ReqKline req{};
  std::memcpy(req.security_code, "600000", 6);
  req.market = 101;
  req.cyc_type = cyc_type;
  req.cq_flag = cq_flag;
  req.begin_date = begin_date;
  req.end_date = end_date;
  req.begin_time = begin;
  req.end_time = end;
  return req;
}

// Only the names and the dates change; the factor check requires begin_date equal to end_date, so
// passing cases use the same date twice.
ReqQueryFactor Factor(const char* type, const char* sub, const char* name, uint32_t begin_date,
                      uint32_t end_date) {
  ReqQueryFactor req{};
  std::memcpy(req.factor_type, type, strlen(type));
  std::memcpy(req.factor_sub_type, sub, strlen(sub));
  std::memcpy(req.factor_name, name, strlen(name));
  req.begin_date = begin_date;
  req.end_date = end_date;
  req.begin_time = 93000000;
  req.end_time = 100000000;
  return req;
}

struct Case {
  const char* name;
  std::function<int(CheckParam&)> check;
  int result;
  uint32_t code;  // the one warning logged, 0: none
  const char* text;
};

// The expected warning texts below show what each check compares, for example the code suffix
// ".sh" added for market 101 in the order-queue text but absent from the K-line text.
TEST(CheckParamTest, EveryRequestKindAgainstItsResultAndLogLine) {
  CheckParam checker(kQueryChannel);
  // Union types are given as strings; which kinds they allow is seen only through the cases'
  // results.
  checker.SetUnionTypes({"15", "9", "1", "24", "21"});
  checker.SetThirdinfoTypes({"F1"});
  FactorTypes factors;
  // "sub{n1;n2}" becomes the permission of factor type "ft": sub-type "sub" with names n1 and n2.
  // That is why n2 passes and n9 is refused.
  QueryUtils::SplitFactorPermission("sub{n1;n2}", factors["ft"]);
  checker.SetFactorTypes(factors);
  // Task 55001 has a function_id and 55002 has only another key, so the third-info cases return 0
  // and -89; neither logs a line.
  CachaImpl::GetInstance()->SetThirdInfoParam(55001, "function_id", "F1");
  CachaImpl::GetInstance()->SetThirdInfoParam(55002, "a", "b");

  const Case cases[] = {
      {"snapshot passes",
       [](CheckParam& c) {
         return c.CheckAllParam(100, Default("600000", 101, 20240105, 93000000, 150000000));
       },
       0, 0, ""},
      {"hong kong",
       [](CheckParam& c) {
         return c.CheckAllParam(100, Default("00700", 103, 20240105, 93000000, 150000000));
       },
       -96, 40350, "market is illegal"},
      {"month 13 single date",
       [](CheckParam& c) {
         return c.CheckAllParam(100, Default("600000", 101, 20241305, 93000000, 150000000));
       },
       -96, 40335, "date month format input error!, month value is [1, 12]"},
      {"tick 5-digit time",
       [](CheckParam& c) {
         return c.CheckAllParam(107, Default("600000", 101, 20240105, 12345, 150000000));
       },
       -96, 40321, "begin_time format input error!, time format is HHmmssSSS."},
      {"tick times reversed",
       [](CheckParam& c) {
         return c.CheckAllParam(108, Default("600000", 101, 20240105, 150000000, 93000000));
       },
       -96, 40329, "begin_time cannot be greater than end_time!"},
      {"tick second 60",
       [](CheckParam& c) {
         // In 93060000 the seconds digits are 60, one past the allowed [0, 59].
         return c.CheckAllParam(108, Default("600000", 101, 20240105, 93060000, 150000000));
       },
       -96, 40325, "begin_time second format input error!, second value is [0, 59]"},
      {"order queue without permission",
       [](CheckParam& c) {
         return c.CheckAllParam(109, Default("600000", 101, 20240105, 93000000, 150000000));
       },
       -94, 40313, "The query permission does not contain OrderQueue, security_code is 600000.sh"},
      {"code without market",
       [](CheckParam& c) {
         return c.CheckAllParam(107, Default("600000", 0, 20240105, 93000000, 150000000));
       },
       -96, 40350, "market is illegal"},
      {"future night into morning",
       [](CheckParam& c) {
         // For this future, a begin of 21:00 and an end of 02:30 pass even though begin is greater
         // than end. A day start of 09:00 running to 21:00, in the next case, is refused.
         return c.CheckAllParam(100, Default("a2405", 5, 20240105, 210000000, 23000000));
       },
       0, 0, ""},
      {"future day into night",
       [](CheckParam& c) {
         return c.CheckAllParam(100, Default("a2405", 5, 20240105, 90000000, 210000000));
       },
       -96, 40344, "begin_time cannot be less than end_time!"},
      {"future tick level 1",
       [](CheckParam& c) {
         return c.CheckAllParam(10205, Default("IF2401", 4, 20240105, 93000000, 150000000, 1));
       },
       0, 0, ""},
      {"future tick level 2",
       [](CheckParam& c) {
         return c.CheckAllParam(10205, Default("IF2401", 4, 20240105, 93000000, 150000000, 2));
       },
       -94, 40314, "The query permission does not contain FutureTick, security_code is IF2401"},
      {"kline minute form",
       [](CheckParam& c) {
         return c.CheckAllParam(10009, Kline(2, 0, 20240101, 20240105, 930, 1500));
       },
       0, 0, ""},
      {"kline same day reversed",
       [](CheckParam& c) {
         return c.CheckAllParam(10009, Kline(2, 0, 20240105, 20240105, 1500, 930));
       },
       -96, 40333, "begin time cannot be greater than the end time."},
      {"kline cq_flag 3",
       [](CheckParam& c) {
         return c.CheckAllParam(10009, Kline(2, 3, 20240101, 20240105, 930, 1500));
       },
       -96, 40353, "cq_flag is illegal"},
      {"kline minute 60",
       [](CheckParam& c) {
         // 960 read in the minute form has minute 60, outside [0, 59].
         return c.CheckAllParam(10000, Kline(1, 0, 20240101, 20240105, 960, 1500));
       },
       -96, 40304, "begin_time minute format input error!, minute value is [0, 59]"},
      {"kline ms form",
       [](CheckParam& c) {
         return c.CheckAllParam(10000, Kline(1, 0, 20240101, 20240105, 93000000, 150000000));
       },
       0, 0, ""},
      {"kline unknown cycle",
       [](CheckParam& c) { return c.CheckAllParam(0, Kline(6, 0, 20240101, 20240105, 930, 1500)); },
       -94, 40317, "The query permission type : 0 does not contain"},
      {"kline dates reversed",
       [](CheckParam& c) {
         return c.CheckAllParam(10009, Kline(2, 0, 20240105, 20240101, 930, 1500));
       },
       -96, 40341, "begin_date cannot be greater than end_date!"},
      {"kline 7-digit date",
       [](CheckParam& c) {
         return c.CheckAllParam(10009, Kline(2, 0, 2024010, 20240105, 930, 1500));
       },
       -96, 40334, "data format input error!, data format is yyyyMMdd."},
      {"kline not permitted",
       [](CheckParam& c) {
         return c.CheckAllParam(10010, Kline(3, 0, 20240101, 20240105, 930, 1500));
       },
       -94, 40315, "The query permission does not contain WeekKline, security_code is 600000"},
      {"factor passes",
       [](CheckParam& c) {
         return c.CheckAllParam(10206, Factor("ft", "sub", "n2", 20240105, 20240105));
       },
       0, 0, ""},
      {"factor two dates",
       [](CheckParam& c) {
         return c.CheckAllParam(10206, Factor("ft", "sub", "n2", 20240104, 20240105));
       },
       -96, 40300, "The begin_date and end_date must be equal."},
      {"factor unknown name",
       [](CheckParam& c) {
         return c.CheckAllParam(10206, Factor("ft", "sub", "n9", 20240105, 20240105));
       },
       -94, 40320, "Factor permissions do not contain this factor_name."},
      {"third info with function",
       [](CheckParam& c) {
         return c.CheckAllParam(10210, ReqQueryThirdInfoDefualt{55001, 1});
       },
       0, 0, ""},
      {"third info without function",
       [](CheckParam& c) {
         return c.CheckAllParam(10210, ReqQueryThirdInfoDefualt{55002, 1});
       },
       -89, 0, ""},
      {"stock info", [](CheckParam& c) { return c.CheckAllParam(10203, "600000.sh"); }, 0, 0, ""},
      {"stock info without suffix", [](CheckParam& c) { return c.CheckAllParam(10203, "600000"); },
       -96, 40347, "split security code fail!"},
      {"ex factor 16 characters",
       [](CheckParam& c) { return c.CheckAllParam(10204, "1234567890123456"); }, -96, 40309,
       "Code length should be less than 15"},
      {"ex factor not permitted",
       [](CheckParam& c) { return c.CheckAllParam(10204, "123456789012345"); }, -94, 40311,
       "The query permission does not contain ExFactorTable, security_code is 123456789012345"},
      {"code table not permitted", [](CheckParam& c) { return c.CheckAllParam(10200, "ignored"); },
       -94, 40307, "The query permission does not contain CodeTable"},
      {"unknown code kind", [](CheckParam& c) { return c.CheckAllParam(10205, "x"); }, -100, 0, ""},
  };
  for (const Case& c : cases) {
    // A new capture per case, so only the lines of this one call are counted.
    coloc_test::ScopedLogCapture log;
    EXPECT_EQ(c.check(checker), c.result) << c.name;
    const auto lines = log.lines();
    if (c.code == 0) {
      EXPECT_TRUE(lines.empty()) << c.name;
      continue;
    }
    // A refused factor writes the factor check's line and then 40316.
    ASSERT_EQ(lines.size(), c.code == 40320 ? 2u : 1u) << c.name;
    EXPECT_EQ(lines[0].code, c.code) << c.name;
    // Level 3 is the level every warning in these cases is logged at.
    EXPECT_EQ(lines[0].level, 3u) << c.name;
    EXPECT_EQ(lines[0].module, "CheckParam") << c.name;
    EXPECT_EQ(lines[0].text, c.text) << c.name;
  }
}

// Masks 0 and 1 are refused before any field is read, with 40346 and 40345. Both kinds of call
// return -91 and log one line each.
TEST(CheckParamTest, ChannelMaskComesFirst) {
  const struct {
    uint64_t mask;
    uint32_t code;
  } cases[] = {{0, 40346}, {1, 40345}};
  for (const auto& c : cases) {
    CheckParam checker(c.mask);
    coloc_test::ScopedLogCapture log;
    EXPECT_EQ(checker.CheckAllParam(100, Default("x", 0, 0, 0, 0)), -91);
    EXPECT_EQ(checker.CheckAllParam(10200, "x"), -91);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0].code, c.code);
  }
}

}  // namespace
