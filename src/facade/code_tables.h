// The facade's translation tables between the public number sets of
// hrv_types.h and those of the lower clients: three result-code tables
// (internet client, colocation client, colocation replay) and the colocation
// tables of K-line types, replay and subscription data types, data-type names
// and market suffixes.
//
// Each table is a compile-time constant array of pairs, so it exists before any
// code of the library or the application runs and is never written: lookups
// from any thread need no lock, and a key the table does not hold yields the
// value type's zero (the empty text for names) without being added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orvane/zyl/hrv_types.h"

namespace orvane::zyl {

template <typename Key, typename Value>
struct TableEntry {
  Key key;
  Value value;
};

// Read-only key -> value table over a constant array of pairs. The tables hold
// at most a few dozen pairs, so a linear search is as quick as hashing and
// keeps the table a literal constant.
//
// Threads: every member is const and may run on any thread at any time.
template <typename Key, typename Value, size_t N>
class ConstTable {
 public:
  constexpr explicit ConstTable(const TableEntry<Key, Value> (&entries)[N]) : entries_(entries) {}

  // The value stored under `key`, or Value{} (0, or the empty text) when the
  // table does not hold it.
  constexpr Value Get(Key key) const {
    for (size_t i = 0; i < N; ++i) {
      if (entries_[i].key == key) return entries_[i].value;
    }
    return Value{};
  }

  constexpr bool Contains(Key key) const {
    for (size_t i = 0; i < N; ++i) {
      if (entries_[i].key == key) return true;
    }
    return false;
  }

  constexpr size_t size() const { return N; }
  constexpr const TableEntry<Key, Value>& entry(size_t i) const { return entries_[i]; }

  // A key given twice would make the second pair unreachable; checked at
  // compile time below for every table.
  constexpr bool HasUniqueKeys() const {
    for (size_t i = 0; i < N; ++i) {
      for (size_t j = i + 1; j < N; ++j) {
        if (entries_[i].key == entries_[j].key) return false;
      }
    }
    return true;
  }

 private:
  const TableEntry<Key, Value> (&entries_)[N];
};

namespace code_tables_internal {

// Internet client result -> public result (tevn_error_to_zyl). The internet
// client's own names are in the comments.
inline constexpr TableEntry<int32_t, int32_t> kTevnErrorPairs[] = {
    {0, kSuccess},
    {-100, kFailure},                    // Failure
    {-99, kUnInited},                    // UnInited
    {-98, kNullSpi},                     // NullSpi
    {-97, kTimeout},                     // TimeoutExit
    {-96, kPermissionError},             // PermissionLost
    {-95, kDataEmpty},                   // DataEmpty
    {-94, kParamIllegal},                // ParameterError
    {-93, kVudError},                    // VudServerError
    {-92, kFlowOverLimit},               // FlowOverLimit
    {-91, kLogonFailed},                 // NoLogon
    {-90, kNonQueryTimePeriod},          // NonWorkTime
    {-89, kCodeTableCacheNotAvailable},  // CodeTableCacheNotAvailable
    {-88, kOverMaxSubLimit},             // OverMaxSubLimit
    {-87, kLostConnection},              // LostConnection
    {-86, kFailure},                     // SingleMode
    {-85, kOverMaxQueryLimit},           // OverMaxQueryLimit
    {-84, kFunctionIdNull},              // FunctionIdNull
    {-83, kUserNotExist},                // UserNotExist
    {-82, kVerifyFailure},               // VerifyFailure
    {-81, kApiInterfaceUsing},           // ApiInterfaceUsing
};

// Colocation client result -> public result (wjp_error_to_zyl).
inline constexpr TableEntry<int32_t, int32_t> kWjpErrorPairs[] = {
    {0, kSuccess},
    {-100, kFailure},
    {-99, kFailure},
    {-98, kUnInited},
    {-97, kNullSpi},
    {-96, kParamIllegal},
    {-95, kNetError},
    {-94, kPermissionError},
    {-93, kLogonFailed},
    {-92, kAllocateMemoryFailed},
    {-91, kChannelError},
    {-90, kTimeout},
    {-89, kFunctionIdNull},
    {-88, kOverLoad},
    {-87, kLogonFailed},
    {-86, kParamIllegal},
    {-85, kParamIllegal},
    {-84, kParamIllegal},
    {-83, kLogoned},
    {-82, kVudError},
    {-81, kNonQueryTimePeriod},
    {-80, kDbAndCodeTableNoCode},
};

// Colocation replay result -> public result (replay_error_to_zyl).
inline constexpr TableEntry<int32_t, int32_t> kReplayErrorPairs[] = {
    {0, kSuccess},       {-100, kFailure}, {-99, kUnInited},   {-98, kNullSpi},
    {-97, kTimeout},     {-96, kNetError}, {-95, kThreadBusy}, {-94, kParamIllegal},
    {-93, kLogonFailed}, {-92, kLogoned},  {-91, kVudError},   {-90, kParseDataError},
};

// Colocation K-line data type -> public KlineType (wjp_kline_type_to_zyl).
// The colocation data type 10005 has no public counterpart.
inline constexpr TableEntry<uint32_t, uint32_t> kWjpKlineTypePairs[] = {
    {10000, MD1MinKline},  {10007, MD3MinKline},  {10001, MD5MinKline},  {10008, MD10MinKline},
    {10006, MD15MinKline}, {10002, MD30MinKline}, {10003, MD60MinKline}, {10004, MD120MinKline},
    {10009, MDDayKline},   {10010, MDWeekKline},  {10011, MDMonthKline}, {10012, MDSeasonKline},
    {10013, MDYearKline},
};

// Public KlineType -> colocation cycle byte (zyl_kline_type_to_wjp). Its keys
// are the K-line types colocation mode accepts.
inline constexpr TableEntry<uint32_t, uint8_t> kZylKlineTypePairs[] = {
    {MD1MinKline, 1},   {MD3MinKline, 14},  {MD5MinKline, 9},   {MD10MinKline, 15},
    {MD15MinKline, 10}, {MD30MinKline, 11}, {MD60MinKline, 12}, {MD120MinKline, 13},
    {MDDayKline, 2},    {MDWeekKline, 3},   {MDMonthKline, 4},  {MDSeasonKline, 5},
    {MDYearKline, 7},
};

// Public ReplayDataType -> colocation replay data type (zyl_replay_type_to_wjp).
inline constexpr TableEntry<uint32_t, uint32_t> kZylReplayTypePairs[] = {
    {kReplayTickExecution, 10201},
    {kReplaySnapshot, 10203},
};

// Public SubscribeDataType -> colocation data-type bit
// (zyl_subscribe_type_to_wjp). Its keys are the data types colocation mode
// accepts; 0 asks for every data type.
inline constexpr TableEntry<uint32_t, uint32_t> kZylSubscribeTypePairs[] = {
    {kAll, 0},
    {k1MinKline, 0x2},
    {k3MinKline, 0x800},
    {k5MinKline, 0x4},
    {k10MinKline, 0x1000},
    {k15MinKline, 0x8},
    {k30MinKline, 0x10},
    {k60MinKline, 0x20},
    {k120MinKline, 0x40},
    {kSnapshotDerive, 0x80},
};

// Colocation data-type code (as text) -> data-type name (wjp_data_type_names),
// the names of the logon summary document. There are no codes 28 to 39.
inline constexpr TableEntry<std::string_view, std::string_view> kWjpDataTypeNamePairs[] = {
    {"1", "1MinKLine"},       {"2", "3MinKLine"},        {"3", "5MinKLine"},
    {"4", "10MinKLine"},      {"5", "15MinKLine"},       {"6", "30MinKLine"},
    {"7", "60MinKLine"},      {"8", "120MinKLine"},      {"9", "DayMinKLine"},
    {"10", "WeekMinKLine"},   {"11", "MonthMinKLine"},   {"12", "SeasonMinKLine"},
    {"13", "YearMinKLine"},   {"14", "SnapshotDerive"},  {"15", "Tick"},
    {"16", "OrderQueue"},     {"17", "StockSnapshotL2"}, {"18", "IndexSnapshotL2"},
    {"19", "OptionSnapshot"}, {"20", "HKTSnapshot"},     {"21", "FutureTickL1"},
    {"22", "FutureTickL2"},   {"23", "CodeTable"},       {"24", "StockInfo"},
    {"25", "ExFactorTable"},  {"26", "StockSnapshotL1"}, {"27", "IndexSnapshotL1"},
    {"40", "ThirdInfo"},
};

// Lower-case security-code suffix -> public MarketType (market_suffix_to_zyl).
inline constexpr TableEntry<std::string_view, uint8_t> kMarketSuffixPairs[] = {
    {"sz", kSZSE},   {"sh", kSSE},  {"cffex", kCFFEX}, {"neeq", kNEEQ},
    {"czce", kCZCE}, {"ine", kINE}, {"shfe", kSHFE},   {"dce", kDCE},
};

}  // namespace code_tables_internal

inline constexpr ConstTable kTevnErrorToZyl(code_tables_internal::kTevnErrorPairs);
inline constexpr ConstTable kWjpErrorToZyl(code_tables_internal::kWjpErrorPairs);
inline constexpr ConstTable kReplayErrorToZyl(code_tables_internal::kReplayErrorPairs);
inline constexpr ConstTable kWjpKlineTypeToZyl(code_tables_internal::kWjpKlineTypePairs);
inline constexpr ConstTable kZylKlineTypeToWjp(code_tables_internal::kZylKlineTypePairs);
inline constexpr ConstTable kZylReplayTypeToWjp(code_tables_internal::kZylReplayTypePairs);
inline constexpr ConstTable kZylSubscribeTypeToWjp(code_tables_internal::kZylSubscribeTypePairs);
inline constexpr ConstTable kWjpDataTypeNames(code_tables_internal::kWjpDataTypeNamePairs);
inline constexpr ConstTable kMarketSuffixToZyl(code_tables_internal::kMarketSuffixPairs);

static_assert(kTevnErrorToZyl.size() == 21 && kTevnErrorToZyl.HasUniqueKeys());
static_assert(kWjpErrorToZyl.size() == 22 && kWjpErrorToZyl.HasUniqueKeys());
static_assert(kReplayErrorToZyl.size() == 12 && kReplayErrorToZyl.HasUniqueKeys());
static_assert(kWjpKlineTypeToZyl.size() == 13 && kWjpKlineTypeToZyl.HasUniqueKeys());
static_assert(kZylKlineTypeToWjp.size() == 13 && kZylKlineTypeToWjp.HasUniqueKeys());
static_assert(kZylReplayTypeToWjp.size() == 2 && kZylReplayTypeToWjp.HasUniqueKeys());
static_assert(kZylSubscribeTypeToWjp.size() == 10 && kZylSubscribeTypeToWjp.HasUniqueKeys());
static_assert(kWjpDataTypeNames.size() == 28 && kWjpDataTypeNames.HasUniqueKeys());
static_assert(kMarketSuffixToZyl.size() == 8 && kMarketSuffixToZyl.HasUniqueKeys());

// Result translation as every caller applies it. A table lookup alone turns a
// non-zero lower result that the table lacks into 0, which would report a
// failure as success; these give kFailure for it instead.
constexpr int32_t TranslateResult(int32_t lower, int32_t looked_up) {
  return lower != 0 && looked_up == kSuccess ? static_cast<int32_t>(kFailure) : looked_up;
}
constexpr int32_t TranslateTevnResult(int32_t lower) {
  return TranslateResult(lower, kTevnErrorToZyl.Get(lower));
}
constexpr int32_t TranslateWjpResult(int32_t lower) {
  return TranslateResult(lower, kWjpErrorToZyl.Get(lower));
}
constexpr int32_t TranslateReplayResult(int32_t lower) {
  return TranslateResult(lower, kReplayErrorToZyl.Get(lower));
}

}  // namespace orvane::zyl
