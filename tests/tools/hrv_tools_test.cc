// orvane::zyl::Tools: item arrays, indexed access, release and text dumps.
#include "orvane/zyl/hrv_tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "coloc/core/memory_pool.h"
#include "facade/memory_pool.h"
#include "tools/block_release.h"

namespace orvane::zyl {
namespace {

using namespace std::string_literals;

// Address as an integer, so offsets compare in bytes.
uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(HrvToolsItems, SetCopiesExactlyOneItemAtItsOffset) {
  SubscribeItem* items = Tools::CreateSubscribeItem(4);
  // Filled with 0xEE so any byte outside the set item shows if it is touched.
  std::memset(items, 0xEE, 4 * sizeof(SubscribeItem));
  SubscribeItem item;
  std::memset(&item, 0x11, sizeof(item));
  Tools::SetSubscribeItem(items, 2, item);
  const auto* bytes = reinterpret_cast<const unsigned char*>(items);
  // Each SubscribeItem is 42 bytes, so index 2 covers bytes 84 to 125, and only those take the
  // 0x11 pattern.
  for (size_t i = 0; i < 4 * 42; ++i) {
    EXPECT_EQ(bytes[i], (i >= 84 && i < 126) ? 0x11 : 0xEE) << "byte " << i;
  }
  EXPECT_EQ(Addr(Tools::GetSubscribeItemByIndex(items, 2)), Addr(items) + 84);
  Tools::DestroySubscribeItem(items);

  SubFactorItem* factors = Tools::CreateSubFactorItem(3);
  std::memset(factors, 0, 3 * sizeof(SubFactorItem));
  SubFactorItem factor;
  std::memset(&factor, 'x', sizeof(factor));
  Tools::SetSubFactorItem(factors, 1, factor);
  const auto* fbytes = reinterpret_cast<const unsigned char*>(factors);
  // Each SubFactorItem is 192 bytes; index 1 covers bytes 192 to 383.
  for (size_t i = 0; i < 3 * 192; ++i) {
    EXPECT_EQ(fbytes[i], (i >= 192 && i < 384) ? 'x' : 0) << "byte " << i;
  }
  Tools::DestroySubFactorItem(factors);

  ReqHistoryItem* history = Tools::CreateReqHistoryItem(2);
  ReqHistoryItem one{};
  one.market = 101;
  std::memcpy(one.security_code, "600000", 6);
  Tools::SetReqHistoryItem(history, 1, one);
  // ReqHistoryItem is 33 bytes with no padding, so index 1 sits at offset 33.
  EXPECT_EQ(Addr(Tools::GetReqHistoryItemByIndex(history, 1)), Addr(history) + 33);
  EXPECT_EQ(Tools::GetReqHistoryItemByIndex(history, 1)->market, 101);
  Tools::DestroyReqHistoryItem(history);
}

TEST(HrvToolsItems, EmptyAndNullArraysAreAccepted) {
  // Zero-length arrays and null pointers must be accepted by create and destroy.
  Tools::DestroySubscribeItem(Tools::CreateSubscribeItem(0));
  Tools::DestroySubFactorItem(Tools::CreateSubFactorItem(0));
  Tools::DestroyReqHistoryItem(Tools::CreateReqHistoryItem(0));
  Tools::DestroySubscribeItem(nullptr);
  Tools::DestroySubFactorItem(nullptr);
  Tools::DestroyReqHistoryItem(nullptr);
}

TEST(HrvToolsIndex, AddressesAreIndexTimesRecordSizeIn64Bits) {
  alignas(16) static unsigned char block[4096];
  const auto* l2 = reinterpret_cast<const MDSnapshotL2*>(block);
  EXPECT_EQ(Addr(Tools::GetDataByIndex(l2, 0)), Addr(block));
  // Record sizes behind these offsets: MDSnapshotL2 521 (3 x 521 = 1563), Factor 12,
  // SubCodeTableItem 36, int64_t 8, MDCodeTableRecord 555, MDHKTRealtimeLimit 34.
  EXPECT_EQ(Addr(Tools::GetDataByIndex(l2, 3)), Addr(block) + 1563);
  EXPECT_EQ(Addr(Tools::GetDataByIndex(reinterpret_cast<const Factor*>(block), 2)),
            Addr(block) + 24);
  EXPECT_EQ(
      Addr(Tools::GetSubCodeTableItemByIndex(reinterpret_cast<const SubCodeTableItem*>(block), 2)),
      Addr(block) + 72);
  EXPECT_EQ(Addr(Tools::GetInt64DataByIndex(reinterpret_cast<const int64_t*>(block), 5)),
            Addr(block) + 40);
  // 0x80000000 x 555 does not fit in 32 bits.
  EXPECT_EQ(
      Addr(Tools::GetDataByIndex(reinterpret_cast<const MDCodeTableRecord*>(block), 0x80000000u)),
      Addr(block) + uint64_t{0x80000000u} * 555);
  EXPECT_EQ(Addr(Tools::GetDataByIndex(reinterpret_cast<const MDHKTRealtimeLimit*>(block), 7)),
            Addr(block) + 7 * 34);
}

// Records every block handed to the release rule.
std::vector<void*>& Released() {
  // Static so that Record, a plain function usable as the observer, can reach it. SetUp clears it.
  static std::vector<void*> blocks;
  return blocks;
}
// Matches the ReleaseObserver signature that SetReleaseObserverForTest takes.
void Record(void* block) { Released().push_back(block); }

class HrvToolsRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pool must be initialised before NewMemory. SetUp then installs Record and keeps the old
    // observer so TearDown can restore it.
    ASSERT_TRUE(ozm::wjp::MemoryPool::Init());
    Released().clear();
    previous_ = ozm::tools::SetReleaseObserverForTest(&Record);
  }
  void TearDown() override {
    ozm::tools::SetReleaseObserverForTest(previous_);
    // The observer is restored first, then the mode goes back to 0 so a test expecting no mode
    // finds it.
    MemoryPool::Init(0);
  }
  // Blocks taken from the pool and not yet given back; each release lowers it by one.
  static uint64_t Outstanding() { return ozm::wjp::MemoryPool::Stats().outstanding; }

  ozm::tools::ReleaseObserver previous_ = nullptr;
};

TEST_F(HrvToolsRelease, NothingIsReleasedBeforeTheFacadeChoseAMode) {
  MemoryPool::Init(0);  // the value before the first IHRVApi::Init
  void* block = ozm::wjp::MemoryPool::NewMemory(97);
  ASSERT_NE(block, nullptr);
  const uint64_t before = Outstanding();
  // With mode 0, FreeMemory leaves the block alone and the count stays.
  Tools::FreeMemory(static_cast<MDKLine*>(block));
  EXPECT_EQ(Outstanding(), before);

  MemoryPool::Init(kColocationMode);
  // Once a mode is set, the same block goes back, leaving one fewer outstanding.
  Tools::FreeMemory(static_cast<MDKLine*>(block));
  EXPECT_EQ(Outstanding(), before - 1);
}

TEST_F(HrvToolsRelease, FactorQueryResultReleasesTheTextsInOrderThenTheArray) {
  MemoryPool::Init(kColocationMode);
  auto* factors = static_cast<Factor*>(ozm::wjp::MemoryPool::NewMemory(3 * sizeof(Factor)));
  ASSERT_NE(factors, nullptr);
  std::vector<void*> expected;
  for (int i = 0; i < 3; ++i) {
    // Each factor owns an 8-byte text. The expected order is the three texts by index, then the
    // array.
    factors[i].json_data = static_cast<char*>(ozm::wjp::MemoryPool::NewMemory(8));
    factors[i].data_size = 0;
    expected.push_back(factors[i].json_data);
  }
  expected.push_back(factors);
  const uint64_t before = Outstanding();
  Tools::FreeMemory(factors, 3);
  EXPECT_EQ(Released(), expected);
  // Four blocks were returned: three texts and the array.
  EXPECT_EQ(Outstanding(), before - 4);

  auto* empty = static_cast<Factor*>(ozm::wjp::MemoryPool::NewMemory(sizeof(Factor)));
  Released().clear();
  // A count of zero still releases the array itself but no text.
  Tools::FreeMemory(empty, 0);
  EXPECT_EQ(Released(), std::vector<void*>{empty});
}

TEST_F(HrvToolsRelease, NullIsIgnoredInInternetMode) {
  MemoryPool::Init(kInternetMode);
  const uint64_t before = Outstanding();
  // A null pointer is ignored: nothing goes back and the count is unchanged.
  Tools::FreeMemory(static_cast<MDTickOrder*>(nullptr));
  EXPECT_EQ(Outstanding(), before);
}

// Dumps --------------------------------------------------------------------

TEST(HrvToolsDump, AllZeroKLine) {
  MDKLine k{};
  // A zero code prints as nothing after its colon. Fields are separated by one space, with none at
  // the end of this record.
  EXPECT_EQ(Tools::Serialize(k),
            "market_type:0 security_code: orig_time:0 kline_time:0 open_price:0 high_price:0 "
            "low_price:0 close_price:0 volume_trade:0 value_trade:0");
  k.market_type = 101;
  std::memcpy(k.security_code, "600000", 6);
  k.close_price = -5;
  // 47 characters reach through "orig_time:", so the code prints as its six characters.
  EXPECT_EQ(Tools::Serialize(k).substr(0, 47), "market_type:101 security_code:600000 orig_time:");
  EXPECT_NE(Tools::Serialize(k).find("close_price:-5 "), std::string::npos);
}

TEST(HrvToolsDump, OneCharacterFieldsInFormsCAndR) {
  MDOrderQueue q{};
  q.volume[49] = 7;
  const std::string dump = Tools::Serialize(q);
  // In this dump a zero side prints as nothing, while below a zero variety_category prints a raw
  // NUL byte. The two one-character fields take different forms.
  EXPECT_NE(dump.find("order_time:0 side: order_price:0"), std::string::npos);
  EXPECT_NE(dump.find("volume:0|0|0|"), std::string::npos);
  // volume[49] is the last entry, so the array ends in 7 just before channel_no.
  EXPECT_NE(dump.find("|0|7 channel_no:0"), std::string::npos);

  MDSnapshotL1 l1{};
  EXPECT_NE(Tools::Serialize(l1).find("security_code: variety_category:\0 orig_time:0"s),
            std::string::npos);
  l1.variety_category = '1';
  EXPECT_NE(Tools::Serialize(l1).find("variety_category:1 orig_time:0"), std::string::npos);
}

TEST(HrvToolsDump, FullWidthTextIsCutAtItsWidth) {
  MDCodeTable t{};
  std::memset(t.english_name, 'E', sizeof(t.english_name));
  t.market_type = 101;
  // 128 E's with no terminator are cut at the field's width before market_type.
  EXPECT_NE(Tools::Serialize(t).find("english_name:" + std::string(128, 'E') + " market_type:101"),
            std::string::npos);
}

TEST(HrvToolsDump, FloatingPointForms) {
  MDExFactorTable f{};
  f.ex_factor = 0.1;
  f.cum_factor = std::numeric_limits<double>::quiet_NaN();
  // ex_factor keeps 17 significant digits and NaN prints as nan. Below, 0.5 prints short as 0.5
  // and a negated NaN as -nan.
  EXPECT_EQ(Tools::Serialize(f),
            "inner_code: security_code: ex_date:0 ex_factor:0.10000000000000001 cum_factor:nan");
  f.ex_factor = 0.5;
  f.cum_factor = -std::numeric_limits<double>::infinity();
  EXPECT_NE(Tools::Serialize(f).find("ex_factor:0.5 cum_factor:-inf"), std::string::npos);
  f.cum_factor = -std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(Tools::Serialize(f).find("cum_factor:-nan"), std::string::npos);

  MDStockInfo s{};
  s.eps = 1.5;
  // eps in MDStockInfo prints with six decimals, unlike the ex-factor doubles. Empty one-character
  // fields before it print nothing after their colons.
  EXPECT_NE(Tools::Serialize(s).find(" eps:1.500000 eps_cell:0.000000"), std::string::npos);
  EXPECT_NE(Tools::Serialize(s).find("noprofit: weighted_voting_rights: registration_flag: eps"),
            std::string::npos);
}

TEST(HrvToolsDump, OrderAndTrailingBlankFollowEachRecordsTable) {
  MDIndexSnapshot index{};
  MDCnIndexSnapshot cn{};
  index.last_index = cn.last_index = 3;
  // The two dumps match in order and content; the CN record only adds a trailing blank.
  EXPECT_EQ(Tools::Serialize(cn), Tools::Serialize(index) + " ");
  EXPECT_EQ(Tools::Serialize(index).back(), '0');

  MDTickExecution e{};
  e.market_type = -1;
  e.biz_index = 7;
  e.variety_category = 2;
  const std::string exec = Tools::Serialize(e);
  // Signed in the dump: market_type -1 prints as -1, where the CSV row writes 4294967295.
  EXPECT_EQ(exec.substr(0, 14), "market_type:-1");
  // The last 30 characters are biz_index and variety_category, with no trailing blank.
  EXPECT_EQ(exec.substr(exec.size() - 30), "biz_index:7 variety_category:2");
  EXPECT_NE(exec.find("appl_seq_num:0 channel_no:0 exec_time:0"), std::string::npos);

  MDHKTSnapshot h{};
  for (int i = 0; i < 5; ++i) h.bid_price[i] = i + 1;
  // HKT bid arrays hold five values each.
  EXPECT_NE(Tools::Serialize(h).find("nominal_price:0 bid_price:1|2|3|4|5 bid_volume:0|0|0|0|0"),
            std::string::npos);
  EXPECT_NE(Tools::Serialize(h).find("offer_price_limit_down:0 total_volume_trade:0"),
            std::string::npos);

  MDHKTRealtimeLimit r{};
  r.threshold_amount = 5;
  r.pos_amt = 6;
  r.amount_status = 'A';
  std::memcpy(r.mkt_status, "OPEN", 4);
  // mkt_status prints its four bytes, and this record ends with a blank.
  EXPECT_EQ(Tools::Serialize(r),
            "market_type:0 orig_time:0 threshold_amount:5 pos_amt:6 amount_status:A "
            "mkt_status:OPEN ");

  MDFutureSnapshot fut{};
  EXPECT_EQ(Tools::Serialize(fut).substr(0, 29), "security_code: market_type:0 ");
  MDOptionSnapshot opt{};
  opt.contract_type = 'C';
  EXPECT_NE(Tools::Serialize(opt).find("ref_price:0 contract_type:C expire_date:0 "),
            std::string::npos);
  // These records' dumps end with a blank, while MDSnapshotL2 ends in its last value, 0.
  EXPECT_EQ(Tools::Serialize(MDHKTVCM{}).back(), ' ');
  EXPECT_EQ(Tools::Serialize(MDHKTProductStatus{}).back(), ' ');
  EXPECT_EQ(Tools::Serialize(MDCSIIndexSnapshot{}).back(), ' ');
  EXPECT_EQ(Tools::Serialize(MDAfterHourFixedPriceSnapshot{}).back(), ' ');
  EXPECT_EQ(Tools::Serialize(MDCodeTableRecord{}).back(), ' ');
  EXPECT_EQ(Tools::Serialize(MDSnapshotL2{}).back(), '0');
}

TEST(HrvToolsDump, FactorTextsAndSmallFormatters) {
  char text[] = "{\"a\":1}";
  Factor f{7, text};
  EXPECT_EQ(Tools::Serialize(f), "{\"a\":1}");
  Factor none{5, nullptr};
  EXPECT_EQ(Tools::Serialize(none), "");
  // ShowFactorInfo puts each name on its own line, with a newline after the last one too; an empty
  // list gives empty text.
  EXPECT_EQ(Tools::ShowFactorInfo({"a", "b"}), "a\nb\n");
  EXPECT_EQ(Tools::ShowFactorInfo({}), "");

  const unsigned char nul = 0, x = 'x';
  // A NUL character formats as empty text, any other character as itself.
  EXPECT_EQ(FormatString(nul), "");
  EXPECT_EQ(FormatString(x), "x");
  // Two decimals: 3.14159 rounds to 3.14, 1e20 prints in full, and -0.004 keeps its sign as -0.00.
  EXPECT_EQ(DoubleToString(3.14159), "3.14");
  EXPECT_EQ(DoubleToString(1e20), "100000000000000000000.00");
  EXPECT_EQ(DoubleToString(-0.004), "-0.00");
}

}  // namespace
}  // namespace orvane::zyl
