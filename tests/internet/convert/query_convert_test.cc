// Utils::QueryConvert: text rows of query answers into packed records, as a
// table of the row rules and their edge cases.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "coloc/core/log_capture.h"
#include "internet/convert/utils.h"

namespace {

using ozm::tevn::KLine;
using ozm::tevn::MDExFactorTable;
using ozm::tevn::MDFutureSnapshot;
using ozm::tevn::MDHKTSnapshot;
using ozm::tevn::MDIndexSnapshot;
using ozm::tevn::MDOptionSnapshot;
using ozm::tevn::MDSnapshot;
using ozm::tevn::Utils;

rapidjson::Document Rows(const std::string& json) {
  rapidjson::Document doc;
  doc.Parse(json.data(), json.size());
  EXPECT_FALSE(doc.HasParseError()) << json;
  return doc;
}

std::string Text(const char* field, size_t width) {
  return std::string(field, strnlen(field, width));
}

// A stock-snapshot row of 20 fields with the given list fields.
std::string SnapshotRow(const std::string& bid_price, const std::string& bid_volume) {
  return "600000,101,93000000,T111,1,2,3,4,5,6," + bid_price + "," + bid_volume +
         ",7,8,9,10,11,12,13,14";
}

TEST(QueryConvertTest, StockSnapshotFieldsAndListLevels) {
  const rapidjson::Document doc = Rows("[\"" + SnapshotRow("1|2|3|4|5|6|7", "10||30") + "\"]");
  std::vector<MDSnapshot> out(1);
  std::memset(out.data(), 0, sizeof(MDSnapshot));
  ASSERT_TRUE(Utils::QueryConvert(out.data(), doc));
  const MDSnapshot& s = out[0];
  EXPECT_EQ(Text(s.security_code, 16), "600000");
  EXPECT_EQ(+s.market_type, 101);
  EXPECT_EQ(+s.variety_category, 0);
  EXPECT_EQ(+s.orig_time, 93000000);
  EXPECT_EQ(Text(s.trading_phase_code, 8), "T111");
  EXPECT_EQ(+s.pre_close_price, 1);
  EXPECT_EQ(+s.close_price, 6);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(+s.bid_price[i], i + 1);
  for (int i = 5; i < 10; ++i) EXPECT_EQ(+s.bid_price[i], 0) << "level " << i + 1;
  EXPECT_EQ(+s.bid_volume[0], 10);
  EXPECT_EQ(+s.bid_volume[1], 0);
  EXPECT_EQ(+s.bid_volume[2], 30);
  EXPECT_EQ(+s.offer_price[0], 7);
  EXPECT_EQ(+s.offer_volume[0], 8);
  EXPECT_EQ(+s.num_trades, 9);
  EXPECT_EQ(+s.low_limited, 14);
}

TEST(QueryConvertTest, FieldParsingTable) {
  // Field 1 (market) and field 2 (orig_time) of an index row.
  struct Case {
    const char* market;
    const char* orig_time;
    bool ok;
    uint8_t market_type;
    int64_t orig;
    const char* reason;
  };
  const Case cases[] = {
      {"", "5", true, 0, 5, nullptr},           // empty market gives 0
      {"102", " 12a", true, 102, 12, nullptr},  // blank, digits, a letter
      {"1", "a", false, 0, 0, "stoll"},         // no digits
      {"1", "", true, 1, 0, nullptr},           // empty int64 gives 0
      {"1", "-9223372036854775808", true, 1, INT64_MIN, nullptr},
      {"1", "9223372036854775808", false, 0, 0, "stoll"},  // out of range
      {"x", "1", false, 0, 0, "stoul"},
      {"257", "1", true, 1, 1, nullptr},   // low 8 bits
      {"-1", "1", true, 255, 1, nullptr},  // strtoul wraps a minus
  };
  for (const Case& c : cases) {
    coloc_test::ScopedLogCapture log;
    const std::string row =
        std::string("000001,") + c.market + "," + c.orig_time + ",T,1,2,3,4,5,6,7,8";
    const rapidjson::Document doc = Rows("[\"" + row + "\"]");
    MDIndexSnapshot rec{};
    EXPECT_EQ(Utils::QueryConvert(&rec, doc), c.ok) << row;
    if (c.ok) {
      EXPECT_EQ(+rec.market_type, c.market_type) << row;
      EXPECT_EQ(+rec.orig_time, c.orig) << row;
      EXPECT_EQ(+rec.total_value_trade, 8) << row;
      EXPECT_TRUE(log.lines().empty()) << row;
    } else {
      const auto lines = log.WithCode(20116);
      ASSERT_EQ(lines.size(), 1u) << row;
      EXPECT_EQ(lines[0].level, wug::log::kError);
      EXPECT_EQ(lines[0].title, "QueryConvert");
      EXPECT_EQ(lines[0].module, "Utils");
      EXPECT_EQ(lines[0].text, std::string("MDIndexSnapshot error msg <") + c.reason + ">");
    }
  }
}

TEST(QueryConvertTest, ShortRowsAndNonStringElementsFailWithTheFieldCount) {
  struct Case {
    const char* data;
    const char* text;
  };
  const Case cases[] = {
      {"[\"a,1,2\"]", "MDIndexSnapshot error msg <row has 3 fields, need 12>"},
      {"[\"\"]", "MDIndexSnapshot error msg <row has 1 fields, need 12>"},
      {"[{\"a\":1}]", "MDIndexSnapshot error msg <row has 1 fields, need 12>"},
      {"[17]", "MDIndexSnapshot error msg <row has 1 fields, need 12>"},
      {"{}", "MDIndexSnapshot error msg <data is not an array>"},
  };
  for (const Case& c : cases) {
    coloc_test::ScopedLogCapture log;
    const rapidjson::Document doc = Rows(c.data);
    MDIndexSnapshot rec{};
    EXPECT_FALSE(Utils::QueryConvert(&rec, doc)) << c.data;
    const auto lines = log.WithCode(20116);
    ASSERT_EQ(lines.size(), 1u) << c.data;
    EXPECT_EQ(lines[0].text, c.text);
  }
}

TEST(QueryConvertTest, EmptyArrayConvertsNothing) {
  const rapidjson::Document doc = Rows("[]");
  MDSnapshot rec{};
  EXPECT_TRUE(Utils::QueryConvert(&rec, doc));
  uint32_t count = 0;
  KLine k{};
  EXPECT_TRUE(Utils::QueryConvert(&k, doc, 10000, 0, count));
  EXPECT_EQ(count, 0u);
}

TEST(QueryConvertTest, RecordsBeforeAFailingRowStay) {
  coloc_test::ScopedLogCapture log;
  const rapidjson::Document doc = Rows("[\"a,1,2,T,1,2,3,4,5,6,7,8\",\"b,1,x,T,1,2,3,4,5,6,7,8\"]");
  MDIndexSnapshot recs[2] = {};
  EXPECT_FALSE(Utils::QueryConvert(recs, doc));
  EXPECT_EQ(Text(recs[0].security_code, 16), "a");
  EXPECT_EQ(+recs[0].total_value_trade, 8);
  EXPECT_EQ(Text(recs[1].security_code, 16), "b");  // fields before the failing one
  EXPECT_EQ(+recs[1].orig_time, 0);
}

TEST(QueryConvertTest, HKTTakesTheFirstLevelOnly) {
  const rapidjson::Document doc = Rows("[\"00700,103,1,T,1,2,3,4,5,6,7,101|102,8|9,10,11\"]");
  MDHKTSnapshot rec{};
  ASSERT_TRUE(Utils::QueryConvert(&rec, doc));
  EXPECT_EQ(+rec.bid_price[0], 101);
  EXPECT_EQ(+rec.bid_price[1], 0);
  EXPECT_EQ(+rec.bid_volume[0], 8);
  EXPECT_EQ(+rec.bid_volume[1], 0);
  EXPECT_EQ(+rec.offer_volume[0], 11);
  EXPECT_EQ(+rec.ref_price, 0);
}

TEST(QueryConvertTest, OptionRowLeavesTheFieldsItLacks) {
  const rapidjson::Document doc =
      Rows("[\"10000001,101,1,T,2,3,4,5,6,7,8,9,10,11,12,13,14,15,1|2,3|4,5|6,7|8,16,99,99\"]");
  MDOptionSnapshot rec{};
  ASSERT_TRUE(Utils::QueryConvert(&rec, doc));
  EXPECT_EQ(+rec.total_long_position, 2);
  EXPECT_EQ(+rec.low_limited, 15);
  EXPECT_EQ(+rec.bid_price[1], 2);
  EXPECT_EQ(+rec.offer_volume[1], 8);
  EXPECT_EQ(+rec.settle_price, 16);
  EXPECT_EQ(+rec.ref_price, 0);  // extra fields are ignored
  EXPECT_EQ(+rec.exercise_price, 0);
}

TEST(QueryConvertTest, FutureNoValueMarkByPosition) {
  const std::string mark = "9223372036854775807";
  std::vector<std::string> f(26, "1");
  f[0] = "IF2406";
  f[1] = "4";
  f[2] = "20240102";
  f[4] = mark;  // last_price keeps the mark
  f[5] = mark;  // pre_settle_price drops it
  f[20] = "1|2|3|4|5|6|7|" + mark;
  f[21] = mark;  // bid_volume keeps it
  f[22] = mark + "|2";
  f[25] = "20240103";
  std::string row;
  for (size_t i = 0; i < f.size(); ++i) row += (i ? "," : "") + f[i];
  const rapidjson::Document doc = Rows("[\"" + row + "\"]");
  MDFutureSnapshot rec{};
  ASSERT_TRUE(Utils::QueryConvert(&rec, doc));
  EXPECT_EQ(Text(rec.security_code, 32), "IF2406");
  EXPECT_EQ(+rec.market_type, 4);
  EXPECT_EQ(+rec.action_day, 20240102);
  EXPECT_EQ(+rec.last_price, INT64_MAX);
  EXPECT_EQ(+rec.pre_settle_price, 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(+rec.bid_price[i], i + 1);
  EXPECT_EQ(+rec.bid_volume[0], INT64_MAX);
  EXPECT_EQ(+rec.offer_price[0], 0);
  EXPECT_EQ(+rec.offer_price[1], 2);
  EXPECT_EQ(+rec.trading_day, 20240103);
  EXPECT_EQ(+rec.exchange_inst_id[0], '\0');
}

TEST(QueryConvertTest, FutureMarketOutsideInt32Fails) {
  coloc_test::ScopedLogCapture log;
  std::string row = "IF,4294967297";
  for (int i = 2; i < 26; ++i) row += ",1";
  const rapidjson::Document doc = Rows("[\"" + row + "\"]");
  MDFutureSnapshot rec{};
  EXPECT_FALSE(Utils::QueryConvert(&rec, doc));
  ASSERT_EQ(log.WithCode(20119).size(), 1u);
  EXPECT_EQ(log.WithCode(20119)[0].text, "MDFutureSnapshot error msg <stoi>");
}

TEST(QueryConvertTest, KLineSkipsScalesAndStamps) {
  struct Case {
    uint32_t period;
    uint16_t auto_complete;
    std::vector<std::string> rows;
    uint32_t count;
    int64_t volume;  // of the first record
    int64_t value;
  };
  const std::string base = "600000,101,202401020931,1000,1100,900,1050,";
  const Case cases[] = {
      {10000, 0, {base + "0,1", base + ",1", base + "45678,7612345"}, 1, 456, 76},
      {10000, 1, {base + "0,1", base + ",1", base + "45678,7612345"}, 3, 0, 0},
      {10101, 1, {base + "45678,7612345"}, 1, 456, 76},
      {10101, 1, {base + "5,7612345"}, 1, 5, 76},
      {10104, 1, {base + "-45678,1"}, 1, -456, 1},
      {10000, 1, {base + "-45678,-7612345"}, 1, -456, -76},
  };
  for (const Case& c : cases) {
    std::string json = "[";
    for (size_t i = 0; i < c.rows.size(); ++i) json += (i ? ",\"" : "\"") + c.rows[i] + "\"";
    json += "]";
    const rapidjson::Document doc = Rows(json);
    std::vector<KLine> recs(c.rows.size());
    std::memset(recs.data(), 0, recs.size() * sizeof(KLine));
    uint32_t count = 0;
    ASSERT_TRUE(Utils::QueryConvert(recs.data(), doc, c.period, c.auto_complete, count)) << json;
    ASSERT_EQ(count, c.count) << json;
    EXPECT_EQ(+recs[0].volume_trade, c.volume) << json;
    EXPECT_EQ(+recs[0].value_trade, c.value) << json;
    for (uint32_t i = 0; i < count; ++i) {
      EXPECT_EQ(+recs[i].period_type, c.period);
      EXPECT_EQ(+recs[i].orig_time, 0);
      EXPECT_EQ(Text(recs[i].security_code, 32), "600000");
      EXPECT_EQ(+recs[i].kline_time, 202401020931);
      EXPECT_EQ(+recs[i].close_price, 1050);
    }
  }
}

TEST(QueryConvertTest, KLineFailureKeepsTheCountOfCompletedRows) {
  coloc_test::ScopedLogCapture log;
  const rapidjson::Document doc = Rows("[\"a,1,2,3,4,5,6,100,100000\",\"b,1,2,3,4,5,6,x,1\"]");
  KLine recs[2] = {};
  uint32_t count = 0;
  EXPECT_FALSE(Utils::QueryConvert(recs, doc, 10000, 0, count));
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(log.WithCode(20114).size(), 1u);
  EXPECT_EQ(log.WithCode(20114)[0].text, "KLine error msg <stoll>");
}

TEST(QueryConvertTest, KLineFullWidthCodeIsCutAtItsField) {
  const std::string code(40, 'C');
  const rapidjson::Document doc = Rows("[\"" + code + ",1,2,3,4,5,6,100,100000\"]");
  KLine rec{};
  uint32_t count = 0;
  ASSERT_TRUE(Utils::QueryConvert(&rec, doc, 10000, 1, count));
  EXPECT_EQ(std::string(rec.security_code, 32), std::string(32, 'C'));
  EXPECT_EQ(+rec.market_type, 1);
}

TEST(QueryConvertTest, ExFactorExtendedFactors) {
  const rapidjson::Document doc = Rows("[\"I0001,600000,20240102,1.5,0.75\",\"I2,2,3,,\"]");
  MDExFactorTable recs[2];
  std::memset(recs, 0, sizeof(recs));
  ASSERT_TRUE(Utils::QueryConvert(recs, doc));
  EXPECT_EQ(Text(recs[0].inner_code, 16), "I0001");
  EXPECT_EQ(Text(recs[0].security_code, 16), "600000");
  EXPECT_EQ(+recs[0].ex_date, 20240102u);
  long double ex = 0;
  long double cum = 0;
  std::memcpy(&ex, reinterpret_cast<const char*>(&recs[0]) + 36, 10);
  std::memcpy(&cum, reinterpret_cast<const char*>(&recs[0]) + 52, 10);
  EXPECT_EQ(ex, 1.5L);
  EXPECT_EQ(cum, 0.75L);
  // The six bytes behind the x87 value stay zero.
  const char* tail = reinterpret_cast<const char*>(&recs[0]) + 36 + 10;
  EXPECT_EQ(std::string(tail, 6), std::string(6, '\0'));
  EXPECT_EQ(+recs[1].ex_factor, 0.0L);
  EXPECT_EQ(+recs[1].cum_factor, 0.0L);
}

TEST(QueryConvertTest, ExFactorBadFactorFails) {
  coloc_test::ScopedLogCapture log;
  const rapidjson::Document doc = Rows("[\"I,1,2,x,1\"]");
  MDExFactorTable rec{};
  EXPECT_FALSE(Utils::QueryConvert(&rec, doc));
  ASSERT_EQ(log.WithCode(20120).size(), 1u);
  EXPECT_EQ(log.WithCode(20120)[0].text, "MDExFactorTable error msg <stold>");
}

}  // namespace
