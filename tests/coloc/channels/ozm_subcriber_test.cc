/*
 * Tests the per-data-type subscription rules and the market-indexed table built on them. A
 * table-driven suite feeds each RuleCase through the free Subcribe and UnSubcribe functions on a
 * SubcribeMap entry keyed by bit 0x2, then checks the entry's mode and code set. A flags test
 * shows how one flag value fans out to one entry per set bit, with 0 meaning all 64 bits. The
 * OZMSubcriber tests then cover market fan-out, with market 0 reaching every map, exceptions
 * toggled in all-codes mode, and inputs the table ignores. Each test builds its own map or table,
 * so the tests share no state.
 */
#include "coloc/channels/ozm_subcriber.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>

namespace ozm::modules {
namespace {

// Collapses the entry's codes into a std::set, so comparisons ignore order and duplicates.
std::set<std::string> Codes(const SubcribeInfo& info) {
  return std::set<std::string>(info.codes.begin(), info.codes.end());
}

enum class Op { kSubcribe, kUnSubcribe };

// One rule row gives the entry's state before: whether it exists, its all_codes mode and its code
// set. It then gives the operation with its code, where an empty code means every code, and the
// mode and set expected afterwards.
struct RuleCase {
  const char* name;
  bool entry_exists;
  int32_t mode_before;
  std::set<std::string> codes_before;
  Op op;
  std::string code;
  int32_t mode_after;
  std::set<std::string> codes_after;
};

// Keeps test names readable in ctest's listing.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

// One row per rule of one data-type bit's entry; the bit is 0x2.
const RuleCase kRuleCases[] = {
    {"SubAllInAllMode", true, 1, {"A"}, Op::kSubcribe, "", 1, {}},
    {"SubAllInListMode", true, 0, {"A"}, Op::kSubcribe, "", 1, {}},
    {"SubCodeRemovesException", true, 1, {"A", "B"}, Op::kSubcribe, "A", 1, {"B"}},
    {"SubCodeNotAnException", true, 1, {"A"}, Op::kSubcribe, "C", 1, {"A"}},
    {"SubCodeAddsToList", true, 0, {"A"}, Op::kSubcribe, "C", 0, {"A", "C"}},
    {"SubCodeAlreadyListed", true, 0, {"A"}, Op::kSubcribe, "A", 0, {"A"}},
    {"UnsubAllInAllMode", true, 1, {"A"}, Op::kUnSubcribe, "", 0, {}},
    {"UnsubAllInListMode", true, 0, {"A"}, Op::kUnSubcribe, "", 0, {}},
    {"UnsubCodeAddsException", true, 1, {"A"}, Op::kUnSubcribe, "C", 1, {"A", "C"}},
    {"UnsubCodeRemovesFromList", true, 0, {"A", "B"}, Op::kUnSubcribe, "A", 0, {"B"}},
    {"UnsubCodeNotListed", true, 0, {"A"}, Op::kUnSubcribe, "C", 0, {"A"}},
    // Only 1 is all-codes mode; any other value behaves as the list mode.
    {"ModeTwoCountsAsListMode", true, 2, {"A"}, Op::kSubcribe, "C", 2, {"A", "C"}},
    {"SubCodeCreatesEntry", false, 0, {}, Op::kSubcribe, "A", 0, {"A"}},
    {"UnsubCodeCreatesEmptyEntry", false, 0, {}, Op::kUnSubcribe, "A", 0, {}},
    {"SubAllCreatesEntry", false, 0, {}, Op::kSubcribe, "", 1, {}},
};

class SubcribeRuleTest : public testing::TestWithParam<RuleCase> {};

// The entry is seeded through map[0x2] only when entry_exists, so the last three rows start from
// an empty map and show that either operation creates the entry. The size asserts confirm no other
// bit was touched. Example: SubCodeRemovesException starts in mode 1 with {"A","B"}; subscribing
// "A" drops it from the exceptions, leaving mode 1 with {"B"}.
TEST_P(SubcribeRuleTest, AppliesRuleToEntry) {
  const RuleCase& c = GetParam();
  SubcribeMap map;
  if (c.entry_exists) {
    SubcribeInfo& info = map[0x2];
    info.all_codes = c.mode_before;
    info.codes.insert(c.codes_before.begin(), c.codes_before.end());
  }
  if (c.op == Op::kSubcribe) {
    Subcribe(map, 0x2, c.code);
  } else {
    UnSubcribe(map, 0x2, c.code);
  }
  ASSERT_EQ(map.size(), 1u);
  ASSERT_EQ(map.count(0x2), 1u);
  EXPECT_EQ(map[0x2].all_codes, c.mode_after);
  EXPECT_EQ(Codes(map[0x2]), c.codes_after);
}

// The name lambda turns each row's name into the test's suffix, so a failure reads
// Rules/SubcribeRuleTest.AppliesRuleToEntry/SubCodeAddsToList rather than an index. The names must
// therefore stay unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Rules, SubcribeRuleTest, testing::ValuesIn(kRuleCases),
                         [](const testing::TestParamInfo<RuleCase>& info) {
                           return std::string(info.param.name);
                         });

// A flag of 0 addresses all 64 bits, so subscribing one code creates 64 entries, one per 1 <<
// shift, each listing that code. Shifting a uint64_t reaches bit 63 without overflow.
TEST(SubcribeFlagsTest, ZeroFlagsAddressEveryBitAndOtherFlagsEachSetBit) {
  SubcribeMap all;
  Subcribe(all, 0, "600000");
  ASSERT_EQ(all.size(), 64u);
  for (int shift = 0; shift < 64; ++shift) {
    const uint64_t bit = uint64_t{1} << shift;
    ASSERT_EQ(all.count(bit), 1u) << shift;
    EXPECT_EQ(Codes(all[bit]), std::set<std::string>{"600000"});
  }

  SubcribeMap two;
  // 0x6 has bits 0x2 and 0x4 set, so an empty code puts exactly those two entries into all-codes
  // mode.
  Subcribe(two, 0x6, "");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0x2].all_codes, 1);
  EXPECT_EQ(two[0x4].all_codes, 1);

  SubcribeMap top;
  // Unsubscribing creates the entry too, as the UnsubCodeCreatesEmptyEntry row shows, here at the
  // highest bit.
  UnSubcribe(top, uint64_t{1} << 63, "X");
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top.begin()->first, uint64_t{1} << 63);
}

// Market 0 with flag 0 fills every one of the kMarketCount maps with 64 entries, each in all-codes
// mode with no exceptions. The loop passes each index as uint8_t.
TEST(OZMSubcriberTest, EveryMarketAndEveryTypeFillsAllMaps) {
  OZMSubcriber table;
  table.Subcribe(0, 0, "");
  for (size_t market = 0; market < OZMSubcriber::kMarketCount; ++market) {
    ASSERT_EQ(table.EntryCount(static_cast<uint8_t>(market)), 64u) << market;
    for (int shift = 0; shift < 64; ++shift) {
      const auto entry = table.GetEntry(static_cast<uint8_t>(market), uint64_t{1} << shift);
      ASSERT_TRUE(entry.has_value());
      EXPECT_EQ(entry->all_codes, 1);
      EXPECT_TRUE(entry->codes.empty());
    }
  }
}

// A concrete market touches only its own map, while market 0 writes the same 0x4 entry into each
// map checked: 0, 1, 101, 102 and 254. Market 102 still lacks a 0x2 entry, so the first call
// stayed in market 101.
TEST(OZMSubcriberTest, OneMarketLeavesOtherMapsAloneAndMarketZeroReachesAll) {
  OZMSubcriber table;
  table.Subcribe(101, 0x2, "600000");
  EXPECT_EQ(table.EntryCount(101), 1u);
  EXPECT_EQ(table.EntryCount(102), 0u);
  EXPECT_EQ(table.EntryCount(0), 0u);

  table.Subcribe(0, 0x4, "000001");
  for (uint8_t market : {0, 1, 101, 102, 254}) {
    const auto entry = table.GetEntry(market, 0x4);
    ASSERT_TRUE(entry.has_value()) << int{market};
    EXPECT_EQ(Codes(*entry), std::set<std::string>{"000001"});
  }
  EXPECT_FALSE(table.GetEntry(102, 0x2).has_value());
}

// Unsubscribing the only listed code leaves the entry in place, in list mode with no codes, rather
// than removing it, so GetEntry still has a value.
TEST(OZMSubcriberTest, SubscribeThenUnsubscribeLeavesEmptyEntry) {
  OZMSubcriber table;
  table.Subcribe(101, 0x2, "600000");
  table.UnSubcribe(101, 0x2, "600000");
  const auto entry = table.GetEntry(101, 0x2);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->all_codes, 0);
  EXPECT_TRUE(entry->codes.empty());
  EXPECT_FALSE(table.IsSubscribed(101, 0x2, "600000"));
}

// In all-codes mode an unsubscribed code becomes an exception: it and the empty code then test as
// not subscribed, while other codes still are. Subscribing the code again removes the exception,
// and with none left the empty code tests as subscribed as well.
TEST(OZMSubcriberTest, ExceptionToggledWithinAllCodesMode) {
  OZMSubcriber table;
  table.Subcribe(101, 0x2, "");
  table.UnSubcribe(101, 0x2, "600000");
  auto entry = table.GetEntry(101, 0x2);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->all_codes, 1);
  EXPECT_EQ(Codes(*entry), std::set<std::string>{"600000"});
  EXPECT_FALSE(table.IsSubscribed(101, 0x2, "600000"));
  EXPECT_TRUE(table.IsSubscribed(101, 0x2, "600001"));
  EXPECT_FALSE(table.IsSubscribed(101, 0x2, ""));

  table.Subcribe(101, 0x2, "600000");
  entry = table.GetEntry(101, 0x2);
  EXPECT_EQ(entry->all_codes, 1);
  EXPECT_TRUE(entry->codes.empty());
  EXPECT_TRUE(table.IsSubscribed(101, 0x2, "600000"));
  EXPECT_TRUE(table.IsSubscribed(101, 0x2, ""));
}

// Unsubscribing with the empty code drops the whole list as well as the mode, as
// UnsubAllInListMode shows for a single code.
TEST(OZMSubcriberTest, UnsubscribeEveryCodeWipesListedCodes) {
  OZMSubcriber table;
  table.Subcribe(101, 0x2, "600000");
  table.Subcribe(101, 0x2, "600001");
  table.UnSubcribe(101, 0x2, "");
  const auto entry = table.GetEntry(101, 0x2);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->all_codes, 0);
  EXPECT_TRUE(entry->codes.empty());
}

// Market 255 has no map, so both calls leave nothing and lookups there fail. IsSubscribed answers
// for a single bit, so queries with 0x6 or 0 return false even though Subcribe with 0x6 filled
// bits 0x2 and 0x4.
TEST(OZMSubcriberTest, MarketWithoutMapAndBadBitsAreIgnored) {
  OZMSubcriber table;
  table.Subcribe(255, 0x2, "600000");
  table.UnSubcribe(255, 0, "");
  EXPECT_EQ(table.EntryCount(255), 0u);
  EXPECT_FALSE(table.IsSubscribed(255, 0x2, "600000"));
  table.Subcribe(101, 0x6, "600000");
  EXPECT_FALSE(table.IsSubscribed(101, 0x6, "600000"));
  EXPECT_FALSE(table.IsSubscribed(101, 0, "600000"));
  EXPECT_TRUE(table.IsSubscribed(101, 0x4, "600000"));
}

}  // namespace
}  // namespace ozm::modules
