// Utils::QueryConvert and Utils::CodeListConvert, as tables of the rows and
// members that need care: empty and malformed fields, level lists, marks and
// scales, and the failures each layout reports.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "coloc/core/log_capture.h"
#include "internet/convert/plain_rows.h"
#include "internet/convert/reference_levels.h"
#include "internet/convert/utils.h"

namespace {

namespace tevn = ::ozm::tevn;
using coloc_test::ScopedLogCapture;
using tevn::Utils;

// Lists inside the packed records are copied out with memcpy, since their offsets need not be
// 8-byte aligned.
template <typename Record>
int64_t LoadLevel(const Record& record, size_t offset, size_t level) {
  int64_t value;
  std::memcpy(&value, reinterpret_cast<const char*>(&record) + offset + level * 8, 8);
  return value;
}
// decltype of an expression such as block[0] is a reference type, which offsetof cannot take, so
// the reference is stripped first.
#define LEVEL(record, field, i) \
  LoadLevel(record, offsetof(std::remove_reference_t<decltype(record)>, field), i)

// Each row is copied into the document's allocator with its explicit length, so the source strings
// need not outlive the call.
rapidjson::Document Rows(const std::vector<std::string>& rows) {
  rapidjson::Document doc;
  doc.SetArray();
  for (const std::string& row : rows) {
    doc.PushBack(rapidjson::Value(row.c_str(), static_cast<rapidjson::SizeType>(row.size()),
                                  doc.GetAllocator()),
                 doc.GetAllocator());
  }
  return doc;
}

// Builds a 20-field MDSnapshot row: orig_time is field 3, bid_price is field 11 and bid_volume
// "10||30" is field 12. Its first 11 characters, "600000,101,", hold the code and market, which
// other rows replace through substr(11).
std::string SnapshotRow(const std::string& bid_price, const std::string& orig_time = "93000000") {
  return "600000,101," + orig_time + ",T111,1,2,3,4,5,6," + bid_price +
         ",10||30,7,8,9,10,11,12,13,14";
}

class QueryConvertTest : public ::testing::Test {
 protected:
  // Zero-filled blocks make unwritten fields read 0 and keep byte comparisons between blocks
  // stable.
  template <typename Record>
  std::vector<Record> Block(size_t n) {
    std::vector<Record> block(n);
    std::memset(block.data(), 0, n * sizeof(Record));
    return block;
  }

  ScopedLogCapture log_;
};

TEST_F(QueryConvertTest, SnapshotRows) {
  auto block = Block<tevn::MDSnapshot>(2);
  // The second row's orig_time " 12a" reads as 12, just as stoll would read it.
  const auto doc = Rows({SnapshotRow("1|2|3|4|5|6|7"), SnapshotRow("9", " 12a")});
  ASSERT_TRUE(Utils::QueryConvert(block.data(), doc));
  const tevn::MDSnapshot& first = block[0];
  EXPECT_EQ(std::string(first.security_code), "600000");
  EXPECT_EQ(+first.market_type, 101);
  EXPECT_EQ(+first.orig_time, 93000000);
  // Seven pieces are given, but only five bid_price levels are read, so level 5 stays 0 instead of
  // 6.
  EXPECT_EQ(LEVEL(first, bid_price, 4), 5);
  EXPECT_EQ(LEVEL(first, bid_price, 5), 0);
  EXPECT_EQ(LEVEL(first, bid_volume, 0), 10);
  EXPECT_EQ(LEVEL(first, bid_volume, 1), 0);
  EXPECT_EQ(LEVEL(first, bid_volume, 2), 30);
  // variety_category has no field in the row and keeps its 0.
  EXPECT_EQ(+first.variety_category, 0);
  EXPECT_EQ(+first.low_limited, 14);
  EXPECT_EQ(+block[1].orig_time, 12);
  EXPECT_EQ(LEVEL(block[1], bid_price, 0), 9);

  auto empty = Block<tevn::MDSnapshot>(1);
  // An empty array converts and writes nothing.
  ASSERT_TRUE(Utils::QueryConvert(empty.data(), Rows({})));
}

// The bid-price levels of a row against std::stoll piece by piece: the
// pieces read in place (plain digits ended by '|') and the others agree.
TEST_F(QueryConvertTest, ListPiecesReadLikeStoll) {
  // Pairs a, b form a|b|ab, so the 23-digit piece and 12345678x9 reach past a plain run of digits.
  const std::string pieces[] = {"7",
                                "0012",
                                "123456789012345678",
                                "1234567890123456789",
                                "9223372036854775807",
                                "9223372036854775808",
                                "12345678901234567890123",
                                "-5",
                                "+6",
                                " 8",
                                "9x",
                                "12345678x9",
                                "",
                                "x"};
  for (const std::string& a : pieces) {
    for (const std::string& b : pieces) {
      const std::string list = a + "|" + b + "|" + a + b;
      SCOPED_TRACE(list);
      std::vector<int64_t> expected;
      // Only five levels are compared, matching the five bid_price levels a row carries.
      const bool fails = !convert_test::ReferenceLevels(list, 5, &expected);
      auto block = Block<tevn::MDSnapshot>(1);
      const bool converted = Utils::QueryConvert(block.data(), Rows({SnapshotRow(list)}));
      ASSERT_EQ(converted, !fails);
      if (fails) continue;
      for (size_t level = 0; level < 5; ++level) {
        EXPECT_EQ(LEVEL(block[0], bid_price, level), level < expected.size() ? expected[level] : 0)
            << level;
      }
    }
  }
}

TEST_F(QueryConvertTest, FailuresNameTheConversion) {
  struct Case {
    std::string row;
    std::string text;
  };
  // Field counts are checked before any number, so "600000,x,1,T" is refused for its 4 fields
  // rather than for the market x. The 20-digit market is past what stoul takes.
  const Case cases[] = {
      {SnapshotRow("1", "x"), "MDSnapshot error msg <stoll>"},
      {SnapshotRow("1|y"), "MDSnapshot error msg <stoll>"},
      {"600000,x,1,T", "MDSnapshot error msg <row has 4 fields, need 20>"},
      {"", "MDSnapshot error msg <row has 1 fields, need 20>"},
      {"600000,99999999999999999999," + SnapshotRow("1").substr(11),
       "MDSnapshot error msg <stoul>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    log_.Clear();
    auto block = Block<tevn::MDSnapshot>(1);
    EXPECT_FALSE(Utils::QueryConvert(block.data(), Rows({c.row})));
    // Each failure logs exactly one line under code 20115, with QueryConvert as both function and
    // title.
    const auto lines = log_.WithCode(20115);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, c.text);
    EXPECT_EQ(lines[0].function, "QueryConvert");
    EXPECT_EQ(lines[0].title, "QueryConvert");
  }
  // A non-string element is an empty row.
  rapidjson::Document doc;
  doc.Parse(R"([{"a":1}])");
  auto block = Block<tevn::MDSnapshot>(1);
  EXPECT_FALSE(Utils::QueryConvert(block.data(), doc));
  // Empty market field gives 0.
  log_.Clear();
  ASSERT_TRUE(Utils::QueryConvert(block.data(), Rows({"600000,," + SnapshotRow("1").substr(11)})));
  EXPECT_EQ(+block[0].market_type, 0);
}

// An HKT row carries one level per list, so of "101|102" only 101 is kept.
TEST_F(QueryConvertTest, HKTTakesTheFirstLevelAndFuturesMapTheMark) {
  auto hkt = Block<tevn::MDHKTSnapshot>(1);
  ASSERT_TRUE(
      Utils::QueryConvert(hkt.data(), Rows({"00700,103,1,T,2,3,4,5,6,7,8,101|102,9,10,11"})));
  EXPECT_EQ(LEVEL(hkt[0], bid_price, 0), 101);
  EXPECT_EQ(LEVEL(hkt[0], bid_price, 1), 0);
  EXPECT_EQ(LEVEL(hkt[0], offer_volume, 0), 11);

  const std::string mark = "9223372036854775807";
  auto future = Block<tevn::MDFutureSnapshot>(1);
  // This futures row has more fields than the layout, and "extra" is ignored. The mark stays in
  // last_price and average_price but becomes 0 in pre_settle_price and in level 1 of bid_price.
  // The empty offer_price field leaves every level at 0.
  const std::string row = "cu2301,3,20230105,1," + mark + "," + mark +
                          ",1,2,3,4,5,6,7,8,9,10,11,12,13,14,1|" + mark + "|3|4|5|6|7|8,1|2,,7," +
                          mark + ",20230106,extra";
  ASSERT_TRUE(Utils::QueryConvert(future.data(), Rows({row})));
  EXPECT_EQ(+future[0].last_price, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(+future[0].pre_settle_price, 0);
  EXPECT_EQ(+future[0].action_day, 20230105);
  EXPECT_EQ(LEVEL(future[0], bid_price, 1), 0);
  EXPECT_EQ(LEVEL(future[0], bid_price, 4), 5);
  EXPECT_EQ(LEVEL(future[0], bid_volume, 1), 2);
  EXPECT_EQ(LEVEL(future[0], offer_price, 0), 0);
  EXPECT_EQ(LEVEL(future[0], offer_volume, 0), 7);
  EXPECT_EQ(+future[0].average_price, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(+future[0].trading_day, 20230106);
  // exchange_inst_id gets nothing from the row and starts with a 0 byte.
  EXPECT_EQ(future[0].exchange_inst_id[0], 0);

  // The futures market byte parses as a signed 32-bit number.
  log_.Clear();
  std::string wide_market = row;
  // 4294967296 is 2^32, out of range for stoi, so the row fails even though its low byte would be
  // 0.
  wide_market.replace(0, std::string("cu2301,3,").size(), "cu2301,4294967296,");
  EXPECT_FALSE(Utils::QueryConvert(future.data(), Rows({wide_market})));
  EXPECT_EQ(log_.WithCode(20119).at(0).text, "MDFutureSnapshot error msg <stoi>");
}

TEST_F(QueryConvertTest, OptionAndIndexRows) {
  auto option = Block<tevn::MDOptionSnapshot>(1);
  ASSERT_TRUE(Utils::QueryConvert(
      option.data(),
      Rows({"10000001,101,1,T,1,2,3,4,5,6,7,8,9,10,11,12,13,14,1|2,3,4,5|6|7|8|9|10,99"})));
  EXPECT_EQ(+option[0].settle_price, 99);
  EXPECT_EQ(LEVEL(option[0], offer_volume, 4), 9);
  // ref_price has no field in the row and stays 0.
  EXPECT_EQ(+option[0].ref_price, 0);
  auto index = Block<tevn::MDIndexSnapshot>(1);
  // Index rows carry 12 fields, and the last is total_value_trade.
  ASSERT_TRUE(Utils::QueryConvert(index.data(), Rows({"000300,101,1,T,1,2,3,4,5,6,7,8"})));
  EXPECT_EQ(+index[0].total_value_trade, 8);
}

TEST_F(QueryConvertTest, KLineSkipAndScale) {
  struct Case {
    uint32_t period;
    uint16_t auto_complete;
    std::vector<std::string> rows;
    uint32_t count;
    int64_t volume;  // of the first record
    int64_t value;
  };
  // With auto_complete 0, rows whose volume field is 0 or empty are dropped; with 1, the row with
  // volume 0 is kept. Scaling drops two digits of volume and five of value, so 45678 becomes 456
  // and 7612345 becomes 76. At period 10101 the short values 5 and 7 stay as they are.
  const Case cases[] = {
      {10000,
       0,
       {"600000,101,202301050931,1,2,3,4,45678,7612345", "x,101,1,1,1,1,1,0,1",
        "x,101,1,1,1,1,1,,1"},
       1,
       456,
       76},
      {10000,
       1,
       {"600000,101,202301050931,1,2,3,4,45678,7612345", "x,101,1,1,1,1,1,0,1"},
       2,
       456,
       76},
      {10101, 0, {"600000,101,20230105,1,2,3,4,45678,7612345"}, 1, 456, 76},
      {10101, 0, {"600000,101,20230105,1,2,3,4,5,7"}, 1, 5, 7},
      {10000, 0, {}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period);
    // One spare record past the rows lets count be checked against what was written.
    auto block = Block<tevn::KLine>(c.rows.size() + 1);
    uint32_t count = 0;
    ASSERT_TRUE(Utils::QueryConvert(block.data(), Rows(c.rows), c.period, c.auto_complete, count));
    EXPECT_EQ(count, c.count);
    if (count == 0) continue;
    EXPECT_EQ(+block[0].volume_trade, c.volume);
    EXPECT_EQ(+block[0].value_trade, c.value);
    for (uint32_t i = 0; i < count; ++i) {
      EXPECT_EQ(+block[i].period_type, c.period);
      // period_type comes from the argument, and orig_time stays 0 in each written record.
      EXPECT_EQ(+block[i].orig_time, 0);
    }
  }
  auto block = Block<tevn::KLine>(2);
  uint32_t count = 0;
  // The first row converts and is counted before the "q" in the second row's time field fails its
  // stoll, so count is 1 even though the call fails.
  EXPECT_FALSE(Utils::QueryConvert(
      block.data(), Rows({"a,1,1,1,1,1,1,100,1", "a,1,q,1,1,1,1,100,1"}), 10000, 0, count));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(log_.WithCode(20114).at(0).text, "KLine error msg <stoll>");
}

// The rows read in one pass and the rows read by their split fields give
// what the standard conversions give: a cut text with leading zeros, a cut
// longer than the text, 19 digits, a sign, a byte that wraps, a long code
// and fields past the layout.
TEST_F(QueryConvertTest, KLineFieldsReadAsTheStandardConversions) {
  struct Case {
    uint32_t period;
    std::string row;
    const char* code;
    uint8_t market;
    int64_t time;
    int64_t open;
    int64_t volume;
    int64_t value;
  };
  const std::string long_code(40, 'c');
  // At 10101 a field no longer than its cut, such as 05 or 01234, keeps its value, while at 10000
  // the same fields give 0. Longer fields lose two and five digits: 099 gives 0, 000001234567
  // gives 12, 12345 gives 123 and 123456789 gives 1234. Market 300 becomes 44, and the
  // 40-character code is cut to 32.
  const Case cases[] = {
      {10101, "a,1,2,3,4,5,6,099,000001234567", "a", 1, 2, 3, 0, 12},
      {10101, "a,1,2,3,4,5,6,05,01234", "a", 1, 2, 3, 5, 1234},
      {10000, "a,1,2,3,4,5,6,05,01234", "a", 1, 2, 3, 0, 0},
      {10000, "a,300,1234567890123456789,-3,4,5,6,12345,123456789,x", "a", 44, 1234567890123456789,
       -3, 123, 1234},
      {10000, long_code + ",101,2,3,4,5,6,100,100000", long_code.c_str(), 101, 2, 3, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    auto block = Block<tevn::KLine>(1);
    uint32_t count = 0;
    ASSERT_TRUE(Utils::QueryConvert(block.data(), Rows({c.row}), c.period, 0, count));
    ASSERT_EQ(count, 1u);
    // A 32-character code fills its field with no terminator, so strnlen bounds the read.
    EXPECT_EQ(std::string(block[0].security_code, strnlen(block[0].security_code, 32)),
              std::string(c.code).substr(0, 32));
    EXPECT_EQ(+block[0].market_type, c.market);
    EXPECT_EQ(+block[0].period_type, c.period);
    EXPECT_EQ(+block[0].kline_time, c.time);
    EXPECT_EQ(+block[0].open_price, c.open);
    EXPECT_EQ(+block[0].close_price, 6);
    EXPECT_EQ(+block[0].volume_trade, c.volume);
    EXPECT_EQ(+block[0].value_trade, c.value);
  }
}

TEST_F(QueryConvertTest, ExFactorRowsHoldX87Factors) {
  auto block = Block<tevn::MDExFactorTable>(2);
  ASSERT_TRUE(Utils::QueryConvert(
      block.data(), Rows({"INNER01,600000,20230105,1.5,0.75", "INNER02,000001,20230106,,"})));
  EXPECT_EQ(std::string(block[0].inner_code), "INNER01");
  EXPECT_EQ(+block[0].ex_date, 20230105u);
  // Each factor occupies 16 bytes, at offsets 36 and 52, and is copied out because the packed
  // record need not align a long double.
  long double ex_factor;
  long double cum_factor;
  std::memcpy(&ex_factor, reinterpret_cast<const char*>(&block[0]) + 36, 16);
  std::memcpy(&cum_factor, reinterpret_cast<const char*>(&block[0]) + 52, 16);
  EXPECT_EQ(ex_factor, 1.5L);
  EXPECT_EQ(cum_factor, 0.75L);
  // Only 10 of the 16 bytes hold the x87 extended value; the 6 after them stay 0.
  unsigned char tail[6];
  std::memcpy(tail, reinterpret_cast<const char*>(&block[0]) + 36 + 10, 6);
  for (unsigned char byte : tail) EXPECT_EQ(byte, 0);
  std::memcpy(&ex_factor, reinterpret_cast<const char*>(&block[1]) + 36, 16);
  // Empty factor fields read as 0.
  EXPECT_EQ(ex_factor, 0.0L);
  log_.Clear();
  // abc fails stold, and the line logged under 20120 names stold.
  EXPECT_FALSE(Utils::QueryConvert(block.data(), Rows({"I,6,20230105,abc,1"})));
  EXPECT_EQ(log_.WithCode(20120).at(0).text, "MDExFactorTable error msg <stold>");
}

// A row's number fields (orig_time stoll, market_type stoul cut to its
// byte) against the standard conversions: the common digits read as they
// are scanned and every other text agree.
TEST_F(QueryConvertTest, NumberFieldsReadLikeTheStandardConversions) {
  // Each text goes once into orig_time and once into the market field. Each result is compared
  // with what std::stoll and std::stoul give for the same text.
  const std::string texts[] = {"7",
                               "0012",
                               "300",
                               "123456789012345678",
                               "1234567890123456789",
                               "9223372036854775807",
                               "9223372036854775808",
                               "18446744073709551615",
                               "18446744073709551616",
                               "-5",
                               "+6",
                               " 8",
                               "\t9",
                               "9x",
                               "12|3",
                               "",
                               "x"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    bool time_fails = false;
    int64_t time = 0;
    try {
      // An empty field is expected to give 0, where stoll would throw.
      time = text.empty() ? 0 : std::stoll(text);
    } catch (const std::exception&) {
      time_fails = true;
    }
    bool market_fails = false;
    uint64_t market = 0;
    try {
      // With a 64-bit unsigned long, stoul takes a leading minus and wraps. "-5" gives 2^64 - 5,
      // whose low byte 251 becomes the market, and "300" gives 44.
      market = text.empty() ? 0 : std::stoul(text);
    } catch (const std::exception&) {
      market_fails = true;
    }
    auto block = Block<tevn::MDSnapshot>(1);
    log_.Clear();
    EXPECT_EQ(Utils::QueryConvert(block.data(), Rows({SnapshotRow("1", text)})), !time_fails);
    if (time_fails) {
      EXPECT_EQ(log_.WithCode(20115).at(0).text, "MDSnapshot error msg <stoll>");
    } else {
      EXPECT_EQ(+block[0].orig_time, time);
    }
    log_.Clear();
    // substr(11) drops "600000,101,", so the text takes the market's place.
    const std::string row = "600000," + text + "," + SnapshotRow("1").substr(11);
    EXPECT_EQ(Utils::QueryConvert(block.data(), Rows({row})), !market_fails);
    if (market_fails) {
      EXPECT_EQ(log_.WithCode(20115).at(0).text, "MDSnapshot error msg <stoul>");
    } else {
      // market_type keeps only the low byte of what stoul returned.
      EXPECT_EQ(+block[0].market_type, market & 0xFF);
    }
  }
}

// The rows taken from the answer text give the tree's records, results and
// lines, row for row: the common rows, the uncommon fields and the failures
// of every layout.
TEST_F(QueryConvertTest, TextRowsConvertAsTheTreeDoes) {
  // Runs one conversion twice: on the parsed tree, and on the rows ScanPlainRows finds in the same
  // text. It then compares the results, the record bytes and the text of every logged line. The
  // rows hold no quotes or backslashes, so they go into the text unescaped.
  const auto both = [&](const std::vector<std::string>& rows, auto convert) {
    std::string text = "[";
    // The first row follows "[" directly, and every later one is led by a comma.
    for (const std::string& row : rows) text += (text.size() > 1 ? ",\"" : "\"") + row + "\"";
    text += "]";
    SCOPED_TRACE(text);
    tevn::PlainRows plain;
    size_t used = 0;
    ASSERT_TRUE(tevn::ScanPlainRows(text.data(), text.size(), &plain, &used));
    log_.Clear();
    const auto tree = convert(Rows(rows));
    const auto tree_lines = log_.lines();
    log_.Clear();
    const auto from_text = convert(plain);
    EXPECT_EQ(from_text.first, tree.first);
    EXPECT_EQ(from_text.second, tree.second) << "the records' bytes";
    const auto text_lines = log_.lines();
    ASSERT_EQ(text_lines.size(), tree_lines.size());
    for (size_t i = 0; i < text_lines.size(); ++i)
      EXPECT_EQ(text_lines[i].text, tree_lines[i].text);
  };
  // The bytes of `n` records of `Record` and the result.
  const auto rows_of = [](auto* type, size_t n) {
    using Record = std::remove_pointer_t<decltype(type)>;
    // The typed null pointer only names Record. The returned lambda takes either a Document or
    // PlainRows and yields the result paired with the n records' bytes.
    return [n](const auto& rows) {
      std::vector<Record> block(n);
      std::memset(block.data(), 0, n * sizeof(Record));
      const bool ok = Utils::QueryConvert(block.data(), rows);
      return std::make_pair(
          ok, std::string(reinterpret_cast<const char*>(block.data()), n * sizeof(Record)));
    };
  };
  // Beyond the common rows, these cover: lists with bad or out-of-range pieces, a bad row after a
  // good one, and a row with extra fields. They also cover rows whose 20th field is empty or
  // missing, a row ending in "1 ", an overlong code and phase, and an empty row.
  const std::vector<std::vector<std::string>> snapshot_rows = {
      {SnapshotRow("1|2|3|4|5|6|7"), SnapshotRow("9", " 12a"), SnapshotRow("")},
      {SnapshotRow("1|2|3|4|5|x"), SnapshotRow("||3"), SnapshotRow("-1|+2| 3|4x")},
      {SnapshotRow("1|2|3|4|5|99999999999999999999"), SnapshotRow("12345678901234567890")},
      {SnapshotRow("1"), SnapshotRow("1|2|3|x|5")},
      {SnapshotRow("1"), "600000,x,1,T"},
      {"600000,101,1,T111,1,2,3,4,5,6,1,2,3,4,5,6,7,8,9,10,extra,fields"},
      {"600000,101,1,T111,1,2,3,4,5,6,1,2,3,4,5,6,7,8,9,"},
      {"600000,101,1,T111,1,2,3,4,5,6,1,2,3,4,5,6,7,8,9"},
      {"600000,101,1,T111,1,2,3,4,5,6,1,2,3,4,5,6,7,8,9,1 "},
      {"a-code-longer-than-its-field,1,1,a-phase-too-long,1,2,3,4,5,6,1,2,3,4,5,6,7,8,9,10"},
      {""},
  };
  for (const auto& rows : snapshot_rows)
    both(rows, rows_of(static_cast<tevn::MDSnapshot*>(nullptr), rows.size()));
  const std::string mark = "9223372036854775807";
  // These rows add a market past 32 bits, and a negative market with a date one past the largest
  // int.
  const std::vector<std::vector<std::string>> future_rows = {
      {"cu2301,3,20230105,1," + mark + "," + mark + ",1,2,3,4,5,6,7,8,9,10,11,12,13,14,1|" + mark +
       "|3|4|5|6|7|8,1|2,,7," + mark + ",20230106,extra"},
      {"cu2301,4294967296,20230105,1,1,1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,1,1,1,1,1,1"},
      {"cu2301,-3,2147483648,1,1,1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,1,1,1,1,1,1"},
  };
  for (const auto& rows : future_rows) {
    both(rows, rows_of(static_cast<tevn::MDFutureSnapshot*>(nullptr), rows.size()));
  }
  both({"00700,103,1,T,2,3,4,5,6,7,8,101|x,9,10,11", "00700,103,1,T,2,3,4,5,6,7,8,x|1,9,10,11"},
       rows_of(static_cast<tevn::MDHKTSnapshot*>(nullptr), 2));
  both({"10000001,101,1,T,1,2,3,4,5,6,7,8,9,10,11,12,13,14,1|2,3,4,5|6|7|8|9|10,99"},
       rows_of(static_cast<tevn::MDOptionSnapshot*>(nullptr), 1));
  both({"000300,101,1,T,1,2,3,4,5,6,7,8", "000300,101,1,T,1,2,3,4,5,6,7"},
       rows_of(static_cast<tevn::MDIndexSnapshot*>(nullptr), 2));
  both({"INNER01,600000,20230105,1.5,0.75", "INNER02,000001,20230106,,", "I,6,20230105,abc,1"},
       rows_of(static_cast<tevn::MDExFactorTable*>(nullptr), 3));
  // Each pair of period and auto_complete runs the same five rows. count is put before the bytes,
  // so it is compared as well.
  for (const uint32_t period : {10000u, 10101u}) {
    for (const uint16_t auto_complete : {0, 1}) {
      both({"600000,101,202301050931,1,2,3,4,45678,7612345", "x,101,1,1,1,1,1,0,1",
            "x,101,1,1,1,1,1,,1", "a,1,q,1,1,1,1,100,1", "x,101,1"},
           [&](const auto& rows) {
             std::vector<tevn::KLine> block(5);
             std::memset(block.data(), 0, block.size() * sizeof(tevn::KLine));
             uint32_t count = 0;
             const bool ok = Utils::QueryConvert(block.data(), rows, period, auto_complete, count);
             return std::make_pair(ok, std::to_string(count) +
                                           std::string(reinterpret_cast<const char*>(block.data()),
                                                       block.size() * sizeof(tevn::KLine)));
           });
    }
  }
}

// Builds an object with members "1" to "43". The ten listed numbers hold the text "t" plus the
// number, and the rest hold their own number. Extra members are appended, and the last comma is
// dropped.
std::string CodeElement(const std::string& override_members = "") {
  std::string json = "{";
  for (int n = 1; n <= 43; ++n) {
    const bool text = n == 1 || n == 3 || n == 4 || n == 5 || n == 6 || n == 9 || n == 10 ||
                      n == 15 || n == 34 || n == 37;
    json += "\"" + std::to_string(n) +
            "\":" + (text ? "\"t" + std::to_string(n) + "\"" : std::to_string(n));
    json += ",";
  }
  json += override_members;
  if (json.back() == ',') json.pop_back();
  return json + "}";
}

TEST_F(QueryConvertTest, CodeListReadsEveryMemberByName) {
  rapidjson::Document doc;
  const std::string symbol(200, 's');
  std::string element = CodeElement();
  // The 200-character symbol is cut to the 128 bytes of its field.
  element.replace(element.find("\"3\":\"t3\""), 8, "\"3\":\"" + symbol + "\"");
  element.replace(element.find("\"6\":\"t6\""), 8, "\"6\":\"CNY\"");
  // 4294967301 is 2^32 + 5, so expire_date keeps 5. The 257 in "2" leaves market_type its low
  // byte, 1.
  element.replace(element.find("\"12\":12"), 7, "\"12\":4294967301");
  element.replace(element.find("\"8\":8"), 5, "\"8\":-1");
  element.replace(element.find("\"2\":2"), 5, "\"2\":257");
  // The second element adds an unknown "44", which does not stop the conversion.
  const std::string json = "[" + element + "," + CodeElement("\"44\":1") + "]";
  doc.Parse(json.c_str());
  ASSERT_FALSE(doc.HasParseError());
  std::vector<tevn::CodeTableRecord> block(2);
  // The 0xEE fill exposes any byte the conversion leaves alone; currency shows "CNY" padded with
  // zeros over it.
  std::memset(block.data(), 0xEE, 2 * sizeof(tevn::CodeTableRecord));
  ASSERT_TRUE(Utils::CodeListConvert(block.data(), doc));
  EXPECT_EQ(std::string(block[0].symbol, 128), symbol.substr(0, 128));
  EXPECT_EQ(std::string(block[0].currency, 8), std::string("CNY\0\0\0\0\0", 8));
  EXPECT_EQ(+block[0].expire_date, 5u);
  EXPECT_EQ(+block[0].pre_close_price, -1);
  EXPECT_EQ(+block[0].market_type, 1);
  EXPECT_EQ(+block[1].position_type, 43u);
  EXPECT_EQ(std::string(block[1].product_code), "t37");

  // Members in reverse order give the same record.
  std::string reversed = "{";
  // Builds the members from 43 down to 1, taking each value from a default CodeElement.
  for (int n = 43; n >= 1; --n) {
    rapidjson::Document one;
    one.Parse(CodeElement().c_str());
    const rapidjson::Value& v = one[std::to_string(n).c_str()];
    reversed +=
        "\"" + std::to_string(n) + "\":" +
        (v.IsString() ? "\"" + std::string(v.GetString()) + "\"" : std::to_string(v.GetInt64()));
    reversed += n > 1 ? "," : "}";
  }
  rapidjson::Document rdoc;
  rdoc.Parse(("[" + reversed + "]").c_str());
  std::vector<tevn::CodeTableRecord> rblock(1);
  ASSERT_TRUE(Utils::CodeListConvert(rblock.data(), rdoc));
  // block[1] began as 0xEE bytes, so this match also shows that no byte of it kept that fill.
  EXPECT_EQ(std::memcmp(&rblock[0], &block[1], sizeof(tevn::CodeTableRecord)), 0);

  rapidjson::Document empty;
  empty.Parse("[]");
  // An empty array converts and returns true.
  EXPECT_TRUE(Utils::CodeListConvert(block.data(), empty));
}

TEST_F(QueryConvertTest, CodeListRefusesWhatItCannotRead) {
  std::string missing = CodeElement();
  missing.erase(missing.find("\"43\":43"), 7);
  // Erasing "43":43 leaves a comma before the closing brace, so that comma is removed too.
  if (missing[missing.size() - 2] == ',') missing.erase(missing.size() - 2, 1);
  std::string wrong_kind = CodeElement();
  wrong_kind.replace(wrong_kind.find("\"6\":\"t6\""), 8, "\"6\":6");
  std::string fraction = CodeElement();
  fraction.replace(fraction.find("\"8\":8"), 5, "\"8\":8.5");
  // The cases are: not an array, an element that is not an object, a missing member, a text member
  // given as a number, and a fraction where an integer is read.
  const std::string cases[] = {"{}", "[1]", "[" + missing + "]", "[" + wrong_kind + "]",
                               "[" + fraction + "]"};
  for (const std::string& json : cases) {
    SCOPED_TRACE(json.substr(0, 40));
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    ASSERT_FALSE(doc.HasParseError());
    log_.Clear();
    std::vector<tevn::CodeTableRecord> block(1);
    EXPECT_FALSE(Utils::CodeListConvert(block.data(), doc));
    // Each refusal logs exactly one line under code 20121.
    EXPECT_EQ(log_.WithCode(20121).size(), 1u);
  }
}

}  // namespace
