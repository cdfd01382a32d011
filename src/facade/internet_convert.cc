/*
 * Converts between the facade's public records and the internet client's records. Request builders
 * fill the client's request types from public requests, and response converters fill
 * caller-supplied public arrays from the client's arrays, either member by member or by
 * whole-record copies where the sizes are asserted equal. K-line periods are mapped through one
 * table in both directions. The logon response is rendered as a JSON document and wrapped in a
 * logon block from ZylUtils.
 */
#include "facade/internet_convert.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>
#include <new>
#include <string>

#include "facade/field_copy.h"
#include "facade/memory_pool.h"
#include "facade/pooled_block.h"
#include "facade/zyl_utils.h"

namespace orvane::zyl {
namespace {

namespace tevn = ::ozm::tevn;

// Allocation site handed to NewLogonBlock when the logon block is built.
constexpr AllocSite kLogonSite{"InternetPushSpi", "OnLogon", 345301, "InternetPushSpi OnLogon"};

// Public K-line type and the internet number of the same period.
struct KlinePair {
  uint32_t zyl;
  uint32_t tevn;
};
// Each public K-line type with its internet number. KlineTypeConvert searches this table in either
// direction, and CheckQueryType accepts only the public side.
constexpr KlinePair kKlinePairs[] = {
    {MD1MinKline, 10000},  {MD3MinKline, 10001},  {MD5MinKline, 10002},  {MD10MinKline, 10003},
    {MD15MinKline, 10004}, {MD30MinKline, 10005}, {MD60MinKline, 10006}, {MD120MinKline, 10007},
    {MDDayKline, 10100},   {MDWeekKline, 10101},  {MDMonthKline, 10102}, {MDSeasonKline, 10103},
    {MDYearKline, 10104},
};
// Keeps the entry count fixed at thirteen, so adding or dropping a pair without updating this
// check fails to compile.
static_assert(sizeof(kKlinePairs) / sizeof(kKlinePairs[0]) == 13);

// The highest subscription data type internet mode takes (kFutureSnapshot).
constexpr uint32_t kLastInternetSubscribeType = 20;

// The widths are checked at compile time, and all N bytes are copied, including any bytes after a
// terminator.
template <size_t N, size_t M>
void CopyField(char (&dst)[N], const char (&src)[M]) {
  static_assert(N == M, "text fields of the two sides differ in width");
  std::memcpy(dst, src, N);
}

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// The explicit length means the text need not be terminated; it is narrowed to rapidjson's
// SizeType.
void WriteText(JsonWriter& writer, const char* text, size_t length) {
  writer.String(text, static_cast<rapidjson::SizeType>(length));
}

// strnlen is bounded by N, so a field that fills its array without a terminator is written as
// exactly N characters.
template <size_t N>
void WriteField(JsonWriter& writer, const char (&text)[N]) {
  WriteText(writer, text, strnlen(text, N));
}

}  // namespace

bool InternetConvert::CheckQueryType(uint32_t type) {
  for (const KlinePair& pair : kKlinePairs) {
    if (pair.zyl == type) return true;
  }
  return false;
}

// Any type from 0 to 20 is accepted; for example, 20 passes and 21 is rejected.
bool InternetConvert::CheckSubScribeType(uint32_t type) {
  return type <= kLastInternetSubscribeType;
}

// to_public selects which column is matched. For example, (MD5MinKline, false) gives 10002 and
// (10002, true) gives MD5MinKline. A value absent from the table gives 0.
uint32_t InternetConvert::KlineTypeConvert(uint32_t type, bool to_public) {
  for (const KlinePair& pair : kKlinePairs) {
    if (to_public && pair.tevn == type) return pair.zyl;
    if (!to_public && pair.zyl == type) return pair.tevn;
  }
  return 0;
}

tevn::ReqSnapshot InternetConvert::SnapshotRequestConvert(const ReqDefault& req) {
  tevn::ReqSnapshot out{};
  CopyField(out.security_code, req.security_code);
  out.market_type = req.market;
  out.date = req.date;
  out.begin_time = req.begin_time;
  out.end_time = req.end_time;
  return out;
}

tevn::ReqFactor InternetConvert::FactorRequestConvert(const ReqFactor& req) {
  tevn::ReqFactor out{};
  CopyField(out.factor_type, req.factor_type);
  CopyField(out.factor_sub_type, req.factor_sub_type);
  CopyField(out.factor_name, req.factor_name);
  out.begin_date = req.begin_date;
  out.end_date = req.end_date;
  out.begin_time = req.begin_time;
  out.end_time = req.end_time;
  return out;
}

// At least one element is allocated, so n of 0 still yields a non-null array. Null is returned
// only when memory cannot be had, and `items` is read only for indices below n.
std::unique_ptr<tevn::SubCodeTableItem[]> InternetConvert::CodetableRequestConvert(
    const SubCodeTableItem* items, uint32_t n) {
  std::unique_ptr<tevn::SubCodeTableItem[]> out(new (std::nothrow)
                                                    tevn::SubCodeTableItem[n == 0 ? 1 : n]());
  if (out == nullptr) return nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    out[i].market = items[i].market;
    CopyField(out[i].security_code, items[i].security_code);
  }
  return out;
}

tevn::ReqKline InternetConvert::KlineRequestConvert(const ReqKline& req) {
  tevn::ReqKline out{};
  CopyField(out.security_code, req.security_code);
  out.market_type = req.market;
  out.cq_flag = req.cq_flag;
  out.auto_complete = req.auto_complete;
  // A cyc_type missing from the table sends period_type 0.
  out.period_type = static_cast<uint16_t>(KlineTypeConvert(req.cyc_type, false));
  out.begin_date = req.begin_date;
  out.end_date = req.end_date;
  out.begin_time = req.begin_time;
  out.end_time = req.end_time;
  return out;
}

// Only the listed members are assigned; any other member of each output record keeps what `out`
// held. The function always reports true.
bool InternetConvert::KlineConvert(const tevn::KLine* in, MDKLine* out, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    const tevn::KLine& src = in[i];
    MDKLine& dst = out[i];
    dst.market_type = src.market_type;
    CopyField(dst.security_code, src.security_code);
    dst.orig_time = src.orig_time;
    dst.kline_time = src.kline_time;
    dst.open_price = src.open_price;
    dst.high_price = src.high_price;
    dst.low_price = src.low_price;
    dst.close_price = src.close_price;
    dst.volume_trade = src.volume_trade;
    dst.value_trade = src.value_trade;
  }
  return true;
}

// The records have equal size, so each is copied whole. Then, in each of the four level arrays,
// the bytes after the first kLevels (5 × 8 = 40 bytes) are cleared.
bool InternetConvert::SnapshotConvert(const tevn::MDSnapshot* in, MDSnapshotL1* out, uint32_t n) {
  static_assert(sizeof(tevn::MDSnapshot) == sizeof(MDSnapshotL1));
  constexpr size_t kLevels = 5 * sizeof(int64_t);
  for (uint32_t i = 0; i < n; ++i) {
    MDSnapshotL1& dst = out[i];
    const tevn::MDSnapshot& src = in[i];
    std::memcpy(&dst, &src, sizeof(dst));
    // Only five levels reach the application; the rest of each array is 0.
    std::memset(reinterpret_cast<char*>(&dst) + offsetof(MDSnapshotL1, bid_price) + kLevels, 0,
                sizeof(dst.bid_price) - kLevels);
    std::memset(reinterpret_cast<char*>(&dst) + offsetof(MDSnapshotL1, bid_volume) + kLevels, 0,
                sizeof(dst.bid_volume) - kLevels);
    std::memset(reinterpret_cast<char*>(&dst) + offsetof(MDSnapshotL1, offer_price) + kLevels, 0,
                sizeof(dst.offer_price) - kLevels);
    std::memset(reinterpret_cast<char*>(&dst) + offsetof(MDSnapshotL1, offer_volume) + kLevels, 0,
                sizeof(dst.offer_volume) - kLevels);
  }
  return true;
}

bool InternetConvert::SnapshotConvert(const tevn::MDIndexSnapshot* in, MDIndexSnapshot* out,
                                      uint32_t n) {
  static_assert(sizeof(tevn::MDIndexSnapshot) == sizeof(MDIndexSnapshot));
  // Skipping the copy when n is 0 lets both pointers be null for an empty batch; otherwise the
  // layouts are taken to match byte for byte, and only the sizes are asserted.
  if (n != 0) std::memcpy(out, in, sizeof(MDIndexSnapshot) * n);
  return true;
}

bool InternetConvert::SnapshotConvert(const tevn::MDOptionSnapshot* in, MDOptionSnapshot* out,
                                      uint32_t n) {
  static_assert(sizeof(tevn::MDOptionSnapshot) == sizeof(MDOptionSnapshot));
  if (n != 0) std::memcpy(out, in, sizeof(MDOptionSnapshot) * n);
  return true;
}

bool InternetConvert::SnapshotConvert(const tevn::MDHKTSnapshot* in, MDHKTSnapshot* out,
                                      uint32_t n) {
  static_assert(sizeof(tevn::MDHKTSnapshot) == sizeof(MDHKTSnapshot));
  if (n != 0) std::memcpy(out, in, sizeof(MDHKTSnapshot) * n);
  return true;
}

// Scalars are assigned member by member, while arrays are copied with ZYL_COPY_ARRAY at each
// record's own offset, which checks that their sizes match.
bool InternetConvert::SnapshotConvert(const tevn::MDFutureSnapshot* in, MDFutureSnapshot* out,
                                      uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    const tevn::MDFutureSnapshot& src = in[i];
    MDFutureSnapshot& dst = out[i];
    dst.market_type = src.market_type;
    CopyField(dst.security_code, src.security_code);
    dst.orig_time = src.orig_time;
    dst.action_day = src.action_day;
    dst.last_price = src.last_price;
    dst.pre_settle_price = src.pre_settle_price;
    dst.pre_close_price = src.pre_close_price;
    dst.pre_open_interest = src.pre_open_interest;
    dst.open_price = src.open_price;
    dst.high_price = src.high_price;
    dst.low_price = src.low_price;
    dst.total_volume_trade = src.total_volume_trade;
    dst.total_value_trade = src.total_value_trade;
    dst.open_interest = src.open_interest;
    dst.close_price = src.close_price;
    dst.settle_price = src.settle_price;
    dst.high_limited = src.high_limited;
    dst.low_limited = src.low_limited;
    dst.pre_delta = src.pre_delta;
    dst.curr_delta = src.curr_delta;
    ZYL_COPY_ARRAY(dst, src, bid_price);
    ZYL_COPY_ARRAY(dst, src, bid_volume);
    ZYL_COPY_ARRAY(dst, src, offer_price);
    ZYL_COPY_ARRAY(dst, src, offer_volume);
    dst.average_price = src.average_price;
    dst.trading_day = src.trading_day;
    ZYL_COPY_ARRAY(dst, src, exchange_inst_id);
    // variety_category and the seven volume fields have no internet source.
  }
  return true;
}

// Each factor's text goes into its own pool block of length + 1 bytes; the sum is formed in 64
// bits so that a length of 4294967295 asks for 4294967296 bytes rather than 0. If allocation fails
// at entry i, the blocks of entries 0 to i-1 are freed and reset, and false is returned with entry
// i untouched.
bool InternetConvert::FactorConvert(const tevn::Factor* in, Factor* out, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t length = in[i].length;
    const char* text = in[i].data;
    auto* block = static_cast<char*>(MemoryPool::NewMemory(uint64_t{length} + 1));
    if (block == nullptr) {
      for (uint32_t j = 0; j < i; ++j) {
        MemoryPool::DeleteMemory(out[j].json_data);
        out[j].json_data = nullptr;
        out[j].data_size = 0;
      }
      return false;
    }
    // The text is copied only when it has a length and a source; data_size records the length
    // without the extra byte.
    if (length != 0 && text != nullptr) std::memcpy(block, text, length);
    out[i].data_size = length;
    out[i].json_data = block;
  }
  return true;
}

bool InternetConvert::ExFactorConvert(const tevn::MDExFactorTable* in, MDExFactorTable* out,
                                      uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    const tevn::MDExFactorTable& src = in[i];
    MDExFactorTable& dst = out[i];
    CopyField(dst.inner_code, src.inner_code);
    CopyField(dst.security_code, src.security_code);
    dst.ex_date = src.ex_date;
    // The two factors are read by memcpy from their byte offsets, as field_copy.h prescribes for
    // x87 values in packed records, then narrowed to double.
    long double ex_factor;
    long double cum_factor;
    std::memcpy(&ex_factor,
                reinterpret_cast<const char*>(&src) + offsetof(tevn::MDExFactorTable, ex_factor),
                sizeof(ex_factor));
    std::memcpy(&cum_factor,
                reinterpret_cast<const char*>(&src) + offsetof(tevn::MDExFactorTable, cum_factor),
                sizeof(cum_factor));
    dst.ex_factor = static_cast<double>(ex_factor);
    dst.cum_factor = static_cast<double>(cum_factor);
  }
  return true;
}

// Writes one JSON object. function_id_permission is joined with '|', so {"a","b"} gives "a|b" and
// an empty list gives "". factor_permission nests objects as type, then sub-type, then an array of
// names.
std::string InternetConvert::LogonDocument(const tevn::LogonResponse& in) {
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  writer.StartObject();
  writer.Key("id");
  writer.Uint64(in.id);
  writer.Key("subscribe_limit_num");
  writer.Uint(in.subscribe_limit_num);
  writer.Key("push_bandwidth");
  writer.Uint64(in.push_bandwidth);
  writer.Key("query_bandwidth");
  writer.Uint64(in.query_bandwidth);
  writer.Key("total_week_flow");
  writer.Uint64(in.total_week_flow);
  writer.Key("used_week_flow");
  writer.Double(in.used_week_flow);
  writer.Key("token");
  WriteField(writer, in.token);
  writer.Key("permission_code");
  WriteField(writer, in.permission_code);
  std::string functions;
  bool first = true;
  for (const std::string& id : in.function_id_permission) {
    if (!first) functions += '|';
    functions += id;
    first = false;
  }
  writer.Key("function_id_permission");
  WriteText(writer, functions.data(), functions.size());
  writer.Key("factor_permission");
  writer.StartObject();
  for (const auto& [type, sub_types] : in.factor_permission) {
    WriteText(writer, type.data(), type.size());
    writer.StartObject();
    for (const auto& [sub_type, names] : sub_types) {
      WriteText(writer, sub_type.data(), sub_type.size());
      writer.StartArray();
      for (const std::string& name : names) WriteText(writer, name.data(), name.size());
      writer.EndArray();
    }
    writer.EndObject();
  }
  writer.EndObject();
  writer.EndObject();
  // The size is passed explicitly, so the returned string holds exactly what the buffer holds.
  return std::string(buffer.GetString(), buffer.GetSize());
}

// The result of NewLogonBlock is stored in `out` as returned, and the function reports true
// regardless.
bool InternetConvert::LogonConvert(const tevn::LogonResponse& in, LogonResponse*& out) {
  out = ZylUtils::NewLogonBlock(kInternetMode, LogonDocument(in), kLogonSite);
  return true;
}

}  // namespace orvane::zyl
