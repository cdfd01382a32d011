/*
 * Checks how a replay answer body (JSON with a code, a dataType and rows of comma-separated text)
 * is decoded into a packed array of records taken from the memory pool. The fixture keeps the last
 * DecodedPacket so its records are freed before the next decode and at tear-down, and At views
 * those records as the record type a test expects. The tests cover index, stock, Hong Kong,
 * option, tick and kline rows, server error codes, the number rule for fields and ladders, and
 * bodies that fail the whole packet.
 */
#include "modules/replay/replay_row_decoders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coloc/core/log_capture.h"
#include "modules/replay/memory_pool.h"
#include "ozm/modules/replay/replay_records.h"
#include "sim/replay_peer.h"

namespace {

// Packed fields are read through a copy.
template <typename T>
T V(T value) {
  // Returning by value lets EXPECT_EQ, which binds references, compare a field of a packed record.
  return value;
}

using namespace ozm::modules::replay;
using sim::ReplayPeer;

std::string Join(const std::vector<std::string>& fields) {
  std::string row;
  // The comma goes before every field but the first, so {"a","b"} gives "a,b" and an empty list
  // gives "".
  for (size_t i = 0; i < fields.size(); ++i) row += (i ? "," : "") + fields[i];
  return row;
}

// A stock row of 28 fields: field i holds i unless given.
std::string StockRow(const std::string& code, const std::string& bid_prices = "1|2",
                     size_t fields = 28) {
  // Field i is the text of i, so the expected values follow the index: pre_close_price reads field
  // 3 as 3, num_trades field 13 as 13, change2 field 27 as 27.
  std::vector<std::string> f;
  for (size_t i = 0; i < fields; ++i) f.push_back(std::to_string(i));
  f[0] = code;
  f[2] = "T111";
  // Field 9 is the bid price ladder, '|'-separated; `fields` must stay above 9 for these writes.
  f[9] = bid_prices;
  return Join(f);
}

class ReplayRowDecodersTest : public ::testing::Test {
 protected:
  // Records come from the memory pool, so it must be ready before any decode.
  void SetUp() override { ASSERT_TRUE(MemoryPool::Init()); }
  void TearDown() override { MemoryPool::DeleteMemory(packet_.records); }

  DecodedPacket Decode(const std::string& body, uint16_t type, uint8_t auto_complete = 1) {
    // Frees the previous packet first, so a test may decode many times; packet_ keeps the latest,
    // and tests read packet_.records after a failure to see it is null.
    MemoryPool::DeleteMemory(packet_.records);
    packet_ = ReplayRowDecoders::DoHandleReplayBody(body.data(), static_cast<uint32_t>(body.size()),
                                                    type, auto_complete);
    return packet_;
  }
  template <typename Record>
  const Record& At(uint32_t i) const {
    // Only valid when Record matches the packet's data_type and i is below its count.
    return static_cast<const Record*>(packet_.records)[i];
  }

  coloc_test::ScopedLogCapture logs_;
  DecodedPacket packet_;
};

// dataType "2" turns request type 10203 into data_type 10204; ".sh" becomes market 101 and ".sz"
// 102, and the suffix is cut from the code.
TEST_F(ReplayRowDecodersTest, IndexRowsOfElevenFields) {
  const std::string body = ReplayPeer::RowsBody(
      {"000001.sh,93000000,T,1,2,3,4,5,6,7,8", "399001.sz,93003000,E,9,9,9,9,9,9,10,11"}, "0", "2");
  const DecodedPacket p = Decode(body, 10203);
  ASSERT_EQ(p.result, 0);
  ASSERT_EQ(p.count, 2u);
  EXPECT_EQ(p.data_type, 10204);
  const auto& first = At<MDReplayIndexSnapshot>(0);
  EXPECT_STREQ(first.security_code, "000001");
  EXPECT_EQ(V(first.market_type), 101);
  EXPECT_EQ(V(first.orig_time), 93000000);
  EXPECT_EQ(std::string(first.trading_phase_code), "T");
  EXPECT_EQ(V(first.pre_close_index), 1);
  EXPECT_EQ(V(first.total_value_trade), 8);
  EXPECT_EQ(V(At<MDReplayIndexSnapshot>(1).market_type), 102);
  EXPECT_EQ(V(At<MDReplayIndexSnapshot>(1).total_value_trade), 11);
}

TEST_F(ReplayRowDecodersTest, ServerCodes) {
  EXPECT_EQ(Decode(ReplayPeer::RowsBody({}, "300001", "1"), 10203).result, -92);
  auto lines = logs_.WithCode(20712);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Error code is: 300001, error message is: Account has been logged in.");
  EXPECT_EQ(Decode(ReplayPeer::RowsBody({}, "20004"), 10201).result, -91);
  lines = logs_.WithCode(20709);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Error code is: 20004, error message is: Task has been canceled.");
  EXPECT_EQ(packet_.records, nullptr);
  // A numeric code is read as the digits sent.
  EXPECT_EQ(Decode("{\"code\":20004}", 10000).result, -91);
}

// The 12-value ladder keeps only its first 10; a ".hk" suffix in a stock row leaves market 0, and
// a code without a dot becomes empty with market 0.
TEST_F(ReplayRowDecodersTest, StockLaddersAndFields) {
  const std::string twelve = "1|2|3|4|5|6|7|8|9|10|11|12";
  const DecodedPacket p =
      Decode(ReplayPeer::RowsBody(
                 {StockRow("600000.sh", twelve), StockRow("x.hk", "5|6|7"), StockRow("nodot", "")},
                 "0", "1"),
             10203);
  ASSERT_EQ(p.result, 0);
  ASSERT_EQ(p.count, 3u);
  EXPECT_EQ(p.data_type, 10203);
  const auto& a = At<MDReplaySnapshot>(0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(V(a.bid_price[i]), i + 1);
  EXPECT_EQ(V(a.bid_volume[0]), 10);  // the next field, not the 11th ladder value
  EXPECT_EQ(V(a.pre_close_price), 3);
  EXPECT_EQ(V(a.num_trades), 13);
  EXPECT_EQ(V(a.change2), 27);
  const auto& b = At<MDReplaySnapshot>(1);
  EXPECT_STREQ(b.security_code, "x");
  EXPECT_EQ(V(b.market_type), 0);
  EXPECT_EQ(V(b.bid_price[2]), 7);
  // Ladder slots past the values sent stay 0.
  for (int i = 3; i < 10; ++i) EXPECT_EQ(V(b.bid_price[i]), 0);
  const auto& c = At<MDReplaySnapshot>(2);
  EXPECT_STREQ(c.security_code, "");
  EXPECT_EQ(V(c.market_type), 0);
  EXPECT_EQ(V(c.bid_price[0]), 0);  // empty field
}

// A leading space, a sign and trailing letters are accepted, an empty value is 0, and missing
// slots stay 0; a value beyond int64 fails the packet with -90.
TEST_F(ReplayRowDecodersTest, LadderValuesFollowTheNumberRule) {
  const DecodedPacket p = Decode(
      ReplayPeer::RowsBody({StockRow("600000.sh", " 7|-3|12x|9223372036854775807||+4")}, "0", "1"),
      10203);
  ASSERT_EQ(p.result, 0);
  const auto& rec = At<MDReplaySnapshot>(0);
  const int64_t expected[] = {7, -3, 12, INT64_MAX, 0, 4, 0, 0, 0, 0};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(V(rec.bid_price[i]), expected[i]) << i;
  EXPECT_EQ(
      Decode(ReplayPeer::RowsBody({StockRow("600000.sh", "1|99999999999999999999")}, "0", "1"),
             10203)
          .result,
      -90);
}

TEST_F(ReplayRowDecodersTest, ShortOrBadRowFailsTheWholePacket) {
  EXPECT_EQ(Decode(ReplayPeer::RowsBody({StockRow("600000.sh"), StockRow("600001.sh", "1", 27)},
                                        "0", "1"),
                   10203)
                .result,
            -90);
  EXPECT_EQ(logs_.WithCode(20714).size(), 1u);
  EXPECT_EQ(packet_.records, nullptr);

  // Digits then letters read as the digits; letters only raise "stoll".
  std::vector<std::string> tick = {"600000.sh", "12x", "7", "93000000", "1000",       "200", "300",
                                   "1",         "2",   "B", "F",        "0123456789", "9",   ""};
  ASSERT_EQ(Decode(ReplayPeer::RowsBody({Join(tick)}), 10201).result, 0);
  EXPECT_EQ(V(At<MDReplayTickExecution>(0).appl_seq_num), 12);
  EXPECT_EQ(V(At<MDReplayTickExecution>(0).side), 'B');
  // The field is cut to the record's 6 chars, so "0123456789" keeps "012345".
  EXPECT_EQ(std::string(At<MDReplayTickExecution>(0).md_stream_id, 6), "012345");
  tick[4] = "abc";
  // A field of letters only fails the tick packet, logged at 20711 with the exception text.
  EXPECT_EQ(Decode(ReplayPeer::RowsBody({Join(tick)}), 10201).result, -90);
  const auto raised = logs_.WithCode(20711);
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].text, "TickExecution data error is: stoll");
}

// Without auto-complete, a row whose volume field (index 6) is exactly "0" is dropped; field 7
// gives value_trade 5 and orig_time stays 0.
TEST_F(ReplayRowDecodersTest, KlineVolumeZeroSkippedOnlyWithoutAutoComplete) {
  const std::vector<std::string> rows = {"600000.sh,202401050930,1,2,3,4,0,0",
                                         "600000.sh,202401050931,1,2,3,4,00,5"};
  const DecodedPacket skipped = Decode(ReplayPeer::RowsBody(rows), 10008, 0);
  ASSERT_EQ(skipped.result, 0);
  ASSERT_EQ(skipped.count, 1u);  // "00" is not "0"
  EXPECT_EQ(skipped.data_type, 10008);
  EXPECT_EQ(V(At<MDReplayKline>(0).value_trade), 5);
  EXPECT_EQ(V(At<MDReplayKline>(0).orig_time), 0);
  EXPECT_EQ(Decode(ReplayPeer::RowsBody(rows), 10008, 1).count, 2u);
  // With every row dropped the packet still succeeds, with count 0 and a non-null array.
  const DecodedPacket none = Decode(ReplayPeer::RowsBody({rows[0]}), 10000, 0);
  EXPECT_EQ(none.result, 0);
  EXPECT_EQ(none.count, 0u);
  EXPECT_NE(none.records, nullptr);  // an array of 0 records
}

TEST_F(ReplayRowDecodersTest, MalformedBodies) {
  struct Case {
    std::string body;
    uint16_t type;
    uint32_t line;  // 0: none
  };
  const Case cases[] = {
      {"{\"code\":\"0\"}", 10201, 20711},                       // no body.data
      {"{\"code\":\"0\",\"body\":{\"data\":[]", 10000, 20720},  // cut short
      {"not json", 10203, 20713},
      {"{\"code\":\"0\",\"body\":{\"dataType\":\"9\",\"data\":[]}}", 10203, 0},  // unknown kind
      {"{\"code\":\"0\",\"body\":{\"data\":[[1]]}}", 10201, 20711},              // row not a text
      {"{\"code\":\"0\",\"body\":{\"data\":[]}}", 10005, 0},  // not an answer type
  };
  for (const Case& c : cases) {
    logs_.Clear();
    EXPECT_EQ(Decode(c.body, c.type).result, -90) << c.body;
    EXPECT_EQ(packet_.records, nullptr);
    if (c.line != 0) {
      EXPECT_EQ(logs_.WithCode(c.line).size(), 1u) << c.body;
    }
  }
  // An empty data array is a packet of 0 records.
  const DecodedPacket empty = Decode(ReplayPeer::RowsBody({}, "0", "4"), 10203);
  EXPECT_EQ(empty.result, 0);
  EXPECT_EQ(empty.count, 0u);
  // dataType "4" maps to 10206, the option kind, even with no rows.
  EXPECT_EQ(empty.data_type, 10206);
}

TEST_F(ReplayRowDecodersTest, HongKongAndOptionRows) {
  const std::string hk = "00700.hk,93000000,T,1,2,3,4,5,6|7,8,9,10,11,12";
  // dataType "3" gives data_type 10205; the Hong Kong row carries its ladder in field 8, so "6|7"
  // puts 7 in bid_price[1], and field 13 is total_value_trade.
  ASSERT_EQ(Decode(ReplayPeer::RowsBody({hk}, "0", "3"), 10203).result, 0);
  EXPECT_EQ(packet_.data_type, 10205);
  EXPECT_EQ(V(At<MDReplayHKTSnapshot>(0).bid_price[1]), 7);
  EXPECT_EQ(V(At<MDReplayHKTSnapshot>(0).total_value_trade), 12);
  std::vector<std::string> option;
  for (int i = 0; i < 22; ++i) option.push_back(std::to_string(i));
  option[0] = "10000001.sh";
  // The option row has 22 fields; low_limited reads field 14, offer_volume[0] field 18 and
  // total_value_trade field 21.
  ASSERT_EQ(Decode(ReplayPeer::RowsBody({Join(option)}, "0", "4"), 10203).result, 0);
  EXPECT_EQ(V(At<MDReplayOptionSnapshot>(0).low_limited), 14);
  EXPECT_EQ(V(At<MDReplayOptionSnapshot>(0).offer_volume[0]), 18);
  EXPECT_EQ(V(At<MDReplayOptionSnapshot>(0).total_value_trade), 21);
}

}  // namespace
