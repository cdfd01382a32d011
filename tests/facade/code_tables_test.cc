// The translation tables, pair by pair as the interface defines them, and the
// result translation that never turns a lower failure into success.
#include "facade/code_tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace ::orvane::zyl;  // NOLINT(build/namespaces): the tables' names

// One row per key looked up; the loop picks the table and its Translate function by the table
// text, and any name other than "tevn" or "wjp" goes to the replay branch. The last rows of each
// block use absent keys: Get gives 0 there, yet the translated column is -100, so for {"tevn", 5,
// 0, -100} a key the bare table would read as 0 comes back as a failure.
struct ResultCase {
  const char* table;
  int32_t lower;
  int32_t table_value;  // what the table itself gives (0 for a missing key)
  int32_t translated;   // what a caller returns
};

// Every pair of the three result tables, then keys they lack. Expected values
// are the public codes as numbers.
const ResultCase kResultCases[] = {
    {"tevn", 0, 0, 0},         {"tevn", -100, -100, -100},   {"tevn", -99, -99, -99},
    {"tevn", -98, -98, -98},   {"tevn", -97, -83, -83},      {"tevn", -96, -95, -95},
    {"tevn", -95, -76, -76},   {"tevn", -94, -97, -97},      {"tevn", -93, -89, -89},
    {"tevn", -92, -82, -82},   {"tevn", -91, -94, -94},      {"tevn", -90, -88, -88},
    {"tevn", -89, -81, -81},   {"tevn", -88, -80, -80},      {"tevn", -87, -79, -79},
    {"tevn", -86, -100, -100}, {"tevn", -85, -78, -78},      {"tevn", -84, -77, -77},
    {"tevn", -83, -75, -75},   {"tevn", -82, -74, -74},      {"tevn", -81, -73, -73},
    {"tevn", -80, 0, -100},    {"tevn", 5, 0, -100},

    {"wjp", 0, 0, 0},          {"wjp", -100, -100, -100},    {"wjp", -99, -100, -100},
    {"wjp", -98, -99, -99},    {"wjp", -97, -98, -98},       {"wjp", -96, -97, -97},
    {"wjp", -95, -96, -96},    {"wjp", -94, -95, -95},       {"wjp", -93, -94, -94},
    {"wjp", -92, -93, -93},    {"wjp", -91, -92, -92},       {"wjp", -90, -83, -83},
    {"wjp", -89, -77, -77},    {"wjp", -88, -91, -91},       {"wjp", -87, -94, -94},
    {"wjp", -86, -97, -97},    {"wjp", -85, -97, -97},       {"wjp", -84, -97, -97},
    {"wjp", -83, -90, -90},    {"wjp", -82, -89, -89},       {"wjp", -81, -88, -88},
    {"wjp", -80, -87, -87},    {"wjp", -79, 0, -100},        {"wjp", -1, 0, -100},
    {"wjp", 1, 0, -100},

    {"replay", 0, 0, 0},       {"replay", -100, -100, -100}, {"replay", -99, -99, -99},
    {"replay", -98, -98, -98}, {"replay", -97, -83, -83},    {"replay", -96, -96, -96},
    {"replay", -95, -85, -85}, {"replay", -94, -97, -97},    {"replay", -93, -94, -94},
    {"replay", -92, -90, -90}, {"replay", -91, -89, -89},    {"replay", -90, -84, -84},
    {"replay", -89, 0, -100},  {"replay", -101, 0, -100},
};

TEST(CodeTablesTest, ResultTablesHoldEveryPairAndTranslationNeverTurnsFailureIntoSuccess) {
  for (const ResultCase& c : kResultCases) {
    // Names the row in any failure below, e.g. "wjp -85", since an EXPECT failing inside the loop
    // does not say which row it came from.
    SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.lower));
    // Compared as string_view so == tests the text; on the raw const char* it would compare
    // pointers.
    const std::string_view table = c.table;
    if (table == "tevn") {
      EXPECT_EQ(kTevnErrorToZyl.Get(c.lower), c.table_value);
      EXPECT_EQ(TranslateTevnResult(c.lower), c.translated);
    } else if (table == "wjp") {
      EXPECT_EQ(kWjpErrorToZyl.Get(c.lower), c.table_value);
      EXPECT_EQ(TranslateWjpResult(c.lower), c.translated);
    } else {
      EXPECT_EQ(kReplayErrorToZyl.Get(c.lower), c.table_value);
      EXPECT_EQ(TranslateReplayResult(c.lower), c.translated);
    }
  }
  // Together with the rows above, the sizes prove the tables hold nothing unlisted: tevn's rows
  // cover 0 and -100 through -81, 21 keys; wjp's 0 and -100 through -80, 22; replay's 0 and -100
  // through -90, 12.
  EXPECT_EQ(kTevnErrorToZyl.size(), 21u);
  EXPECT_EQ(kWjpErrorToZyl.size(), 22u);
  EXPECT_EQ(kReplayErrorToZyl.size(), 12u);
}

// Ties two tables: wjp_type is looked up in kWjpKlineTypeToZyl to give public_type, and
// public_type in kZylKlineTypeToWjp to give cycle, not wjp_type, so the reverse table does not
// undo the forward one. For {10007, 10001, 14}, 10007 gives 10001 and 10001 gives 14.
struct KlineCase {
  uint32_t wjp_type;     // colocation K-line data type
  uint32_t public_type;  // KlineType
  uint8_t cycle;         // colocation cycle byte of the public type
};

const KlineCase kKlineCases[] = {
    {10000, 10000, 1},  {10007, 10001, 14}, {10001, 10002, 9},  {10008, 10003, 15},
    {10006, 10004, 10}, {10002, 10005, 11}, {10003, 10006, 12}, {10004, 10007, 13},
    {10009, 10008, 2},  {10010, 10009, 3},  {10011, 10010, 4},  {10012, 10011, 5},
    {10013, 10012, 7},
};

TEST(CodeTablesTest, KlineTypesMapBothWaysAndUnknownTypesGiveZero) {
  for (const KlineCase& c : kKlineCases) {
    SCOPED_TRACE(c.public_type);
    EXPECT_EQ(kWjpKlineTypeToZyl.Get(c.wjp_type), c.public_type);
    EXPECT_TRUE(kZylKlineTypeToWjp.Contains(c.public_type));
    EXPECT_EQ(kZylKlineTypeToWjp.Get(c.public_type), c.cycle);
  }
  // Thirteen rows and thirteen entries each way, so each table holds exactly the listed pairs;
  // 10005 lies among the listed colocation keys yet has no row.
  EXPECT_EQ(kWjpKlineTypeToZyl.size(), 13u);
  EXPECT_EQ(kZylKlineTypeToWjp.size(), 13u);
  EXPECT_FALSE(kWjpKlineTypeToZyl.Contains(10005));
  EXPECT_EQ(kWjpKlineTypeToZyl.Get(10005), 0u);
  EXPECT_FALSE(kZylKlineTypeToWjp.Contains(10013));
  EXPECT_EQ(kZylKlineTypeToWjp.Get(10013), 0);
  EXPECT_FALSE(kZylKlineTypeToWjp.Contains(9999));
}

TEST(CodeTablesTest, ReplayAndSubscribeTypesCoverOnlyWhatColocationAccepts) {
  EXPECT_EQ(kZylReplayTypeToWjp.Get(10013), 10201u);
  EXPECT_EQ(kZylReplayTypeToWjp.Get(10014), 10203u);
  EXPECT_EQ(kZylReplayTypeToWjp.Get(10015), 0u);

  // Indexed by subscribe type 0 to 9. Type 0 maps to 0, which Get also gives for a missing key, so
  // the Contains check in the loop is what shows it is a stored entry.
  const uint32_t bits[] = {0x0, 0x2, 0x800, 0x4, 0x1000, 0x8, 0x10, 0x20, 0x40, 0x80};
  for (uint32_t type = 0; type < 10; ++type) {
    SCOPED_TRACE(type);
    EXPECT_TRUE(kZylSubscribeTypeToWjp.Contains(type));
    EXPECT_EQ(kZylSubscribeTypeToWjp.Get(type), bits[type]);
  }
  // Stock snapshots (10) and everything after are internet-only.
  for (uint32_t type = 10; type <= 21; ++type) EXPECT_FALSE(kZylSubscribeTypeToWjp.Contains(type));
}

TEST(CodeTablesTest, DataTypeNamesAndMarketSuffixes) {
  const char* const kNames[] = {
      "1MinKLine",       "3MinKLine",       "5MinKLine",       "10MinKLine",     "15MinKLine",
      "30MinKLine",      "60MinKLine",      "120MinKLine",     "DayMinKLine",    "WeekMinKLine",
      "MonthMinKLine",   "SeasonMinKLine",  "YearMinKLine",    "SnapshotDerive", "Tick",
      "OrderQueue",      "StockSnapshotL2", "IndexSnapshotL2", "OptionSnapshot", "HKTSnapshot",
      "FutureTickL1",    "FutureTickL2",    "CodeTable",       "StockInfo",      "ExFactorTable",
      "StockSnapshotL1", "IndexSnapshotL1"};
  // Keys are decimal strings, so code 1 reads kNames[0]; the lookup is by exact text, which is why
  // "01" below finds nothing although "1" does.
  for (int code = 1; code <= 27; ++code) {
    EXPECT_EQ(kWjpDataTypeNames.Get(std::to_string(code)), kNames[code - 1]) << code;
  }
  EXPECT_EQ(kWjpDataTypeNames.Get("40"), "ThirdInfo");
  // 28 and 39 lie just before "40"; only these two of the keys in between are checked.
  EXPECT_EQ(kWjpDataTypeNames.Get("28"), "");
  EXPECT_EQ(kWjpDataTypeNames.Get("39"), "");
  EXPECT_EQ(kWjpDataTypeNames.Get(""), "");
  EXPECT_EQ(kWjpDataTypeNames.Get("01"), "");

  // Suffix lookups match case exactly: "sh" gives 101 but "SH" gives 0, the same 0 as an unknown
  // or empty suffix.
  const std::pair<const char*, uint8_t> kSuffixes[] = {
      {"sz", 102}, {"sh", 101}, {"cffex", 4}, {"neeq", 2}, {"czce", 6}, {"ine", 7},
      {"shfe", 3}, {"dce", 5},  {"SH", 0},    {"hk", 0},   {"", 0}};
  for (const auto& [suffix, market] : kSuffixes) {
    EXPECT_EQ(kMarketSuffixToZyl.Get(suffix), market) << suffix;
  }
}

}  // namespace
