/*
 * Defines the lookup tables declared in tevn_tables.h, each as a function that returns a reference
 * to a map or set allocated on its first call. The tables chain together. A subscription type maps
 * to a wire type. That wire type's decimal text is a push tag with a name, and the wire type has a
 * permission index. Query types likewise carry a name and a permission index.
 */
#include "internet/core/tevn_tables.h"

namespace ozm {
namespace tevn {

// Each table is built at its first use and never destroyed: the client's
// threads may read it while the process exits.

const std::unordered_map<uint32_t, uint32_t>& SubscribeTypeToWireType() {
  // The reference is bound under C++11's thread-safe static initialisation, so concurrent first
  // calls build the map once. Keys run from 0 to 20 without gaps, 21 entries in all. For instance,
  // type 2 gives wire type 12, and tag "12" in PushTagNames names MD3MinKline.
  static const std::unordered_map<uint32_t, uint32_t>& table =
      *new std::unordered_map<uint32_t, uint32_t>{
          {0, 0},   {1, 2},   {2, 12},  {3, 3},   {4, 13},  {5, 4},   {6, 5},
          {7, 6},   {8, 7},   {9, 8},   {10, 14}, {11, 15}, {12, 16}, {13, 17},
          {14, 21}, {15, 24}, {16, 26}, {17, 31}, {18, 32}, {19, 33}, {20, 23},
      };
  return table;
}
// The numeric keys are the wire types of SubscribeTypeToWireType other than 0, plus 109; the
// notice tags map to themselves.
const std::unordered_map<std::string, std::string>& PushTagNames() {
  static const std::unordered_map<std::string, std::string>& table =
      *new std::unordered_map<std::string, std::string>{
          {"14", "MDSnapshot"},
          {"17", "MDIndexSnapshot"},
          {"15", "MDOptionSnapshot"},
          {"16", "MDHKTSnapshot"},
          {"21", "MDAfterHourFixedPriceSnapshot"},
          {"24", "MDCSIIndexSnapshot"},
          {"26", "MDCnIndexSnapshot"},
          {"31", "MDHKTRealtimeLimit"},
          {"32", "MDHKTProductStatus"},
          {"33", "MDHKTVCM"},
          {"23", "MDFutureSnapshot"},
          {"2", "MD1MinKline"},
          {"12", "MD3MinKline"},
          {"3", "MD5MinKline"},
          {"13", "MD10MinKline"},
          {"4", "MD15MinKline"},
          {"5", "MD30MinKline"},
          {"6", "MD60MinKline"},
          {"7", "MD120MinKline"},
          {"8", "SnapshotDerive"},
          {"109", "CodeTableList"},
          {"OnRspSubscribe", "OnRspSubscribe"},
          {"OnRspUnSubscribe", "OnRspUnSubscribe"},
          {"OnRspSubFactor", "OnRspSubFactor"},
          {"OnRspUnSubFactor", "OnRspUnSubFactor"},
          {"kFactor", "kFactor"},
          {"UsedWeekFlow", "UsedWeekFlow"},
      };
  return table;
}
// Nine markets with gaps in the numbering: a number absent here, such as 1, finds no entry.
const std::unordered_map<uint8_t, std::string>& MarketNames() {
  static const std::unordered_map<uint8_t, std::string>& table =
      *new std::unordered_map<uint8_t, std::string>{
          {0, "kNone"}, {2, "kNEEQ"}, {3, "kSHFE"},  {4, "kCFFEX"},  {5, "kDCE"},
          {6, "kCZCE"}, {7, "kINE"},  {101, "kSSE"}, {102, "kSZSE"},
      };
  return table;
}
// Valid categories are 0 to 9 and 255; anything from 10 to 254 finds no entry.
const std::unordered_map<uint8_t, std::string>& CategoryNames() {
  static const std::unordered_map<uint8_t, std::string>& table =
      *new std::unordered_map<uint8_t, std::string>{
          {0, "kNone"},     {1, "kStock"}, {2, "kFund"},     {3, "kBond"},
          {4, "kOption"},   {5, "kIndex"}, {6, "kHKT"},      {7, "kFutureOption"},
          {8, "kCFETSRMB"}, {9, "kHKEx"},  {255, "kOthers"},
      };
  return table;
}
// The 13 K-line keys of QueryTypeNames, 10000 to 10007 and 10100 to 10104; the snapshot and
// ex-factor types are not here.
const std::set<uint16_t>& KlineQueryTypes() {
  static const std::set<uint16_t>& table = *new std::set<uint16_t>{
      10000, 10001, 10002, 10003, 10004, 10005, 10006, 10007, 10100, 10101, 10102, 10103, 10104};
  return table;
}
// Twenty entries, one for every wire type of SubscribeTypeToWireType except 0, which has none.
// Indexes repeat: 17 and 26 share 4, and 16, 31, 32 and 33 share 6. Continuing the example, wire
// type 12 maps to index 17.
const std::unordered_map<uint32_t, uint32_t>& WireTypeToPermission() {
  static const std::unordered_map<uint32_t, uint32_t>& table =
      *new std::unordered_map<uint32_t, uint32_t>{
          {14, 3},  {15, 7}, {16, 6}, {17, 4},  {21, 13}, {24, 12}, {26, 4},
          {31, 6},  {32, 6}, {33, 6}, {23, 11}, {2, 16},  {12, 17}, {3, 18},
          {13, 19}, {4, 20}, {5, 21}, {6, 22},  {7, 23},  {8, 2},
      };
  return table;
}
// An ordered map, so iteration walks the types in ascending order. Its 19 keys are exactly those
// of QueryTypeToPermission, and 11005 is in neither.
const std::map<uint16_t, std::string>& QueryTypeNames() {
  static const std::map<uint16_t, std::string>& table = *new std::map<uint16_t, std::string>{
      {10000, "1MinKline"},      {10001, "3MinKline"},     {10002, "5MinKline"},
      {10003, "10MinKline"},     {10004, "15MinKline"},    {10005, "30MinKline"},
      {10006, "60MinKline"},     {10007, "120MinKline"},   {10100, "DayKline"},
      {10101, "WeekKline"},      {10102, "MonthKline"},    {10103, "SeasonKline"},
      {10104, "YearKline"},      {11000, "StockSnapshot"}, {11001, "IndexSnapshot"},
      {11002, "OptionSnapshot"}, {11003, "HKTSnapshot"},   {11004, "FutureSnapshot"},
      {11006, "ExFactor"},
  };
  return table;
}
// 10001 (3MinKline) maps to 17, the same index as wire type 12 (MD3MinKline), so pushed and
// queried data of that kind check one index.
const std::unordered_map<uint16_t, uint16_t>& QueryTypeToPermission() {
  static const std::unordered_map<uint16_t, uint16_t>& table =
      *new std::unordered_map<uint16_t, uint16_t>{
          {10000, 16}, {10001, 17}, {10002, 18}, {10003, 19}, {10004, 20}, {10005, 21}, {10006, 22},
          {10007, 23}, {10100, 24}, {10101, 25}, {10102, 26}, {10103, 27}, {10104, 28}, {11000, 3},
          {11001, 4},  {11002, 7},  {11003, 6},  {11004, 11}, {11006, 31},
      };
  return table;
}

namespace {

// Every table is built at load, before any client thread can look one up;
// the function-local statics keep a lookup from another unit's static
// initialisation safe too.
[[maybe_unused]] const bool kTablesBuilt = [] {
  SubscribeTypeToWireType();
  PushTagNames();
  MarketNames();
  CategoryNames();
  KlineQueryTypes();
  WireTypeToPermission();
  QueryTypeNames();
  QueryTypeToPermission();
  return true;
}();

}  // namespace

}  // namespace tevn
}  // namespace ozm
