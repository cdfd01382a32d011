#include "coloc/channels/ozm_protocol_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "coloc/channels/local_minute_clock.h"
#include "coloc/channels/push_frame.h"
#include "coloc/core/log_capture.h"
#include "coloc/core/output_impl.h"
#include "coloc/push/push_test_util.h"
#include "sim/push_peer.h"

namespace {

using ozm::protocol::ItemHeader;
using ozm::wjp::OzmProtocolDecoder;
using sim::PushPeer;

// Runs `item` (header and payload, as built by the push peer) through the
// decoder handler its type selects, followed by `trailer` in the same body.
// Returns the cursor the handler leaves.
uint64_t Decode(OzmProtocolDecoder& decoder, const std::string& item,
                const std::string& trailer = std::string()) {
  const std::string body = item + trailer;
  ItemHeader header{};
  EXPECT_TRUE(ozm::protocol::wjp::ReadItemHeader(body.data(), body.size(), 0, &header));
  uint64_t cursor = ozm::protocol::kItemHeaderSize;
  if (header.msg_type == 9999) {
    decoder.DoHandleMDFactor(header, body.data(), cursor, body.size());
  } else if (header.msg_type == 10100) {
    decoder.DoHandleMDSnapshotDerive(header, body.data(), cursor, body.size(), 0x200000000ULL);
  } else {
    decoder.DoHandleMDMinKline(header, body.data(), cursor, body.size(), 0x200000000ULL);
  }
  return cursor;
}

std::string Code(const char* field, size_t width) {
  return std::string(field, strnlen(field, width));
}

class DecoderTest : public push_test::OutputFixture {
 protected:
  coloc_test::ScopedLogCapture log_;
  OzmProtocolDecoder decoder_;
};

TEST_F(DecoderTest, KLineItemSwapsTotalsAndConvertsTheTimeToALocalMinute) {
  push_test::ScopedTimeZone utc_plus_8("CST-8");
  sim::WireKLine full;
  full.security_code = "ABCDEFGHIJKLMNOP";  // fills its 16 bytes, no NUL
  full.market = 101;
  full.orig_time = 20230121093100123;
  full.kline_time = 1674264660;  // 2023-01-21 01:31 UTC
  full.open = 11;
  full.high = 12;
  full.low = 13;
  full.close = 14;
  full.volume = 10;
  full.total_volume = 1000;
  full.value = 20;
  full.total_value = 2000;
  sim::WireKLine short_code = full;
  short_code.security_code = "600000";
  short_code.kline_time = 1674264719;  // seconds are dropped

  const std::string item = PushPeer::KLineItem(10001, {full, short_code});
  EXPECT_EQ(Decode(decoder_, item), item.size());

  const auto klines = spi_.klines();
  ASSERT_EQ(klines.size(), 2u);
  EXPECT_EQ(spi_.kline_calls(), 1u);  // one call per item
  const ozm::wjp::KLine& a = klines[0].record;
  EXPECT_EQ(klines[0].kline_type, 10001);
  EXPECT_EQ(std::string(a.security_code, 16), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(std::string(a.security_code + 16, 16), std::string(16, '\0'));
  EXPECT_EQ(+a.market_type, 101);
  EXPECT_EQ(+a.orig_time, 20230121093100123);
  EXPECT_EQ(+a.kline_time, 202301210931);
  EXPECT_EQ(+a.open_price, 11);
  EXPECT_EQ(+a.high_price, 12);
  EXPECT_EQ(+a.low_price, 13);
  EXPECT_EQ(+a.close_price, 14);
  EXPECT_EQ(+a.volume_trade, 10);
  EXPECT_EQ(+a.total_volume_trade, 1000);
  EXPECT_EQ(+a.value_trade, 20);
  EXPECT_EQ(+a.total_value_trade, 2000);
  EXPECT_EQ(Code(klines[1].record.security_code, 32), "600000");
  EXPECT_EQ(+klines[1].record.kline_time, 202301210931);

  const ozm::wjp::DecoderCounters counters = decoder_.counters();
  EXPECT_EQ(counters.success_kline, 2u);
  EXPECT_EQ(counters.receive_all, 2u);
  EXPECT_EQ(counters.dedup_kline, 0u);
}

TEST_F(DecoderTest, LocalMinuteFollowsTheTimeZone) {
  {
    push_test::ScopedTimeZone utc("UTC");
    EXPECT_EQ(OzmProtocolDecoder::ConvertTimeToTimeStringMinute(1674264660), 202301210131);
  }
  push_test::ScopedTimeZone utc_plus_8("CST-8");
  EXPECT_EQ(OzmProtocolDecoder::ConvertTimeToTimeStringMinute(1674264660), 202301210931);
}

TEST_F(DecoderTest, RecordsLongerThanTheLayoutAreSteppedByTheirLength) {
  sim::WireKLine first;
  first.security_code = "000001";
  first.close = 1;
  sim::WireKLine second = first;
  second.security_code = "000002";
  second.close = 2;
  const std::string item = PushPeer::KLineItem(10000, {first, second}, 150);
  EXPECT_EQ(Decode(decoder_, item), item.size());
  const auto klines = spi_.klines();
  ASSERT_EQ(klines.size(), 2u);
  EXPECT_EQ(Code(klines[1].record.security_code, 32), "000002");
  EXPECT_EQ(+klines[1].record.close_price, 2);
}

TEST_F(DecoderTest, DerivedSnapshotCopiesEveryField) {
  sim::WireSnapshotDerive s;
  s.market_type = 102;
  s.security_code = "000001";
  s.orig_time = 1001;
  s.pre_close_price = 1002;
  s.open_price = 1003;
  s.high_price = 1004;
  s.low_price = 1005;
  s.last_price = 1006;
  s.close_price = 1007;
  s.total_volume_trade = 1008;
  s.total_value_trade = 1009;
  s.total_bid_volume = 1010;
  s.total_offer_volume = 1011;
  s.high_limited = 1012;
  s.low_limited = -1013;
  s.change_price = -1014;
  s.change_percent = 1015;
  s.average_price = 1016;
  s.circulation_shares = 1017;
  s.total_shares = 1018;
  s.circulation_value = 1019;
  s.total_value = 1020;
  s.initiative_buy_volume = 1021;
  s.initiative_sell_volume = 1022;
  s.net_asset_per_share = -1023;
  s.afterhour_volume = 1024;
  s.afterhour_value = 1025;
  s.turnover_rate = 1026;
  s.volume_ratio = -1027;
  s.ask_bid_ratio = 1028;
  s.amplitude = 1029;
  s.pe_static = 1030;
  s.pe_dynamic = 1031;
  s.pe_ttm = 1032;
  s.pb = 1033;
  s.same_share_same_right = 'Y';
  s.entrustment_diff = 1034;
  s.initiative_flag = 'B';
  s.volume_between_snapshots = 1035;

  const std::string item = PushPeer::SnapshotDeriveItem({s});
  EXPECT_EQ(Decode(decoder_, item), item.size());
  const auto derives = spi_.derives();
  ASSERT_EQ(derives.size(), 1u);
  const ozm::wjp::MDSnapshotDerive& d = derives[0];
  EXPECT_EQ(+d.market_type, 102);
  EXPECT_EQ(Code(d.security_code, 16), "000001");
  EXPECT_EQ(+d.orig_time, 1001);
  EXPECT_EQ(+d.pre_close_price, 1002);
  EXPECT_EQ(+d.open_price, 1003);
  EXPECT_EQ(+d.high_price, 1004);
  EXPECT_EQ(+d.low_price, 1005);
  EXPECT_EQ(+d.last_price, 1006);
  EXPECT_EQ(+d.close_price, 1007);
  EXPECT_EQ(+d.total_volume_trade, 1008);
  EXPECT_EQ(+d.total_value_trade, 1009);
  EXPECT_EQ(+d.total_bid_volume, 1010);
  EXPECT_EQ(+d.total_offer_volume, 1011);
  EXPECT_EQ(+d.high_limited, 1012);
  EXPECT_EQ(+d.low_limited, -1013);
  EXPECT_EQ(+d.change_price, -1014);
  EXPECT_EQ(+d.change_percent, 1015);
  EXPECT_EQ(+d.average_price, 1016u);
  EXPECT_EQ(+d.circulation_shares, 1017u);
  EXPECT_EQ(+d.total_shares, 1018u);
  EXPECT_EQ(+d.circulation_value, 1019u);
  EXPECT_EQ(+d.total_value, 1020u);
  EXPECT_EQ(+d.initiative_buy_volume, 1021u);
  EXPECT_EQ(+d.initiative_sell_volume, 1022u);
  EXPECT_EQ(+d.net_asset_per_share, -1023);
  EXPECT_EQ(+d.afterhour_volume, 1024u);
  EXPECT_EQ(+d.afterhour_value, 1025u);
  EXPECT_EQ(+d.turnover_rate, 1026u);
  EXPECT_EQ(+d.volume_ratio, -1027);
  EXPECT_EQ(+d.ask_bid_ratio, 1028);
  EXPECT_EQ(+d.amplitude, 1029u);
  EXPECT_EQ(+d.PE_static, 1030);
  EXPECT_EQ(+d.PE_dynamic, 1031);
  EXPECT_EQ(+d.PE_TTM, 1032);
  EXPECT_EQ(+d.PB, 1033);
  EXPECT_EQ(+d.same_share_same_right, 'Y');
  EXPECT_EQ(+d.entrustment_diff, 1034);
  EXPECT_EQ(+d.initiative_flag, 'B');
  EXPECT_EQ(+d.volume_between_snapshots, 1035u);
  EXPECT_EQ(decoder_.counters().success_snapshot_derive, 1u);
  EXPECT_EQ(decoder_.counters().receive_all, 1u);
}

// Items that must deliver nothing, with where the cursor ends and what is
// logged.
struct BadItemCase {
  const char* name;
  std::string item;                   // as sent, possibly cut short
  size_t cut;                         // bytes taken off the end of the body
  uint64_t expected_cursor_from_end;  // cursor == body size - this
  bool cursor_stays;                  // the cursor stays behind the item header
  uint32_t log_code;                  // 0: nothing logged
  const char* log_text;
};

TEST_F(DecoderTest, BadItemsDeliverNothingAndLeaveTheCursorWhereTheRestOfTheFrameIsSafe) {
  sim::WireKLine kline;
  kline.security_code = "600000";
  sim::WireSnapshotDerive derive;
  derive.security_code = "000001";
  const BadItemCase cases[] = {
      {"second K-line runs past the body", PushPeer::KLineItem(10000, {kline, kline}), 1, 0, false,
       200013, "code msg 10000 size 113,cnt 2"},
      {"second snapshot runs past the body", PushPeer::SnapshotDeriveItem({derive, derive}), 10, 0,
       false, 200011, "code msg 10100 size 870,cnt 2"},
      {"K-line records shorter than the layout", PushPeer::KLineItem(10000, {kline}, 100), 0, 0,
       false, 200090, "Record shorter than a K-line, msg_type = 10000, msg_len = 100, need 113"},
      {"snapshot records shorter than the layout", PushPeer::SnapshotDeriveItem({derive}, 869), 0,
       0, false, 200091,
       "Record shorter than a derived snapshot, msg_type = 10100, msg_len = 869, need 870"},
      {"K-line item without records", PushPeer::Item(10000, 0, 113, ""), 0, 0, true, 0, ""},
      {"snapshot item without records", PushPeer::Item(10100, 0, 870, ""), 0, 0, true, 0, ""},
      {"factor payload runs past the body", PushPeer::FactorItem("{\"a\":1}", 1), 1, 0, false,
       200092, "code msg 9999 size 7,cnt 1"},
  };
  for (const BadItemCase& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    const std::string body = c.item.substr(0, c.item.size() - c.cut);
    ItemHeader header{};
    ASSERT_TRUE(ozm::protocol::wjp::ReadItemHeader(body.data(), body.size(), 0, &header));
    uint64_t cursor = ozm::protocol::kItemHeaderSize;
    if (header.msg_type == 9999) {
      decoder_.DoHandleMDFactor(header, body.data(), cursor, body.size());
    } else if (header.msg_type == 10100) {
      decoder_.DoHandleMDSnapshotDerive(header, body.data(), cursor, body.size(), 0);
    } else {
      decoder_.DoHandleMDMinKline(header, body.data(), cursor, body.size(), 0);
    }
    if (c.cursor_stays) {
      EXPECT_EQ(cursor, ozm::protocol::kItemHeaderSize);
    } else {
      EXPECT_EQ(cursor, body.size() - c.expected_cursor_from_end);
    }
    const auto lines = log_.WithCode(c.log_code);
    if (c.log_code != 0) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].text, c.log_text);
      EXPECT_EQ(lines[0].level, 4u);
    } else {
      for (const auto& line : log_.lines()) EXPECT_LT(line.level, 3u) << line.text;
    }
  }
  EXPECT_TRUE(spi_.klines().empty());
  EXPECT_TRUE(spi_.derives().empty());
  EXPECT_TRUE(spi_.factors().empty());
  EXPECT_EQ(decoder_.counters().receive_all, 0u);
}

struct FactorCase {
  const char* name;
  std::string received;
  std::string delivered;
};

TEST_F(DecoderTest, FactorDropsHeadersTxNameAndWritesTheTextBackCompactly) {
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const FactorCase cases[] = {
      {"tx_name between two members", R"({"headers":{"a":1,"tx_name":"t","b":2},"v":3})",
       R"({"headers":{"a":1,"b":2},"v":3})"},
      {"the last member takes tx_name's place", R"({"headers":{"a":1,"tx_name":"t","b":2,"c":3}})",
       R"({"headers":{"a":1,"c":3,"b":2}})"},
      {"members outside headers keep their order", R"({"z":1,"headers":{"tx_name":"t"},"a":[1,2]})",
       R"({"z":1,"headers":{},"a":[1,2]})"},
      {"no tx_name: only made compact", "{ \"headers\" : { \"a\" : \"x\" } ,\n \"b\" : true }",
       R"({"headers":{"a":"x"},"b":true})"},
      {"rewrite longer than received", R"({"headers":{},"n":1e2})", R"({"headers":{},"n":100.0})"},
      {"not JSON", "not json {", "not json {"},
      {"not an object", R"([{"headers":{"tx_name":1}}])", R"([{"headers":{"tx_name":1}}])"},
      {"headers is not an object", R"({ "headers" : "tx_name" })", R"({ "headers" : "tx_name" })"},
      {"no headers", R"({ "tx_name" : 1 })", R"({ "tx_name" : 1 })"},
      {"trailing bytes", R"({"headers":{}} x)", R"({"headers":{}} x)"},
      {"nested too deeply to rewrite", "{\"headers\":{\"tx_name\":1},\"d\":" + deep + "}",
       "{\"headers\":{\"tx_name\":1},\"d\":" + deep + "}"},
      {"empty", "", ""},
  };
  for (const FactorCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string item = PushPeer::FactorItem(c.received);
    EXPECT_EQ(Decode(decoder_, item), item.size());
  }
  const auto factors = spi_.factors();
  ASSERT_EQ(factors.size(), std::size(cases));
  for (size_t i = 0; i < factors.size(); ++i) {
    EXPECT_EQ(factors[i], cases[i].delivered) << cases[i].name;
  }
  EXPECT_TRUE(spi_.text_behind_record());
}

TEST_F(DecoderTest, FactorPayloadOfSeveralRecordsIsOneTextUpToItsFirstNul) {
  // 2 records of 100 bytes: the text, then NUL padding.
  const std::string json = R"({"headers":{"tx_name":"t","k":"v"},"data":)" + std::string("\"") +
                           std::string(100, 'x') + "\"}";
  ASSERT_LT(json.size(), 200u);
  std::string payload = json;
  payload.resize(200, '\0');
  const std::string item = PushPeer::Item(9999, 2, 100, payload);
  EXPECT_EQ(Decode(decoder_, item, "trailer"), item.size());
  const auto factors = spi_.factors();
  ASSERT_EQ(factors.size(), 1u);
  EXPECT_EQ(factors[0], R"({"headers":{"k":"v"},"data":")" + std::string(100, 'x') + "\"}");
}

TEST_F(DecoderTest, FactorTooLongForItsLengthFieldIsDroppedAndTheNextItemStillRead) {
  const std::string long_text = "{\"headers\":{},\"s\":\"" + std::string(70000, 'y') + "\"}";
  const std::string item = PushPeer::FactorItem(long_text, 2);
  const std::string next = PushPeer::FactorItem("{}");
  const uint64_t cursor = Decode(decoder_, item, next);
  EXPECT_EQ(cursor, item.size());
  EXPECT_TRUE(spi_.factors().empty());
  const auto lines = log_.WithCode(200093);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Factor text too long, length = " + std::to_string(long_text.size()) +
                               ", limit = 65535");

  // The caller goes on behind the dropped item.
  const std::string body = item + next;
  ItemHeader header{};
  uint64_t next_cursor = cursor;
  ASSERT_TRUE(ozm::protocol::wjp::ReadItemHeader(body.data(), body.size(), next_cursor, &header));
  next_cursor += ozm::protocol::kItemHeaderSize;
  decoder_.DoHandleMDFactor(header, body.data(), next_cursor, body.size());
  ASSERT_EQ(spi_.factors().size(), 1u);
  EXPECT_EQ(spi_.factors()[0], "{}");
}

TEST_F(DecoderTest, IndicatorCarriesTheFiveCounters) {
  sim::WireKLine kline;
  Decode(decoder_, PushPeer::KLineItem(10000, {kline, kline, kline}));
  Decode(decoder_, PushPeer::SnapshotDeriveItem({sim::WireSnapshotDerive()}));
  boost::property_tree::ptree tree;
  tree.put("SuccessKlineCnt", "stale");
  decoder_.GetIndicator(tree);
  EXPECT_EQ(tree.get<std::string>("SuccessKlineCnt"), "3");
  EXPECT_EQ(tree.get<std::string>("SuccessSnapshotDeriveCnt"), "1");
  EXPECT_EQ(tree.get<std::string>("DedupKlineCnt"), "0");
  EXPECT_EQ(tree.get<std::string>("DedupSnapshotDeriveCnt"), "0");
  EXPECT_EQ(tree.get<std::string>("ReceiveAllCnt"), "4");
}

// Zones with daylight saving both ways, half-hour and odd offsets, a
// half-hour daylight change (Lord Howe) and historical offsets in seconds.
// The POSIX forms need no time-zone database; the named ones use it where
// it is installed (and are plain UTC where it is not).
const char* const kZones[] = {
    "UTC",
    "CST-8",
    "EST5EDT,M3.2.0,M11.1.0",
    "GMT0BST,M3.5.0/1,M10.5.0",
    "IST-5:30",
    "NST3:30NDT,M3.2.0,M11.1.0",
    "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",  // Lord Howe: a half-hour change
    "<+0545>-5:45",
    "<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45",  // Chatham
    "Asia/Shanghai",
    "America/New_York",
    "Europe/London",
    "Australia/Lord_Howe",
    "Europe/Dublin",
    "Europe/Amsterdam",
};

// The cached clock gives what localtime_r gives, minute for minute, around
// daylight-saving changes and far from them, in every zone.
TEST(LocalMinuteClockTest, MatchesLocaltimeAcrossZonesAndDaylightSavingChanges) {
  std::vector<int64_t> times;
  // 2023-03-01 to 2023-04-10 and 2023-09-20 to 2023-11-10 (UTC), every 7
  // minutes and 13 seconds: the spring and autumn changes of both
  // hemispheres.
  for (int64_t t = 1677628800; t < 1681084800; t += 433) times.push_back(t);
  for (int64_t t = 1695168000; t < 1699574400; t += 433) times.push_back(t);
  // Seconds close together, forwards over two days around 1900-01-01
  // (historic offsets in seconds) and backwards over London's spring change:
  // later seconds of a known hour, across minutes, hours and local
  // midnights.
  for (int64_t t = -2209075200; t < -2208902400; t += 17) times.push_back(t);
  for (int64_t t = 1679961600; t > 1679788800; t -= 19) times.push_back(t);
  // Repeated seconds, and times from 1900 to 2100, both sides of 1970.
  for (int64_t t :
       {int64_t{0}, int64_t{-1}, int64_t{-2208988800}, int64_t{-1000000000}, int64_t{-86401},
        int64_t{1674264660}, int64_t{1674264660}, int64_t{4102444800}, int64_t{4102444799}}) {
    times.push_back(t);
  }
  uint64_t random = 88172645463325252ULL;
  for (int i = 0; i < 3000; ++i) {
    random ^= random << 13;
    random ^= random >> 7;
    random ^= random << 17;
    times.push_back(static_cast<int64_t>(random % 6311433600ULL) - 2208988800);
  }
  for (const char* zone : kZones) {
    SCOPED_TRACE(zone);
    push_test::ScopedTimeZone scoped(zone);
    ozm::wjp::LocalMinuteClock clock;
    for (const int64_t t : times) {
      ASSERT_EQ(clock.Minute(t), ozm::wjp::LocalMinuteClock::MinuteByLocaltime(t)) << t;
    }
  }
}

// Pushed K-lines are decoded field by field exactly as a plain reading of the
// wire with localtime_r gives them, whatever the zone: records of one frame
// sharing a second, consecutive frames, and codes of every length.
TEST_F(DecoderTest, KLinesMatchAPlainReadingOfTheWireInEveryZone) {
  std::vector<sim::WireKLine> klines;
  for (int i = 0; i < 40; ++i) {
    sim::WireKLine k;
    k.security_code = std::string(static_cast<size_t>(i % 17), static_cast<char>('A' + i % 26));
    k.market = static_cast<uint8_t>(i);
    k.orig_time = 20230312010000000 + i;
    // Groups of records share a second; the groups step across 2023-03-12
    // 06:00-08:00 UTC (New York's spring change) and 2023-03-26 (London's).
    k.kline_time = (i < 20 ? 1678600800 : 1679792400) + (i / 4) * 1777;
    k.open = i * 11;
    k.high = -i;
    k.low = int64_t{1} << (i % 63);
    k.close = i * 7;
    k.volume = i + 1;
    k.total_volume = i + 2;
    k.value = i + 3;
    k.total_value = i + 4;
    klines.push_back(k);
  }
  const std::string item = PushPeer::KLineItem(10000, klines);
  for (const char* zone : kZones) {
    SCOPED_TRACE(zone);
    push_test::ScopedTimeZone scoped(zone);
    OzmProtocolDecoder decoder;  // a fresh clock for the zone
    push_test::CaptureSpi spi;
    ozm::wjp::OutputImpl::Init(&spi, false);
    EXPECT_EQ(Decode(decoder, item), item.size());
    const auto received = spi.klines();
    ASSERT_EQ(received.size(), klines.size());
    for (size_t i = 0; i < klines.size(); ++i) {
      const char* wire = item.data() + ozm::protocol::kItemHeaderSize + i * sim::push::kKLineSize;
      ozm::wjp::KLine expected;
      std::memset(&expected, 0, sizeof(expected));
      std::memcpy(expected.security_code, wire, strnlen(wire, 16));
      expected.market_type = static_cast<uint8_t>(wire[32]);
      int64_t v[10];
      std::memcpy(v, wire + 33, sizeof(v));
      expected.orig_time = v[0];
      const time_t t = static_cast<time_t>(v[1]);
      struct tm local = {};
      ASSERT_NE(localtime_r(&t, &local), nullptr);
      expected.kline_time = (int64_t{local.tm_year} + 1900) * 100000000 +
                            (int64_t{local.tm_mon} + 1) * 1000000 + int64_t{local.tm_mday} * 10000 +
                            int64_t{local.tm_hour} * 100 + local.tm_min;
      expected.open_price = v[2];
      expected.high_price = v[3];
      expected.low_price = v[4];
      expected.close_price = v[5];
      expected.volume_trade = v[6];
      expected.total_volume_trade = v[7];
      expected.value_trade = v[8];
      expected.total_value_trade = v[9];
      EXPECT_EQ(std::memcmp(&received[i].record, &expected, sizeof(expected)), 0)
          << "record " << i << ", minute " << received[i].record.kline_time << " vs "
          << expected.kline_time;
    }
    ozm::wjp::OutputImpl::Init(&spi_, false);
  }
}

}  // namespace

namespace {

// Seconds of consecutive records that take the minute clock down each of its
// ways: its "none yet" value and the other limits of the field, times
// localtime_r cannot represent, runs of one second, later seconds of one
// hour across minutes and up to the hour's last second, the next hour, a
// daylight-saving change (New York's, 2023-03-12 07:00 UTC), steps of just
// under half an hour across two local midnights, and steps back.
std::vector<int64_t> KLineLoopSeconds() {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t hour = 1678597200;  // 2023-03-12 05:00 UTC
  // clang-format off
  std::vector<int64_t> seconds = {
      kMin, kMin, kMax, kMax, -1, 0, 0, int64_t{1} << 56, -(int64_t{1} << 56),
      hour - 1, hour, hour, hour + 1, hour + 59, hour + 60, hour + 61, hour + 3599, hour + 3599,
      hour + 3600, hour + 7199, hour + 7200, hour + 7201, hour + 7140, hour + 10,
      hour - 31536000};
  // clang-format on
  for (int64_t t = hour; t < hour + 2 * 86400; t += 1799) {
    seconds.push_back(t);
    if (t % 3 == 0) seconds.push_back(t);
  }
  seconds.push_back(kMin);
  seconds.push_back(hour);
  return seconds;
}

// The AVX2 loop decodes what the portable one does, byte for byte, and each
// minute is localtime_r's: from wire records with noise everywhere the record
// must not show it (behind the code's NUL, at every position or none, and in
// the code's unused half), records with every other byte 0x00 or 0xFF, at
// the layout's own stride and a longer one, in zones with and without
// daylight saving, the AVX2 loop called for a few records at a time so that
// runs of one second also span its calls.
TEST(KLineLoopsTest, BothWaysWriteTheSameRecords) {
  {
    ozm::wjp::LocalMinuteClock clock;
    ozm::wjp::KLine record;
    if (!OzmProtocolDecoder::DecodeKLinesAvx2(nullptr, 0, 0, &record, clock)) {
      GTEST_SKIP() << "no AVX2 on this processor";
    }
  }
  const std::vector<int64_t> seconds = KLineLoopSeconds();
  const size_t count = seconds.size();
  for (const char* zone :
       {"UTC", "EST5EDT,M3.2.0,M11.1.0", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", "<+0545>-5:45"}) {
    SCOPED_TRACE(zone);
    push_test::ScopedTimeZone scoped(zone);
    for (const uint64_t stride : {uint64_t{113}, uint64_t{150}}) {
      SCOPED_TRACE(stride);
      std::string wire(stride * count, '\0');
      uint32_t noise = 12345;
      for (char& c : wire) {
        noise = noise * 1103515245u + 12345u;
        c = static_cast<char>((noise >> 16) | 1);  // never NUL
      }
      for (size_t i = 0; i < count; ++i) {
        char* record = &wire[i * stride];
        if (i % 5 == 1) std::memset(record, '\xFF', stride);
        if (i % 5 == 3) std::memset(record, '\0', stride);
        if (i % 17 < 16) record[i % 17] = '\0';  // every 17th code has all 16 bytes
        std::memcpy(record + 41, &seconds[i], sizeof(seconds[i]));
      }
      ozm::wjp::LocalMinuteClock avx2_clock;
      ozm::wjp::LocalMinuteClock portable_clock;
      std::vector<ozm::wjp::KLine> avx2(count);
      std::vector<ozm::wjp::KLine> portable(count);
      std::memset(avx2.data(), 0x5A, avx2.size() * sizeof(ozm::wjp::KLine));
      std::memset(portable.data(), 0xA5, portable.size() * sizeof(ozm::wjp::KLine));
      for (size_t done = 0, piece = 0; done < count; piece = piece % 5 + 1) {
        const size_t n = std::min(piece, count - done);  // 0, 1, ..., 5, 1, ...
        ASSERT_TRUE(OzmProtocolDecoder::DecodeKLinesAvx2(wire.data() + done * stride, stride,
                                                         static_cast<uint32_t>(n), &avx2[done],
                                                         avx2_clock));
        done += n;
      }
      OzmProtocolDecoder::DecodeKLinesPortable(wire.data(), stride, static_cast<uint32_t>(count),
                                               portable.data(), portable_clock);
      for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(std::memcmp(&avx2[i], &portable[i], sizeof(ozm::wjp::KLine)), 0)
            << "record " << i;
        const size_t code_length = i % 5 == 3 ? 0 : (i % 17 < 16 ? i % 17 : 16);
        EXPECT_EQ(Code(avx2[i].security_code, 32).size(), code_length) << "record " << i;
        const int64_t minute = avx2[i].kline_time;  // the record is packed
        EXPECT_EQ(minute, ozm::wjp::LocalMinuteClock::MinuteByLocaltime(seconds[i]))
            << "record " << i << ", second " << seconds[i];
      }
    }
  }
}

}  // namespace
