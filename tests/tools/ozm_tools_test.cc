// ozm::wjp::Tools: item arrays, indexed access, release, names and dumps.
#include "ozm/wjp/ozm_tools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "coloc/core/memory_pool.h"
#include "tools/block_release.h"

namespace ozm::wjp {
namespace {

// Tests ozm::wjp::Tools apart from its CSV output. It covers name lookups for event codes, levels
// and task statuses, and item arrays whose indexing uses fixed record strides. It also checks that
// pool memory is released in order through an observer hook, and the text dumps from Serialize and
// the formatters. Addr turns pointers into integers so offsets compare as byte counts. The release
// test sends each freed block through Record into the static list in Released, checks the order,
// then restores the previous observer.
uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Codes 1 to 12 have names. 0, 13 and the largest uint32_t all give "kNone", as do out-of-range
// levels and statuses, including -1.
TEST(OzmToolsNames, TablesGiveExactTextsAndKNoneOtherwise) {
  const std::vector<std::pair<uint32_t, std::string>> codes = {{0, "kNone"},
                                                               {1, "kUMSConnectSuccess"},
                                                               {2, "kUMSConnectFailed"},
                                                               {3, "kUMSLogonSuccess"},
                                                               {4, "kUMSLogonFailed"},
                                                               {5, "kUMSHeartbeatTimeout"},
                                                               {6, "kChannelTCPInitSuccess"},
                                                               {7, "kChannelTCPInitFailed"},
                                                               {8, "kChannelTCPConnectSuccess"},
                                                               {9, "kChannelTCPConnectFailed"},
                                                               {10, "kChannelTCPLogonSuccess"},
                                                               {11, "kChannelTCPLogonFailed"},
                                                               {12, "kChannelTCPSessionClosed"},
                                                               {13, "kNone"},
                                                               {0xFFFFFFFFu, "kNone"}};
  for (const auto& [code, text] : codes) EXPECT_EQ(Tools::GetEventCodeString(code), text) << code;
  EXPECT_EQ(Tools::GetEventLevelString(1), "kInfo");
  EXPECT_EQ(Tools::GetEventLevelString(2), "kWarn");
  EXPECT_EQ(Tools::GetEventLevelString(3), "kError");
  EXPECT_EQ(Tools::GetEventLevelString(4), "kNone");
  EXPECT_EQ(Tools::GetEventLevelString(0), "kNone");
  EXPECT_EQ(Tools::GetTaskStatusString(0), "kSuccess");
  EXPECT_EQ(Tools::GetTaskStatusString(1), "kFailed");
  EXPECT_EQ(Tools::GetTaskStatusString(2), "kTaskCancel");
  EXPECT_EQ(Tools::GetTaskStatusString(3), "kTaskWaiting");
  EXPECT_EQ(Tools::GetTaskStatusString(4), "kNone");
  EXPECT_EQ(Tools::GetTaskStatusString(-1), "kNone");
}

TEST(OzmToolsItems, OffsetsUseTheColocationSizes) {
  SubscribeItem* items = Tools::CreateSubscribeItem(3);
  std::memset(items, 0xEE, 3 * sizeof(SubscribeItem));
  SubscribeItem item;
  std::memset(&item, 0x11, sizeof(item));
  Tools::SetSubscribeItem(items, 2, item);
  const auto* bytes = reinterpret_cast<const unsigned char*>(items);
  // SubscribeItem has a 41-byte stride. Bytes 0 to 81 keep the 0xEE fill and bytes 82 to 122 hold
  // the copy, so SetSubscribeItem writes exactly one item at 2 * 41 and nothing else.
  for (size_t i = 0; i < 3 * 41; ++i) EXPECT_EQ(bytes[i], i >= 82 ? 0x11 : 0xEE) << i;
  EXPECT_EQ(Addr(Tools::GetSubscribeItemByIndex(items, 1)), Addr(items) + 41);
  // The destroy functions accept null and arrays of zero items.
  Tools::DestroySubscribeItem(items);
  Tools::DestroySubscribeItem(nullptr);
  Tools::DestroySubFactorItem(Tools::CreateSubFactorItem(0));
  Tools::DestroyReqHistoryItem(nullptr);

  // Only addresses are computed from this block, never read, so the strides can be checked without
  // real records.
  alignas(16) static unsigned char block[2048];
  // MDOrderQueue has a 460-byte stride (3 * 460 = 1380), Factor 10 (2 * 10 = 20), and
  // MDExFactorTable 68.
  EXPECT_EQ(Addr(Tools::GetDataByIndex(reinterpret_cast<const MDOrderQueue*>(block), 3)),
            Addr(block) + 1380);
  EXPECT_EQ(Addr(Tools::GetDataByIndex(reinterpret_cast<const Factor*>(block), 2)),
            Addr(block) + 20);
  EXPECT_EQ(Addr(Tools::GetDataByIndex(reinterpret_cast<const MDExFactorTable*>(block), 1)),
            Addr(block) + 68);
  // 0x80000000 * 113 = 242665652224 needs more than 32 bits, so the index must be widened before
  // the multiply for the expectation to hold.
  EXPECT_EQ(Addr(Tools::GetDataByIndex(reinterpret_cast<const KLine*>(block), 0x80000000u)),
            Addr(block) + uint64_t{0x80000000u} * 113);
}

// A function-local static list of released blocks, in release order, shared between Record and the
// release test.
std::vector<void*>& Released() {
  static std::vector<void*> blocks;
  return blocks;
}
void Record(void* block) { Released().push_back(block); }

// Freeing three Factors releases each data text in index order, then the array itself: four
// blocks, so the pool's outstanding count falls by exactly 4.
TEST(OzmToolsRelease, FactorQueryResultReleasesTextsFirstIntoTheColocationPool) {
  ASSERT_TRUE(MemoryPool::Init());
  Released().clear();
  // The previous observer is kept so it can be restored at the end of the test.
  const auto previous = ozm::tools::SetReleaseObserverForTest(&Record);
  auto* factors = static_cast<Factor*>(MemoryPool::NewMemory(3 * sizeof(Factor)));
  ASSERT_NE(factors, nullptr);
  std::vector<void*> expected;
  for (int i = 0; i < 3; ++i) {
    factors[i].data = static_cast<char*>(MemoryPool::NewMemory(4));
    expected.push_back(factors[i].data);
  }
  expected.push_back(factors);
  const uint64_t before = MemoryPool::Stats().outstanding;
  Tools::FreeMemory(factors, 3);
  EXPECT_EQ(Released(), expected);
  EXPECT_EQ(MemoryPool::Stats().outstanding, before - 4);

  void* kline = MemoryPool::NewMemory(sizeof(KLine));
  // The K-line block was allocated and freed, and freeing null changes nothing, so the count is
  // back to before - 4.
  Tools::FreeMemory(static_cast<KLine*>(kline));
  Tools::FreeMemory(static_cast<KLine*>(nullptr));
  EXPECT_EQ(MemoryPool::Stats().outstanding, before - 4);
  ozm::tools::SetReleaseObserverForTest(previous);
}

TEST(OzmToolsDump, KLineAndReplayKline) {
  KLine k{};
  const std::string zero =
      "market_type:0 security_code: orig_time:0 kline_time:0 open_price:0 high_price:0 "
      "low_price:0 close_price:0 total_volume_trade:0 volume_trade:0 total_value_trade:0 "
      "value_trade:0";
  // Fields print as name:value separated by single spaces, and an empty char array prints nothing
  // after its colon. The replay form is the same text plus one trailing space.
  EXPECT_EQ(Tools::Serialize(k), zero);
  EXPECT_EQ(Tools::SerializeReplayKline(k), zero + " ");
  k.market_type = 101;
  EXPECT_EQ(Tools::Serialize(k).substr(0, 16), "market_type:101 ");
}

TEST(OzmToolsDump, FormsOfEachRecord) {
  MDQueryHKTSnapshot h{};
  for (int i = 0; i < 5; ++i) h.bid_price[i] = i + 1;
  // Arrays print their elements joined by '|'.
  EXPECT_NE(Tools::Serialize(h).find("bid_price:1|2|3|4|5 bid_volume:"), std::string::npos);

  MDTickExecution e{};
  e.biz_index = 7;
  e.variety_category = 2;
  const std::string exec = Tools::Serialize(e);
  // The last 30 characters are "biz_index:7" (11), a space (1) and "variety_category:2" (18), so
  // the dump ends with these two fields.
  EXPECT_EQ(exec.substr(exec.size() - 30), "biz_index:7 variety_category:2");

  MDOrderQueue q{};
  // A zero char field such as side prints as nothing.
  EXPECT_NE(Tools::Serialize(q).find("side: order_price:"), std::string::npos);

  MDStockInfo s{};
  s.eps = 1.5;
  EXPECT_NE(Tools::Serialize(s).find("eps:1.500000"), std::string::npos);

  MDExFactorTable x{};
  x.ex_factor = 0.5L;
  x.cum_factor = -std::numeric_limits<long double>::infinity();
  // long double factors print with up to 21 significant digits and no trailing zeros. 0.5 gives
  // "0.5", while 0.1L, which binary cannot hold exactly, gives 0.100000000000000000001. Infinities
  // and NaN print as -inf and nan.
  EXPECT_EQ(Tools::Serialize(x),
            "inner_code: security_code: ex_date:0 ex_factor:0.5 cum_factor:-inf");
  x.ex_factor = 0.1L;
  x.cum_factor = std::numeric_limits<long double>::quiet_NaN();
  EXPECT_EQ(Tools::Serialize(x),
            "inner_code: security_code: ex_date:0 ex_factor:0.100000000000000000001 "
            "cum_factor:nan");

  MDQueryKline qk{};
  std::memcpy(qk.total_volume_trade, "12345", 5);
  // total_volume_trade is a char field, so its bytes print as text, and the zeroed
  // total_value_trade prints as nothing.
  EXPECT_EQ(Tools::Serialize(qk),
            "market_type:0 security_code: kline_time:0 open_price:0 high_price:0 low_price:0 "
            "close_price:0 total_volume_trade:12345 total_value_trade:");

  MD30AvgVolume a{};
  a.days = 30;
  EXPECT_EQ(Tools::Serialize(a),
            "security_code: market_type:0 trade_date:0 kline_time:0 volume_trade:0 "
            "avg_volume_trade:0 days:30");
  MDQueryFutureSnapshot f{};
  EXPECT_EQ(Tools::Serialize(f).substr(0, 28), "security_code: market_type:0");
  EXPECT_EQ(Tools::Serialize(f).substr(Tools::Serialize(f).size() - 24),
            "total_ask_volume_trade:0");

  MDSnapshotDerive d{};
  // A set char prints as its letter, and the zeroed initiative_flag prints as nothing.
  d.same_share_same_right = 'Y';
  EXPECT_NE(Tools::Serialize(d).find("PB:0 same_share_same_right:Y entrustment_diff:0 "
                                     "initiative_flag: volume_between_snapshots:0"),
            std::string::npos);
}

TEST(OzmToolsDump, FactorAndFormatters) {
  char text[] = "{\"f\":2}";
  // A Factor dumps as its raw text, and a null text gives an empty string.
  EXPECT_EQ(Tools::Serialize(Factor{7, text}), text);
  EXPECT_EQ(Tools::Serialize(Factor{7, nullptr}), "");
  // ShowFactorInfo puts a newline after each entry.
  EXPECT_EQ(Tools::ShowFactorInfo({"a", "b"}), "a\nb\n");
  const unsigned char nul = 0, y = 'Y';
  // FormatString turns NUL into an empty string and any other byte into a one-character string.
  // DoubleToString uses fixed notation with two decimals, never an exponent.
  EXPECT_EQ(Tools::FormatString(nul), "");
  EXPECT_EQ(FormatString(y), "Y");
  EXPECT_EQ(DoubleToString(1e20), "100000000000000000000.00");
}

}  // namespace
}  // namespace ozm::wjp
