/*
 * Checks CheckStatus's validation of replay and kline replay requests. Each case edits one field
 * of a request that otherwise passes, then expects the check's result and exactly one warning line
 * with the rule's code, or no line at all when the request passes. Where an edit breaks two rules,
 * the case shows which rule is reported. Item arrays are built as packed byte records that the
 * requests point into.
 */
#include "modules/replay/check_status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "coloc/core/log_capture.h"

namespace {

using ozm::modules::replay::CheckStatus;
using ozm::modules::replay::kReplayItemSize;
using ozm::modules::replay::ReqReplay;
using ozm::modules::replay::ReqReplayKline;

// Each record is kReplayItemSize bytes: the market byte, then the code from the next byte on, cut
// at 32 bytes and zero-padded. The vector holds one extra zero byte past the last record.
std::vector<uint8_t> Items(const std::vector<std::pair<uint8_t, std::string>>& items) {
  std::vector<uint8_t> bytes(items.size() * kReplayItemSize + 1, 0);
  for (size_t i = 0; i < items.size(); ++i) {
    bytes[i * kReplayItemSize] = items[i].first;
    std::memcpy(&bytes[i * kReplayItemSize + 1], items[i].second.data(),
                std::min<size_t>(items[i].second.size(), 32));
  }
  return bytes;
}

struct ReplayCase {
  const char* name;
  void (*edit)(ReqReplay&);
  uint32_t warning;  // 0: passes
  const char* text;  // expected warning text, when given
};

// items is taken by reference because req_items points into its buffer, so the vector must outlive
// the request. The dates straddle a month end, and the times are HHMMSSmmm values.
ReqReplay GoodReplay(std::vector<uint8_t>& items) {
  ReqReplay req{};
  req.md_data_type = 10203;
  req.begin_date = 20240131;
  req.end_date = 20240201;
  req.begin_time = 93000000;
  req.end_time = 150000000;
  req.task_id = 42;
  req.req_items = items.data();
  req.item_cnt = 1;
  req.replay_handler = [](void*, uint32_t, uint64_t, uint16_t) {};
  return req;
}

TEST(CheckStatusTest, ReplayRequestRulesInOrder) {
  // Times are checked field by field: 96000000 fails on the minute, 95960000 on the second,
  // 240000000 on the hour, and 1000000000 for its ten digits. Days are checked only against 31, so
  // February 31 passes. With different dates, a begin time later than the end time still fails
  // with 20501, the same code as dates in the wrong order.
  const ReplayCase cases[] = {
      {"month boundary passes", [](ReqReplay&) {}, 0, nullptr},
      {"data type 10202", [](ReqReplay& r) { r.md_data_type = 10202; }, 20500,
       "Now md_data_type is not support <10202>!"},
      {"times swapped across days",
       [](ReqReplay& r) {
         r.begin_time = 150000000;
         r.end_time = 93000000;
       },
       20501, nullptr},
      {"begin date after end date", [](ReqReplay& r) { r.begin_date = 20240202; }, 20501, nullptr},
      {"7-digit date", [](ReqReplay& r) { r.begin_date = 2024013; }, 20509,
       "Date begin_date format input error! data format is yyyyMMdd"},
      {"month 13", [](ReqReplay& r) { r.end_date = 20241301; }, 20510, nullptr},
      {"day 32", [](ReqReplay& r) { r.end_date = 20240132; }, 20511, nullptr},
      {"31st of February passes",
       [](ReqReplay& r) {
         r.begin_date = 20240231;
         r.end_date = 20240231;
       },
       0, nullptr},
      {"23:59:59.999 passes", [](ReqReplay& r) { r.end_time = 235959999; }, 0, nullptr},
      {"hour 24", [](ReqReplay& r) { r.end_time = 240000000; }, 20516, nullptr},
      {"10 digits", [](ReqReplay& r) { r.end_time = 1000000000; }, 20515, nullptr},
      {"minute 60", [](ReqReplay& r) { r.begin_time = 96000000; }, 20517, nullptr},
      {"second 60", [](ReqReplay& r) { r.begin_time = 95960000; }, 20518, nullptr},
      {"null items", [](ReqReplay& r) { r.req_items = nullptr; }, 20502,
       "req_items or replay_handler is null!"},
      {"no handler", [](ReqReplay& r) { r.replay_handler = nullptr; }, 20502, nullptr},
      {"zero items with an array pass", [](ReqReplay& r) { r.item_cnt = 0; }, 0, nullptr},
      {"task id 0", [](ReqReplay& r) { r.task_id = 0; }, 20521, nullptr},
      {"too many items", [](ReqReplay& r) { r.item_cnt = CheckStatus::kMaxItems + 1; }, 20522,
       nullptr},
  };
  CheckStatus check;
  for (const ReplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture per row, so each row sees only its own log lines.
    coloc_test::ScopedLogCapture logs;
    auto items = Items({{101, "600000"}});
    ReqReplay req = GoodReplay(items);
    c.edit(req);
    // The check returns true exactly when the row expects no warning.
    EXPECT_EQ(check.CheckReplayParam(req), c.warning == 0);
    const auto lines = logs.lines();
    if (c.warning == 0) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].code, c.warning);
      EXPECT_EQ(lines[0].level, wug::log::kWarn);
      if (c.text != nullptr) {
        EXPECT_EQ(lines[0].text, c.text);
      }
    }
  }
}

TEST(CheckStatusTest, ItemRules) {
  struct Case {
    std::vector<std::pair<uint8_t, std::string>> items;
    uint32_t warning;
    std::string text;
  };
  // An empty code in the second item fails even though the first item passes. Market 2 with a full
  // 32-character code passes.
  const Case cases[] = {
      {{{101, "600000"}, {102, ""}}, 20519, "CodeAndMarket security_code length should be [1, 32]"},
      {{{103, "600000"}}, 20520, "CodeAndMarket market type is not support, now is <103>"},
      {{{2, std::string(32, '9')}}, 0, ""},
  };
  CheckStatus check;
  for (const Case& c : cases) {
    coloc_test::ScopedLogCapture logs;
    auto items = Items(c.items);
    ReqReplay req = GoodReplay(items);
    req.item_cnt = static_cast<uint32_t>(c.items.size());
    EXPECT_EQ(check.CheckReplayParam(req), c.warning == 0);
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), c.warning == 0 ? 0u : 1u);
    if (c.warning != 0) {
      EXPECT_EQ(lines[0].code, c.warning);
      EXPECT_EQ(lines[0].text, c.text);
    }
  }
}

struct KlineCase {
  const char* name;
  void (*edit)(ReqReplayKline&);
  uint32_t warning;
  const char* text;
};

// The kline base request uses HHMM minute times, 930 to 1500, over different dates. A backward
// window on the same day is checked before the date formats, so the invalid dates 2024 still give
// 20503. Over different days, backward times give 20507 instead.
TEST(CheckStatusTest, KlineRequestRulesInOrder) {
  const KlineCase cases[] = {
      {"good", [](ReqReplayKline&) {}, 0, nullptr},
      {"cq_flag 3", [](ReqReplayKline& r) { r.cq_flag = 3; }, 20504,
       "Now cq_flag is not support <3>, value should [0,2]"},
      {"cycle 3", [](ReqReplayKline& r) { r.cyc_type = 3; }, 20505,
       "Now cyc_type is not support <3>!"},
      {"auto_complete 2", [](ReqReplayKline& r) { r.auto_complete = 2; }, 20506, nullptr},
      {"same day backwards, before the formats",
       [](ReqReplayKline& r) {
         r.end_date = r.begin_date;
         r.begin_time = 1500;
         r.end_time = 930;
         r.begin_date = 2024;  // also a bad date: the window is checked first
         r.end_date = 2024;
       },
       20503, "begin time cannot be greater than the end time."},
      {"minute times 0 and 2359",
       [](ReqReplayKline& r) {
         r.begin_time = 0;
         r.end_time = 2359;
       },
       0, nullptr},
      {"hour 24", [](ReqReplayKline& r) { r.end_time = 2400; }, 20513, nullptr},
      {"minute 60", [](ReqReplayKline& r) { r.begin_time = 960; }, 20514, nullptr},
      {"5 digits", [](ReqReplayKline& r) { r.end_time = 10000; }, 20512, nullptr},
      {"times backwards over days",
       [](ReqReplayKline& r) {
         r.begin_time = 1500;
         r.end_time = 930;
       },
       20507, nullptr},
      {"no handler", [](ReqReplayKline& r) { r.replay_handler = nullptr; }, 20508, nullptr},
  };
  CheckStatus check;
  for (const KlineCase& c : cases) {
    SCOPED_TRACE(c.name);
    coloc_test::ScopedLogCapture logs;
    auto items = Items({{102, "000001"}});
    // Zero-initialised, then only the fields the rules read are set. items must outlive req
    // because req_items points into it.
    ReqReplayKline req{};
    req.cyc_type = 1;
    req.begin_date = 20240105;
    req.end_date = 20240108;
    req.begin_time = 930;
    req.end_time = 1500;
    req.task_id = 7;
    req.req_items = items.data();
    req.item_cnt = 1;
    req.replay_handler = [](void*, uint32_t, uint64_t, uint16_t) {};
    c.edit(req);
    EXPECT_EQ(check.CheckReplayKlineParam(req), c.warning == 0);
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), c.warning == 0 ? 0u : 1u);
    if (c.warning != 0) {
      EXPECT_EQ(lines[0].code, c.warning);
      if (c.text != nullptr) {
        EXPECT_EQ(lines[0].text, c.text);
      }
    }
  }
}

}  // namespace
