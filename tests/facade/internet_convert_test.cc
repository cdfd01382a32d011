// Internet conversions: the K-line numbering both ways, the accepted types,
// the requests, the record kinds and the internet logon document.
#include "facade/internet_convert.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstring>
#include <string>

#include "facade/zyl_utils.h"
#include "internet_pool.h"
#include "orvane/zyl/hrv_api.h"

namespace {

using namespace orvane::zyl;
namespace tevn = ::ozm::tevn;
using facade_test::InternetPoolTest;

// Fills the whole fixed-size field with `c`, leaving no terminator, so the tests can tell whether
// a conversion copies the full field width rather than stopping at a NUL.
template <size_t N>
void Fill(char (&field)[N], char c) {
  std::memset(field, c, N);
}

// Each case converts a K-line type toward the public numbering (`to_public` true) or toward the
// internet numbering. Pairs such as 10012 and 10104 map both ways, and 10005 is the same number on
// both sides. A number that has no mapping in the requested direction gives 0: 10100 to lower,
// 10008 to public, 10013, and 0 itself.
TEST(InternetConvertTest, KlineTypesBothWaysAndAcceptedTypes) {
  struct Case {
    uint32_t type;
    bool to_public;
    uint32_t expected;
  };
  const Case cases[] = {
      {10008, false, 10100}, {10104, true, 10012}, {10005, true, 10005}, {10005, false, 10005},
      {10013, true, 0},      {10100, false, 0},    {10008, true, 0},     {10012, false, 10104},
      {10101, true, 10009},  {0, true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InternetConvert::KlineTypeConvert(c.type, c.to_public), c.expected)
        << c.type << " " << c.to_public;
  }
  // The query check accepts public numbers, such as 10012, and rejects internet-side numbers, such
  // as 10100. The subscribe check covers 0 through 20, with 21 the first value refused.
  EXPECT_TRUE(InternetConvert::CheckQueryType(10012));
  EXPECT_TRUE(InternetConvert::CheckQueryType(10000));
  EXPECT_FALSE(InternetConvert::CheckQueryType(10100));
  EXPECT_FALSE(InternetConvert::CheckQueryType(10013));
  EXPECT_TRUE(InternetConvert::CheckSubScribeType(0));
  EXPECT_TRUE(InternetConvert::CheckSubScribeType(20));
  EXPECT_FALSE(InternetConvert::CheckSubScribeType(21));
}

TEST(InternetConvertTest, Requests) {
  ReqKline kline{};
  Fill(kline.security_code, 'k');
  kline.market = 101;
  kline.cq_flag = 2;
  kline.cq_date = 7;
  kline.cyc_type = MDDayKline;
  kline.auto_complete = 1;
  kline.begin_date = 20230101;
  kline.end_date = 20230201;
  kline.begin_time = 930;
  kline.end_time = 1500;
  // The public cycle type MDDayKline is expected to come out as the internet period 10100, so the
  // request conversion applies the K-line numbering mapping as well as copying the fields.
  const tevn::ReqKline k = InternetConvert::KlineRequestConvert(kline);
  EXPECT_EQ(std::string(k.security_code, 32), std::string(32, 'k'));
  EXPECT_EQ(+k.market_type, 101);
  EXPECT_EQ(+k.cq_flag, 2);
  EXPECT_EQ(+k.auto_complete, 1);
  EXPECT_EQ(+k.period_type, 10100);
  EXPECT_EQ(+k.begin_date, 20230101u);
  EXPECT_EQ(+k.end_date, 20230201u);
  EXPECT_EQ(+k.begin_time, 930u);
  EXPECT_EQ(+k.end_time, 1500u);

  ReqDefault snapshot{};
  Fill(snapshot.security_code, 's');
  snapshot.market = 102;
  snapshot.date = 1;
  snapshot.begin_time = 2;
  snapshot.end_time = 3;
  const tevn::ReqSnapshot s = InternetConvert::SnapshotRequestConvert(snapshot);
  EXPECT_EQ(std::string(s.security_code, 32), std::string(32, 's'));
  EXPECT_EQ(+s.market_type, 102);
  EXPECT_EQ(+s.date, 1u);
  EXPECT_EQ(+s.begin_time, 2u);
  EXPECT_EQ(+s.end_time, 3u);

  ReqFactor factor{};
  Fill(factor.factor_type, 'a');
  Fill(factor.factor_sub_type, 'b');
  Fill(factor.factor_name, 'c');
  factor.begin_date = 4;
  factor.end_time = 7;
  Fill(factor.factor_ext1, 'x');
  Fill(factor.factor_ext2, 'y');
  const tevn::ReqFactor f = InternetConvert::FactorRequestConvert(factor);
  // The converted factor request must match the public one byte for byte over its first 208 bytes,
  // and its reserved tail of 128 bytes must come out zeroed rather than holding leftover bytes.
  EXPECT_EQ(std::memcmp(&f, &factor, 208), 0);
  EXPECT_EQ(std::string(f.reserved, 128), std::string(128, '\0'));

  SubCodeTableItem items[2] = {};
  items[0].market = 101;
  Fill(items[0].security_code, '1');
  items[1].market = 102;
  Fill(items[1].security_code, '2');
  auto list = InternetConvert::CodetableRequestConvert(items, 2);
  ASSERT_NE(list, nullptr);
  // The code-table list is expected to be a newly allocated array with the same layout as the
  // input items, copied item for item.
  EXPECT_EQ(std::memcmp(list.get(), items, sizeof(items)), 0);

  SubscribeItem sub{};
  sub.market = 101;
  sub.flag = 14;
  Fill(sub.security_code, 'z');
  sub.category_type = 3;
  tevn::SubscribeItem lower{};
  ZylUtils::ConvertReq(sub, lower);
  EXPECT_EQ(std::memcmp(&lower, &sub, sizeof(sub)), 0);
}

class InternetRecordConvertTest : public InternetPoolTest {};

// Ten distinct 8-byte values are written into the bid_price area of each internet record, and
// everything else is filled with 0x5A. The public record must then equal the input at every offset
// except bytes 40 to 79 of each of the four level arrays. Those bytes are levels six to ten (8
// bytes per level), and they must come out zero.
TEST_F(InternetRecordConvertTest, StockSnapshotKeepsFiveLevels) {
  tevn::MDSnapshot in[2];
  std::memset(in, 0x5A, sizeof(in));
  for (int r = 0; r < 2; ++r) {
    for (int i = 0; i < 10; ++i) {
      const int64_t v = (r + 1) * 100 + i + 1;
      std::memcpy(reinterpret_cast<char*>(&in[r]) + offsetof(tevn::MDSnapshot, bid_price) + 8 * i,
                  &v, 8);
    }
  }
  MDSnapshotL1 out[2] = {};
  ASSERT_TRUE(InternetConvert::SnapshotConvert(in, out, 2));
  for (int r = 0; r < 2; ++r) {
    const char* src = reinterpret_cast<const char*>(&in[r]);
    const char* dst = reinterpret_cast<const char*>(&out[r]);
    for (size_t offset = 0; offset < sizeof(MDSnapshotL1); ++offset) {
      const size_t array_start[] = {
          offsetof(MDSnapshotL1, bid_price), offsetof(MDSnapshotL1, bid_volume),
          offsetof(MDSnapshotL1, offer_price), offsetof(MDSnapshotL1, offer_volume)};
      bool high_level = false;
      for (size_t start : array_start) {
        if (offset >= start + 40 && offset < start + 80) high_level = true;
      }
      ASSERT_EQ(dst[offset], high_level ? 0 : src[offset]) << r << " @" << offset;
    }
  }
}

TEST_F(InternetRecordConvertTest, ByteCopiesKlinesAndFutures) {
  tevn::MDIndexSnapshot index[2];
  std::memset(index, 0x31, sizeof(index));
  MDIndexSnapshot index_out[2] = {};
  // These kinds have identical layouts on both sides, so conversion is a plain byte copy; filling
  // the input with one byte value makes any dropped or shifted byte show up in the memcmp.
  InternetConvert::SnapshotConvert(index, index_out, 2);
  EXPECT_EQ(std::memcmp(index, index_out, sizeof(index)), 0);
  tevn::MDOptionSnapshot option;
  std::memset(&option, 0x32, sizeof(option));
  MDOptionSnapshot option_out{};
  InternetConvert::SnapshotConvert(&option, &option_out, 1);
  EXPECT_EQ(std::memcmp(&option, &option_out, sizeof(option)), 0);
  tevn::MDHKTSnapshot hkt;
  std::memset(&hkt, 0x33, sizeof(hkt));
  MDHKTSnapshot hkt_out{};
  InternetConvert::SnapshotConvert(&hkt, &hkt_out, 1);
  EXPECT_EQ(std::memcmp(&hkt, &hkt_out, sizeof(hkt)), 0);

  // The K-line is converted field by field, so distinctive values are set and a few of them are
  // checked after the copy.
  tevn::KLine kline{};
  Fill(kline.security_code, 'q');
  kline.market_type = 101;
  kline.period_type = 10003;
  kline.orig_time = 1;
  kline.kline_time = 2;
  kline.open_price = 3;
  kline.high_price = 4;
  kline.low_price = 5;
  kline.close_price = 6;
  kline.volume_trade = 12345;
  kline.value_trade = 9999999;
  MDKLine kline_out{};
  InternetConvert::KlineConvert(&kline, &kline_out, 1);
  EXPECT_EQ(+kline_out.market_type, 101);
  EXPECT_EQ(std::string(kline_out.security_code, 32), std::string(32, 'q'));
  EXPECT_EQ(+kline_out.orig_time, 1);
  EXPECT_EQ(+kline_out.close_price, 6);
  EXPECT_EQ(+kline_out.volume_trade, 12345);
  EXPECT_EQ(+kline_out.value_trade, 9999999);

  tevn::MDFutureSnapshot future{};
  future.market_type = 3;
  Fill(future.security_code, 'f');
  future.action_day = 20230105;
  future.orig_time = 77;
  Fill(future.exchange_inst_id, 'e');
  future.last_price = 1;
  future.curr_delta = 16;
  // The five offer volumes 100 to 104 are written as raw 8-byte values, and only the last is read
  // back, at offset 32, to show the whole array was carried over.
  for (int i = 0; i < 5; ++i) {
    const int64_t v = 100 + i;
    std::memcpy(
        reinterpret_cast<char*>(&future) + offsetof(tevn::MDFutureSnapshot, offer_volume) + 8 * i,
        &v, 8);
  }
  future.average_price = 55;
  future.trading_day = 20230106;
  MDFutureSnapshot future_out;
  std::memset(&future_out, 0, sizeof(future_out));
  InternetConvert::SnapshotConvert(&future, &future_out, 1);
  EXPECT_EQ(+future_out.market_type, 3);
  EXPECT_EQ(std::string(future_out.security_code, 32), std::string(32, 'f'));
  EXPECT_EQ(+future_out.orig_time, 77);
  EXPECT_EQ(+future_out.action_day, 20230105);
  EXPECT_EQ(+future_out.last_price, 1);
  EXPECT_EQ(+future_out.curr_delta, 16);
  int64_t last_offer_volume;
  std::memcpy(&last_offer_volume,
              reinterpret_cast<char*>(&future_out) + offsetof(MDFutureSnapshot, offer_volume) + 32,
              8);
  EXPECT_EQ(last_offer_volume, 104);
  EXPECT_EQ(+future_out.average_price, 55);
  EXPECT_EQ(+future_out.trading_day, 20230106);
  EXPECT_EQ(std::string(future_out.exchange_inst_id, 31), std::string(31, 'e'));
  // The eight fields without an internet source.
  const size_t from = offsetof(MDFutureSnapshot, variety_category);
  const size_t to = offsetof(MDFutureSnapshot, exchange_inst_id);
  // The public future record is zeroed before conversion, and this 57-byte span between
  // variety_category and exchange_inst_id must stay zero.
  EXPECT_EQ(to - from, 57u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&future_out) + from, to - from),
            std::string(to - from, '\0'));
}

// The internet record stores both factors as 16-byte extended-precision values, copied here as raw
// bytes. The conversion must narrow them to double, and 1/3 checks the narrowing rounds to the
// nearest double.
TEST_F(InternetRecordConvertTest, ExFactorsFromExtendedPrecision) {
  tevn::MDExFactorTable in{};
  Fill(in.inner_code, 'i');
  Fill(in.security_code, 's');
  in.ex_date = 20230301;
  const long double ex = 1.5L;
  const long double cum = 1.0L / 3.0L;
  std::memcpy(reinterpret_cast<char*>(&in) + offsetof(tevn::MDExFactorTable, ex_factor), &ex, 16);
  std::memcpy(reinterpret_cast<char*>(&in) + offsetof(tevn::MDExFactorTable, cum_factor), &cum, 16);
  MDExFactorTable out{};
  InternetConvert::ExFactorConvert(&in, &out, 1);
  EXPECT_EQ(std::string(out.inner_code, 16), std::string(16, 'i'));
  EXPECT_EQ(std::string(out.security_code, 16), std::string(16, 's'));
  EXPECT_EQ(+out.ex_date, 20230301u);
  EXPECT_EQ(+out.ex_factor, 1.5);
  EXPECT_EQ(+out.cum_factor, 1.0 / 3.0);
}

// A record with length 0 and no text still gets a text block of one NUL byte, and the application
// frees each record's block itself.
TEST_F(InternetRecordConvertTest, FactorsGetOneTextBlockEach) {
  char text[] = "{\"v\":1}";
  tevn::Factor in[2] = {{7, text}, {0, nullptr}};
  Factor out[2] = {};
  ASSERT_TRUE(InternetConvert::FactorConvert(in, out, 2));
  EXPECT_EQ(+out[0].data_size, 7u);
  EXPECT_STREQ(+out[0].json_data, "{\"v\":1}");
  EXPECT_EQ(+out[1].data_size, 0u);
  ASSERT_NE(+out[1].json_data, nullptr);
  EXPECT_EQ(out[1].json_data[0], '\0');
  IHRVApi::FreeMemory(out[0].json_data);
  IHRVApi::FreeMemory(out[1].json_data);

  // The second text block cannot be had: the first goes back, false.
  facade_test::ScopedInternetPoolLimit limit(1);
  Factor failed[2] = {};
  EXPECT_FALSE(InternetConvert::FactorConvert(in, failed, 2));
  EXPECT_EQ(+failed[0].json_data, nullptr);
  EXPECT_EQ(+failed[1].json_data, nullptr);
}

// The document is checked as exact text. An integral used_week_flow is written as 3.0. A token
// that fills its 128-byte field without a terminator is bounded by the field size. The quote in
// permission_code is escaped. An empty function list comes out as an empty string.
TEST_F(InternetRecordConvertTest, LogonDocumentAndBlock) {
  tevn::LogonResponse rsp;
  rsp.id = 7;
  rsp.subscribe_limit_num = 5;
  rsp.push_bandwidth = 10;
  rsp.query_bandwidth = 20;
  rsp.total_week_flow = 30;
  rsp.used_week_flow = 3;
  std::memset(rsp.token, 'T', sizeof(rsp.token));  // full, no terminator
  std::strcpy(rsp.permission_code, "3\"q");
  rsp.factor_permission["t"]["s"].insert("n");
  EXPECT_EQ(InternetConvert::LogonDocument(rsp),
            R"({"id":7,"subscribe_limit_num":5,"push_bandwidth":10,"query_bandwidth":20,)"
            R"("total_week_flow":30,"used_week_flow":3.0,"token":")" +
                std::string(128, 'T') +
                R"(","permission_code":"3\"q","function_id_permission":"",)"
                R"("factor_permission":{"t":{"s":["n"]}}})");

  rsp.used_week_flow = 12.34;
  // Function ids are joined with '|'. An empty factor permission map gives an empty object, and a
  // token starting with NUL gives an empty string.
  rsp.function_id_permission = {"a", "b", "c"};
  rsp.factor_permission.clear();
  rsp.token[0] = '\0';
  const std::string document = InternetConvert::LogonDocument(rsp);
  EXPECT_NE(document.find(R"("used_week_flow":12.34,"token":"",)"), std::string::npos) << document;
  EXPECT_NE(document.find(R"("function_id_permission":"a|b|c","factor_permission":{}})"),
            std::string::npos)
      << document;

  LogonResponse* block = nullptr;
  ASSERT_TRUE(InternetConvert::LogonConvert(rsp, block));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(+block->mode, kInternetMode);
  EXPECT_EQ(+block->data_size, document.size());
  // The block has a 14-byte head followed by the document's text, and the text pointer aims into
  // that same block.
  EXPECT_EQ(+block->json_data, reinterpret_cast<char*>(block) + 14);
  EXPECT_EQ(std::string(block->json_data), document);
  IHRVApi::FreeMemory(block);

  // With no blocks available, LogonConvert still returns true and leaves the output pointer null,
  // so callers must check the pointer as well as the return value.
  facade_test::ScopedInternetPoolLimit none(0);
  block = nullptr;
  EXPECT_TRUE(InternetConvert::LogonConvert(rsp, block));
  EXPECT_EQ(block, nullptr);
}

}  // namespace
