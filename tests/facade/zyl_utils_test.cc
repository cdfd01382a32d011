// Requests, items, configuration and type checks on the way down to the
// colocation client, and the splitting of a suffixed security code.
#include "facade/zyl_utils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

using orvane::zyl::ZylUtils;
namespace zyl = ::orvane::zyl;
namespace wjp = ::ozm::wjp;

// Text of a fixed-width field, bounded by the field (a full field has no NUL).
template <size_t N>
std::string Text(const char (&field)[N]) {
  // strnlen stops at N when the field holds no NUL, so a brim-full field still yields exactly N
  // characters; e.g. 24 bytes of '9' give a 24-character string instead of running past the array.
  return std::string(field, strnlen(field, N));
}

// Tells whether every byte from index `from` to the end of the field is zero; when `from` >= N the
// loop never runs and the answer is true.
template <size_t N>
bool TailIsZero(const char (&field)[N], size_t from) {
  for (size_t i = from; i < N; ++i) {
    // The first nonzero byte at or after `from` fails the check. That is how the tests catch stale
    // bytes left behind a shorter text.
    if (field[i] != 0) return false;
  }
  return true;
}

TEST(ZylUtilsTest, ColocCfgTakesConnectionAndQuerySettingsAndKeepsTheRest) {
  zyl::Cfg in{};
  // No terminator is written here. The check on out.ip therefore proves that a full address
  // crosses intact.
  std::memset(in.server_vip, '9', sizeof(in.server_vip));  // full, no terminator
  in.port = 9101;
  std::strcpy(in.username, "trader");
  std::strcpy(in.password, "secret");
  in.channel_mode = zyl::kChannelModeTcp | zyl::kChannelModeQtcp;
  in.query_thread_num = 5;
  in.query_timeout_minutes = 7;
  in.query_points = 2000;

  wjp::Cfg out;
  // out is not value-initialised, and its username is pre-filled with 'x'. Only a conversion that
  // clears the bytes after "trader" passes the check on index 6 onward.
  std::memset(out.username, 'x', sizeof(out.username));  // stale bytes behind the new name
  ZylUtils::ConvertColocCfg(in, out);

  EXPECT_EQ(std::string(out.ip, sizeof(out.ip)), std::string(24, '9'));
  // Each field is first copied into a local of its own width, so EXPECT_EQ, which takes its
  // arguments by reference, compares a plain value instead of referring into the struct.
  const uint16_t port = out.port;
  EXPECT_EQ(port, 9101);
  EXPECT_EQ(Text(out.username), "trader");
  EXPECT_TRUE(TailIsZero(out.username, 6));
  EXPECT_EQ(Text(out.password), "secret");
  const uint64_t channel_mode = out.channel_mode;
  EXPECT_EQ(channel_mode, zyl::kChannelModeTcp | zyl::kChannelModeQtcp);
  // The names differ across the two structs: query_timeout_minutes arrives as query_timeout and
  // query_points as query_flow.
  const uint16_t threads = out.query_thread_num, timeout = out.query_timeout, flow = out.query_flow;
  EXPECT_EQ(threads, 5);
  EXPECT_EQ(timeout, 7);
  EXPECT_EQ(flow, 2000);
  // Fields the facade fixes itself stay as the caller set them.
  const uint32_t reserved = out.reserved;
  const uint8_t write_log = out.write_log;
  // The test assigns neither field of out, so 2 and 1 must come from out's own construction and
  // survive the call.
  EXPECT_EQ(reserved, 2u);
  EXPECT_EQ(write_log, 1);
}

TEST(ZylUtilsTest, PasswordChangeCrossesAllBytesUnchanged) {
  zyl::UpdatePassWordReq in;
  auto* bytes = reinterpret_cast<unsigned char*>(&in);
  // The pattern wraps through the unsigned char cast. Byte 0 is 3, byte 1 is 10, and byte 37 is
  // 262 mod 256 = 6, so neighbouring bytes differ and a shifted copy would show.
  for (size_t i = 0; i < sizeof(in); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
  wjp::UpdatePassWordItem out;
  // The 0xee pre-fill makes any byte the conversion skips differ from the source, so the memcmp
  // over sizeof(out) fails.
  std::memset(&out, 0xee, sizeof(out));
  ZylUtils::ConvertColocPasswordReq(in, out);
  EXPECT_EQ(std::memcmp(&in, &out, sizeof(out)), 0);
}

TEST(ZylUtilsTest, DefaultRequestDropsTheReservedBytes) {
  zyl::ReqDefault in{};
  std::strcpy(in.security_code, "600000");
  std::memset(in.reserved, 'r', sizeof(in.reserved));
  in.market = zyl::kSSE;
  in.date = 20230121;
  in.begin_time = 93000000;
  in.end_time = 150000000;

  // This overload returns the converted request by value. The item overloads below fill a
  // caller-supplied output instead.
  const wjp::ReqQueryDefault out = ZylUtils::ConvertReq(in);
  EXPECT_EQ(Text(out.security_code), "600000");
  EXPECT_TRUE(TailIsZero(out.security_code, 6));
  const uint8_t market = out.market;
  const uint32_t date = out.date, begin = out.begin_time, end = out.end_time;
  // kSSE is expected to arrive as 101, the same number ".sh" yields in the code-and-market split.
  EXPECT_EQ(market, 101);
  EXPECT_EQ(date, 20230121u);
  EXPECT_EQ(begin, 93000000u);
  EXPECT_EQ(end, 150000000u);
}

TEST(ZylUtilsTest, FactorRequestCopiesEveryField) {
  zyl::ReqFactor in{};
  std::memset(in.factor_type, 't', sizeof(in.factor_type));  // 64 characters, no NUL
  std::strcpy(in.factor_sub_type, "daily");
  std::strcpy(in.factor_name, "momentum");
  in.begin_date = 20230101;
  in.end_date = 20230131;
  in.begin_time = 930;
  in.end_time = 1500;
  std::strcpy(in.factor_ext1, "e1");
  std::strcpy(in.factor_ext2, "e2");

  const wjp::ReqQueryFactor out = ZylUtils::ConvertReq(in);
  // factor_type was filled to all 64 bytes with no NUL, so it is compared by length rather than
  // through Text.
  EXPECT_EQ(std::string(out.factor_type, 64), std::string(64, 't'));
  EXPECT_EQ(Text(out.factor_sub_type), "daily");
  EXPECT_EQ(Text(out.factor_name), "momentum");
  const uint32_t b = out.begin_date, e = out.end_date, bt = out.begin_time, et = out.end_time;
  EXPECT_EQ(b, 20230101u);
  EXPECT_EQ(e, 20230131u);
  EXPECT_EQ(bt, 930u);
  EXPECT_EQ(et, 1500u);
  // The two extension texts change names on the way down: factor_ext1/2 become ext_text1/2.
  EXPECT_EQ(Text(out.ext_text1), "e1");
  EXPECT_EQ(Text(out.ext_text2), "e2");
}

TEST(ZylUtilsTest, KlineRequestCarriesEveryFieldAndTheCycleByte) {
  struct Case {
    uint16_t public_type;
    uint8_t cycle;
  };
  const Case kCases[] = {{zyl::MD1MinKline, 1},
                         {zyl::MD3MinKline, 14},
                         {zyl::MDDayKline, 2},
                         {zyl::MDYearKline, 7},
                         {10013, 0}};
  for (const Case& c : kCases) {
    // Labels any failure with the public type of the case being run.
    SCOPED_TRACE(c.public_type);
    zyl::ReqKline in{};
    std::strcpy(in.security_code, "000001");
    in.market = zyl::kSZSE;
    in.cq_flag = 1;
    in.cq_date = 20230120;
    // The unsigned 0xfffffffe lands in the signed kline_param2 unchanged bit for bit, so it reads
    // back as -2. cq_date travels as kline_param1 and cyc_param as kline_param3.
    in.qj_flag = 0xfffffffe;
    in.cyc_type = c.public_type;
    in.cyc_param = 3;
    in.auto_complete = 1;
    in.begin_date = 20230101;
    in.end_date = 20230121;
    in.begin_time = 930;
    in.end_time = 1500;

    const wjp::ReqKline out = ZylUtils::ConvertReq(in);
    EXPECT_EQ(Text(out.security_code), "000001");
    const uint8_t market = out.market, cq_flag = out.cq_flag, cycle = out.cyc_type,
                  auto_complete = out.auto_complete;
    const int32_t p1 = out.kline_param1, p2 = out.kline_param2, p3 = out.kline_param3;
    const uint32_t bd = out.begin_date, ed = out.end_date, bt = out.begin_time, et = out.end_time;
    EXPECT_EQ(market, 102);
    EXPECT_EQ(cq_flag, 1);
    EXPECT_EQ(p1, 20230120);
    EXPECT_EQ(p2, -2);  // bit for bit
    EXPECT_EQ(cycle, c.cycle);
    EXPECT_EQ(p3, 3);
    EXPECT_EQ(auto_complete, 1);
    EXPECT_EQ(bd, 20230101u);
    EXPECT_EQ(ed, 20230121u);
    EXPECT_EQ(bt, 930u);
    EXPECT_EQ(et, 1500u);
  }
}

TEST(ZylUtilsTest, SubscribeItemReadsTheLowFlagBitsAndDropsTheCategory) {
  struct Case {
    uint64_t flag;
    uint64_t bits;
  };
  const Case kCases[] = {{zyl::kAll, 0},
                         {zyl::k1MinKline, 0x2},
                         {zyl::k3MinKline, 0x800},
                         {zyl::k10MinKline, 0x1000},
                         {zyl::kSnapshotDerive, 0x80},
                         {(uint64_t{1} << 32) + 1, 0x2}};  // looked up as 1
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.flag);
    zyl::SubscribeItem in{};
    in.market = zyl::kSSE;
    in.flag = c.flag;
    std::memset(in.security_code, '6', sizeof(in.security_code));
    // The category is set to a nonzero value, yet no field of out is checked against it. The wjp
    // item has no place for it.
    in.category_type = 9;
    wjp::SubscribeItem out{};
    ZylUtils::ConvertReq(in, out);
    const uint8_t market = out.market;
    const uint64_t bits = out.flag;
    EXPECT_EQ(market, 101);
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(std::string(out.security_code, 32), std::string(32, '6'));
  }
  // The cast keeps the low 32 bits, so the check sees 1, one of the keys 0–9 accepted below.
  EXPECT_TRUE(ZylUtils::CheckSubScribeType(static_cast<uint32_t>((uint64_t{1} << 32) + 1)));
}

TEST(ZylUtilsTest, FactorItemCopiesTheThreeTexts) {
  zyl::SubFactorItem in{};
  std::strcpy(in.factor_type, "alpha");
  std::memset(in.factor_sub_type, 's', sizeof(in.factor_sub_type));
  std::strcpy(in.factor_name, "value");
  // Index 7 lies after the NUL at index 5. TailIsZero from 5 proves the copy stops at the
  // terminator and zero-fills the rest.
  in.factor_name[7] = 'z';  // behind the NUL: must not travel
  wjp::SubFactorItem out{};
  ZylUtils::ConvertReq(in, out);
  EXPECT_EQ(Text(out.factor_type), "alpha");
  EXPECT_EQ(std::string(out.factor_sub_type, 64), std::string(64, 's'));
  EXPECT_EQ(Text(out.factor_name), "value");
  EXPECT_TRUE(TailIsZero(out.factor_name, 5));
}

TEST(ZylUtilsTest, TypeChecksAcceptExactlyTheTableKeys) {
  // The edges are pinned on both sides: 10000–10012 pass and the neighbours 9999 and 10013 fail.
  // For subscriptions, 0–9 pass and 10 and 12 fail.
  for (uint32_t type = 10000; type <= 10012; ++type) EXPECT_TRUE(ZylUtils::CheckWjpQueryType(type));
  EXPECT_FALSE(ZylUtils::CheckWjpQueryType(9999));
  EXPECT_FALSE(ZylUtils::CheckWjpQueryType(10013));
  for (uint32_t type = 0; type <= 9; ++type) EXPECT_TRUE(ZylUtils::CheckSubScribeType(type));
  EXPECT_FALSE(ZylUtils::CheckSubScribeType(10));
  EXPECT_FALSE(ZylUtils::CheckSubScribeType(12));

  EXPECT_EQ(ZylUtils::KlineTypeConvert(10013, true), 10012u);
  EXPECT_EQ(ZylUtils::KlineTypeConvert(10005, true), 0u);
  EXPECT_EQ(ZylUtils::KlineTypeConvert(10008, false), 2u);
  EXPECT_EQ(ZylUtils::KlineTypeConvert(10013, false), 0u);
}

// The market comes only from the text between the first dot and the next one. "600000.sh.x" reads
// "sh" and yields 101, "a..sh" reads an empty suffix and yields 0, and upper-case or unknown
// suffixes also yield 0, yet the call returns true in every case.
TEST(ZylUtilsTest, CodeAndMarketSplitAtTheFirstDot) {
  struct Case {
    const char* text;
    const char* code;
    uint8_t market;
  };
  const Case kCases[] = {
      {"600000.sh", "600000", 101},
      {"000001.sz", "000001", 102},
      {"IF2301.cffex", "IF2301", 4},
      {"600000.SH", "600000", 0},
      {"00700.hk", "00700", 0},
      {"600000", "600000", 0},
      {".sz", "", 102},
      {"600000.sh.x", "600000", 101},
      {"a..sh", "a", 0},
      {"", "", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // Both outputs are preset to values no case expects, so each case proves that both are
    // overwritten, including with an empty code and market 0.
    std::string code = "stale";
    uint8_t market = 99;
    EXPECT_TRUE(ZylUtils::ConvertCodeAndMarket(c.text, code, market));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(market, c.market);
  }
}

}  // namespace
