/*
 * Converts the query namespace's records and requests to and from the client's public ones, and
 * turns market codes, subscription flags, channel bits and permission text into names and sets.
 * Each CopyData overload runs CopyRecords, which calls the CopyRecord overload for the element
 * type once per index. CopyRecord assigns scalars, copies text through CopyText and copies fixed
 * arrays as raw bytes through CopyBytesAt. The ConvertReq overloads build a module request from a
 * client request plus the task id. The other helpers keep no state: ConvertChannelMode builds on
 * GetModeNameListFromChannelMode, and SplitFactorPermission builds on SplitKeepingEmpty.
 */
#include "coloc/core/utils.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "common/local_time.h"
#include "common/text_field.h"

namespace ozm::wjp {

namespace {

namespace query = ::ozm::modules::query;

using ::ozm::common::CopyText;

// Copies a member as bytes at its offset. Used for arrays, where a reference or
// pointer to the packed member would claim an alignment the field lacks, and
// for the x87 values, whose 16-byte slots an FPU load and store could alter
// (unused bytes, signalling NaNs).
template <typename Record>
void CopyBytesAt(const Record& src, Record& dst, size_t offset, size_t size) {
  // One Record is deduced from both arguments, so a call compiles only when source and destination
  // are the same type, and one offset is right for both sides.
  std::memcpy(reinterpret_cast<char*>(&dst) + offset, reinterpret_cast<const char*>(&src) + offset,
              size);
}

// Fields are assigned one by one; a member added to the record is not carried over until a line
// for it is added here.
void CopyRecord(const query::MDTickOrder& s, MDTickOrder& d) {
  CopyText(d.security_code, s.security_code);
  d.market_type = s.market_type;
  d.appl_seq_num = s.appl_seq_num;
  d.channel_no = s.channel_no;
  d.order_time = s.order_time;
  d.order_price = s.order_price;
  d.order_volume = s.order_volume;
  d.side = s.side;
  d.order_type = s.order_type;
  CopyText(d.md_stream_id, s.md_stream_id);
  CopyText(d.product_status, s.product_status);
  d.orig_order_no = s.orig_order_no;
  d.biz_index = s.biz_index;
}

void CopyRecord(const query::MDQueryKline& s, MDQueryKline& d) {
  CopyText(d.security_code, s.security_code);
  d.market_type = s.market_type;
  d.kline_time = s.kline_time;
  d.open_price = s.open_price;
  d.high_price = s.high_price;
  d.low_price = s.low_price;
  d.close_price = s.close_price;
  CopyText(d.total_volume_trade, s.total_volume_trade);
  CopyText(d.total_value_trade, s.total_value_trade);
}

void CopyRecord(const query::MDQuerySnapshot& s, MDQuerySnapshot& d) {
  CopyText(d.security_code, s.security_code);
  d.market_type = s.market_type;
  d.orig_time = s.orig_time;
  CopyText(d.trading_phase_code, s.trading_phase_code);
  d.pre_close_price = s.pre_close_price;
  d.open_price = s.open_price;
  d.high_price = s.high_price;
  d.low_price = s.low_price;
  d.last_price = s.last_price;
  d.close_price = s.close_price;
  // The four book arrays are copied whole, every level included, whatever the snapshot holds.
  CopyBytesAt(s, d, offsetof(MDQuerySnapshot, bid_price), sizeof(s.bid_price));
  CopyBytesAt(s, d, offsetof(MDQuerySnapshot, bid_volume), sizeof(s.bid_volume));
  CopyBytesAt(s, d, offsetof(MDQuerySnapshot, offer_price), sizeof(s.offer_price));
  CopyBytesAt(s, d, offsetof(MDQuerySnapshot, offer_volume), sizeof(s.offer_volume));
  d.num_trades = s.num_trades;
  d.total_volume_trade = s.total_volume_trade;
  d.total_value_trade = s.total_value_trade;
  d.total_bid_volume = s.total_bid_volume;
  d.total_offer_volume = s.total_offer_volume;
  d.weighted_avg_bid_price = s.weighted_avg_bid_price;
  d.weighted_avg_offer_price = s.weighted_avg_offer_price;
  d.IOPV = s.IOPV;
  d.yield_to_maturity = s.yield_to_maturity;
  d.high_limited = s.high_limited;
  d.low_limited = s.low_limited;
  d.price_earning_ratio1 = s.price_earning_ratio1;
  d.price_earning_ratio2 = s.price_earning_ratio2;
  d.change1 = s.change1;
  d.change2 = s.change2;
}

void CopyRecord(const query::MDQueryIndexSnapshot& s, MDQueryIndexSnapshot& d) {
  CopyText(d.security_code, s.security_code);
  d.market_type = s.market_type;
  d.orig_time = s.orig_time;
  CopyText(d.trading_phase_code, s.trading_phase_code);
  d.pre_close_index = s.pre_close_index;
  d.open_index = s.open_index;
  d.high_index = s.high_index;
  d.low_index = s.low_index;
  d.last_index = s.last_index;
  d.close_index = s.close_index;
  d.total_volume_trade = s.total_volume_trade;
  d.total_value_trade = s.total_value_trade;
}

void CopyRecord(const query::MDQueryHKTSnapshot& s, MDQueryHKTSnapshot& d) {
  CopyText(d.security_code, s.security_code);
  d.market_type = s.market_type;
  d.orig_time = s.orig_time;
  CopyText(d.trading_phase_code, s.trading_phase_code);
  d.pre_close_price = s.pre_close_price;
  d.high_price = s.high_price;
  d.low_price = s.low_price;
  d.last_price = s.last_price;
  d.nominal_price = s.nominal_price;
  // As for the stock snapshot, the four book arrays go through CopyBytesAt rather than through
  // assignment.
  CopyBytesAt(s, d, offsetof(MDQueryHKTSnapshot, bid_price), sizeof(s.bid_price));
  CopyBytesAt(s, d, offsetof(MDQueryHKTSnapshot, bid_volume), sizeof(s.bid_volume));
  CopyBytesAt(s, d, offsetof(MDQueryHKTSnapshot, offer_price), sizeof(s.offer_price));
  CopyBytesAt(s, d, offsetof(MDQueryHKTSnapshot, offer_volume), sizeof(s.offer_volume));
  d.total_volume_trade = s.total_volume_trade;
  d.total_value_trade = s.total_value_trade;
}

void CopyRecord(const query::MDQueryOptionSnapshot& s, MDQueryOptionSnapshot& d) {
  CopyText(d.security_code, s.security_code);
  d.market_type = s.market_type;
  d.orig_time = s.orig_time;
  CopyText(d.trading_phase_code, s.trading_phase_code);
  d.total_long_position = s.total_long_position;
  d.pre_settle_price = s.pre_settle_price;
  d.pre_close_price = s.pre_close_price;
  d.auction_price = s.auction_price;
  d.auction_volume = s.auction_volume;
  d.open_price = s.open_price;
  d.high_price = s.high_price;
  d.low_price = s.low_price;
  d.last_price = s.last_price;
  d.close_price = s.close_price;
  d.high_limited = s.high_limited;
  d.low_limited = s.low_limited;
  CopyBytesAt(s, d, offsetof(MDQueryOptionSnapshot, bid_price), sizeof(s.bid_price));
  CopyBytesAt(s, d, offsetof(MDQueryOptionSnapshot, bid_volume), sizeof(s.bid_volume));
  CopyBytesAt(s, d, offsetof(MDQueryOptionSnapshot, offer_price), sizeof(s.offer_price));
  CopyBytesAt(s, d, offsetof(MDQueryOptionSnapshot, offer_volume), sizeof(s.offer_volume));
  d.settle_price = s.settle_price;
  d.total_volume_trade = s.total_volume_trade;
  d.total_value_trade = s.total_value_trade;
}

void CopyRecord(const query::MDQueryFutureSnapshot& s, MDQueryFutureSnapshot& d) {
  d.market_type = s.market_type;
  CopyText(d.security_code, s.security_code);
  d.orig_time = s.orig_time;
  d.action_day = s.action_day;
  d.last_price = s.last_price;
  d.pre_settle_price = s.pre_settle_price;
  d.pre_close_price = s.pre_close_price;
  d.pre_open_interest = s.pre_open_interest;
  d.open_price = s.open_price;
  d.high_price = s.high_price;
  d.low_price = s.low_price;
  d.total_volume_trade = s.total_volume_trade;
  d.total_value_trade = s.total_value_trade;
  d.open_interest = s.open_interest;
  d.close_price = s.close_price;
  d.settle_price = s.settle_price;
  d.high_limited = s.high_limited;
  d.low_limited = s.low_limited;
  d.pre_delta = s.pre_delta;
  d.curr_delta = s.curr_delta;
  CopyBytesAt(s, d, offsetof(MDQueryFutureSnapshot, bid_price), sizeof(s.bid_price));
  CopyBytesAt(s, d, offsetof(MDQueryFutureSnapshot, bid_volume), sizeof(s.bid_volume));
  CopyBytesAt(s, d, offsetof(MDQueryFutureSnapshot, offer_price), sizeof(s.offer_price));
  CopyBytesAt(s, d, offsetof(MDQueryFutureSnapshot, offer_volume), sizeof(s.offer_volume));
  d.average_price = s.average_price;
  d.trading_day = s.trading_day;
  d.variety_category = s.variety_category;
  d.latest_volume_trade = s.latest_volume_trade;
  d.init_volume_trade = s.init_volume_trade;
  d.change_volume_trade = s.change_volume_trade;
  d.bid_imply_volume = s.bid_imply_volume;
  d.offer_imply_volume = s.offer_imply_volume;
  d.total_bid_volume_trade = s.total_bid_volume_trade;
  d.total_ask_volume_trade = s.total_ask_volume_trade;
}

void CopyRecord(const query::MDTickExecution& s, MDTickExecution& d) {
  d.market_type = s.market_type;
  CopyText(d.security_code, s.security_code);
  d.exec_time = s.exec_time;
  d.channel_no = s.channel_no;
  d.appl_seq_num = s.appl_seq_num;
  d.exec_price = s.exec_price;
  d.exec_volume = s.exec_volume;
  d.value_trade = s.value_trade;
  d.bid_appl_seq_num = s.bid_appl_seq_num;
  d.offer_appl_seq_num = s.offer_appl_seq_num;
  d.side = s.side;
  d.exec_type = s.exec_type;
  CopyText(d.md_stream_id, s.md_stream_id);
  d.biz_index = s.biz_index;
  d.variety_category = s.variety_category;
}

// `items` is assigned as a value, but the `volume` array below is copied at its full size, not
// only the first `items` entries.
void CopyRecord(const query::MDOrderQueue& s, MDOrderQueue& d) {
  CopyText(d.security_code, s.security_code);
  d.market_type = s.market_type;
  d.order_time = s.order_time;
  d.side = s.side;
  d.order_price = s.order_price;
  d.order_volume = s.order_volume;
  d.num_of_orders = s.num_of_orders;
  d.items = s.items;
  CopyBytesAt(s, d, offsetof(MDOrderQueue, volume), sizeof(s.volume));
  d.channel_no = s.channel_no;
  CopyText(d.md_stream_id, s.md_stream_id);
}

void CopyRecord(const query::MDCodeTable& s, MDCodeTable& d) {
  CopyText(d.security_code, s.security_code);
  CopyText(d.symbol, s.symbol);
  CopyText(d.english_name, s.english_name);
  d.market_type = s.market_type;
  CopyText(d.security_type, s.security_type);
  CopyText(d.currency, s.currency);
}

void CopyRecord(const query::MDStockInfo& s, MDStockInfo& d) {
  CopyText(d.security_code, s.security_code);
  CopyText(d.symbol, s.symbol);
  d.market_type = s.market_type;
  CopyText(d.security_type, s.security_type);
  CopyText(d.currency, s.currency);
  CopyText(d.security_status, s.security_status);
  d.pre_close_price = s.pre_close_price;
  d.total_shares = s.total_shares;
  d.flow_shares = s.flow_shares;
  d.noprofit = s.noprofit;
  d.weighted_voting_rights = s.weighted_voting_rights;
  d.registration_flag = s.registration_flag;
  d.eps = s.eps;
  d.eps_cell = s.eps_cell;
  d.net_profit_ttm = s.net_profit_ttm;
  d.net_profit = s.net_profit;
  d.net_asset = s.net_asset;
  d.net_profit_recent_annual = s.net_profit_recent_annual;
  d.net_profit_first_quarter = s.net_profit_first_quarter;
}

void CopyRecord(const query::MDExFactorTable& s, MDExFactorTable& d) {
  CopyText(d.inner_code, s.inner_code);
  CopyText(d.security_code, s.security_code);
  d.ex_date = s.ex_date;
  // Both factor members go through CopyBytesAt like the book arrays; the other members are
  // assigned.
  CopyBytesAt(s, d, offsetof(MDExFactorTable, ex_factor), sizeof(s.ex_factor));
  CopyBytesAt(s, d, offsetof(MDExFactorTable, cum_factor), sizeof(s.cum_factor));
}

template <typename Src, typename Dst>
void CopyRecords(const Src* src, Dst* dst, uint32_t count) {
  // A count of 0 copies nothing; both arrays must hold at least `count` elements, because nothing
  // here checks bounds.
  for (uint32_t i = 0; i < count; ++i) CopyRecord(src[i], dst[i]);
}

// Channel bits of the configuration's channel mode.
constexpr uint64_t kChannelPush = uint64_t{1} << 33;
constexpr uint64_t kChannelQuery = uint64_t{1} << 35;
constexpr uint64_t kChannelReplay = uint64_t{1} << 36;

// Splits at every `separator`, keeping empty fields.
std::vector<std::string> SplitKeepingEmpty(const std::string& text, char separator) {
  std::vector<std::string> fields;
  size_t begin = 0;
  for (;;) {
    // Example: "a||b" gives "a", "", "b"; "a|" gives "a", ""; an empty text gives one empty field,
    // so the result is never empty.
    const size_t end = text.find(separator, begin);
    if (end == std::string::npos) {
      fields.push_back(text.substr(begin));
      return fields;
    }
    fields.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
}

}  // namespace

const std::string Utils::_module_name = "Utils";

// Codes with no case, such as 1 or 100, give an empty string.
std::string Utils::ConvertToMarketType(uint8_t market) {
  switch (market) {
    case 0:
      return "NONE";
    case 2:
      return "NEEQ";
    case 3:
      return "SHFE";
    case 4:
      return "CFFEX";
    case 5:
      return "DCE";
    case 6:
      return "CZCE";
    case 7:
      return "INE";
    case 101:
      return "SSE";
    case 102:
      return "SZSE";
    case 103:
      return "HKEx";
    case 201:
      return "BK";
    default:
      return std::string();
  }
}

// Example: flag 0x6 gives "k1MinKline|k5MinKline|", with a trailing '|'; 0x880 gives
// "k3MinKline|kSnapshotDerive|" because of the table order; 0 or bits not in the table give "".
std::string Utils::ConvertSubTypeToStr(uint64_t flag) {
  // The order is the order of the names in the text, not of the bits.
  static constexpr std::pair<uint64_t, const char*> kNames[] = {
      {0x2, "k1MinKline"},   {0x4, "k5MinKline"},     {0x8, "k15MinKline"},
      {0x10, "k30MinKline"}, {0x20, "k60MinKline"},   {0x40, "k120MinKline"},
      {0x800, "k3MinKline"}, {0x1000, "k10MinKline"}, {0x80, "kSnapshotDerive"},
  };
  std::string text;
  for (const auto& [bit, name] : kNames) {
    if ((flag & bit) != 0) {
      text += name;
      text += '|';
    }
  }
  return text;
}

void Utils::GetModeNameListFromChannelMode(uint64_t channel_mode, std::vector<std::string>& names) {
  // Names are appended to what `names` already holds, always in the order TCP, QTCP, RTCP, one for
  // each bit that is set.
  if ((channel_mode & kChannelPush) != 0) names.emplace_back("TCP");
  if ((channel_mode & kChannelQuery) != 0) names.emplace_back("QTCP");
  if ((channel_mode & kChannelReplay) != 0) names.emplace_back("RTCP");
}

void Utils::ConvertChannelMode(uint64_t channel_mode, uint64_t& ums_mode) {
  // Cleared first, so the result depends only on `channel_mode` and not on what the caller passed
  // in.
  ums_mode = 0;
  std::vector<std::string> names;
  GetModeNameListFromChannelMode(channel_mode, names);
  // Example: a channel mode with bits 33 and 36 set gives the names TCP and RTCP, so ums_mode
  // becomes 0x20000 | 0x100000 = 0x120000; other bits of `channel_mode` add nothing.
  for (const std::string& name : names) {
    if (name == "TCP") {
      ums_mode |= 0x20000;
    } else if (name == "QTCP") {
      ums_mode |= 0x80000;
    } else if (name == "RTCP") {
      ums_mode |= 0x100000;
    }
  }
}

// Example: "A{x;y}|B{z}" gives A → {x, y} and B → {z}. `text` is taken by value, so the caller's
// string is not touched.
void Utils::SplitFactorPermission(std::string text,
                                  std::map<std::string, std::set<std::string>>& permissions) {
  // Groups are split on every '|', so empty groups such as those in "A{x}||B{y}" appear and are
  // skipped by the next line.
  for (std::string& group : SplitKeepingEmpty(text, '|')) {
    if (group.empty()) continue;
    group.pop_back();  // the closing '}', whatever character it is
    const size_t open = group.find('{');
    // A group with no '{', such as "abc}", adds no entry.
    if (open == std::string::npos) continue;
    // Anything from a second '{' on does not belong to the names.
    const size_t names_end = group.find('{', open + 1);
    // Example: "A{x{y}" loses its last character to become "A{x{y"; open is 1 and names_end is 3,
    // so the names are just "x".
    const std::string names = group.substr(
        open + 1, names_end == std::string::npos ? std::string::npos : names_end - open - 1);
    // "A{}" gives names "", which splits into one empty field, so A maps to a set holding the
    // empty string; repeated names within a group collapse in the set.
    std::vector<std::string> items = SplitKeepingEmpty(names, ';');
    // Assignment, not merge: a key named in two groups keeps only the last group's names.
    permissions[group.substr(0, open)] = std::set<std::string>(
        std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  }
}

std::string Utils::get_string_local_time() { return ::ozm::common::LocalTimeText(); }

std::string Utils::get_string_local_date() { return ::ozm::common::LocalDateText(); }

// Uses the steady clock, so the value only rises and is useful for intervals; it is not a
// wall-clock time.
int64_t Utils::GetMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Utils::SetValue(char* dst, const std::string& src, uint64_t n) {
  // strncpy with a count of at most the text and its NUL copies exactly that
  // many bytes and pads nothing.
  const uint64_t count = std::min<uint64_t>(n, std::strlen(src.c_str()) + 1);
  // Example: n = 8 and "abc" copy 4 bytes, "abc" and its NUL; n = 8 and "abcdefghij" copy 8 bytes
  // with no NUL; n = 0 copies nothing. strlen stops at any embedded NUL in `src`.
  std::memcpy(dst, src.c_str(), count);
}

query::ReqQueryCodeDefualt Utils::ConvertReq(const uint64_t& task_id, const char* security_code) {
  query::ReqQueryCodeDefualt out;
  // The three-argument CopyText is used here because the source is a bare pointer with no array
  // size to go by.
  CopyText(out.security_code, security_code, sizeof(out.security_code));
  out.task_id = task_id;
  return out;
}

query::ReqKline Utils::ConvertReq(const ReqKline& req, const uint64_t& task_id) {
  query::ReqKline out;
  // The module's K-line code is 16 wide; a longer code is cut.
  CopyText(out.security_code, req.security_code);
  out.market = req.market;
  // The client's generic K-line parameters map in order: kline_param1 becomes cq_date,
  // kline_param2 becomes qj_flag and kline_param3 becomes cyc_param, each cast to uint32_t.
  out.cq_flag = req.cq_flag;
  out.cq_date = static_cast<uint32_t>(req.kline_param1);
  out.qj_flag = static_cast<uint32_t>(req.kline_param2);
  out.cyc_type = req.cyc_type;
  out.cyc_param = static_cast<uint32_t>(req.kline_param3);
  out.auto_complete = req.auto_complete;
  out.begin_date = req.begin_date;
  out.end_date = req.end_date;
  out.begin_time = req.begin_time;
  out.end_time = req.end_time;
  out.task_id = task_id;
  return out;
}

query::ReqQueryDefault Utils::ConvertReq(const ReqQueryDefault& req, const uint64_t& task_id) {
  query::ReqQueryDefault out;
  CopyText(out.security_code, req.security_code);
  out.market = req.market;
  // date, begin_time and end_time are cast to int32_t for the module's request.
  out.date = static_cast<int32_t>(req.date);
  out.begin_time = static_cast<int32_t>(req.begin_time);
  out.end_time = static_cast<int32_t>(req.end_time);
  out.task_id = task_id;
  return out;
}

query::ReqQueryFactor Utils::ConvertReq(const ReqQueryFactor& req, const uint64_t& task_id) {
  query::ReqQueryFactor out;
  // Each text field is copied with the two-argument CopyText, which takes its sizes from the
  // arrays on both sides.
  CopyText(out.factor_type, req.factor_type);
  CopyText(out.factor_sub_type, req.factor_sub_type);
  CopyText(out.factor_name, req.factor_name);
  out.begin_date = req.begin_date;
  out.end_date = req.end_date;
  out.begin_time = req.begin_time;
  out.end_time = req.end_time;
  CopyText(out.factor_ext1, req.ext_text1);
  CopyText(out.factor_ext2, req.ext_text2);
  out.task_id = task_id;
  return out;
}

query::ReqDefault Utils::ConvertReq(const ReqDefault& req, const uint64_t& task_id) {
  query::ReqDefault out;
  CopyText(out.security_code, req.security_code);
  out.market = req.market;
  // The client's ext_type travels as the module's future_arg; the other fields match
  // ReqQueryDefault's conversion.
  out.future_arg = req.ext_type;
  out.date = static_cast<int32_t>(req.date);
  out.begin_time = static_cast<int32_t>(req.begin_time);
  out.end_time = static_cast<int32_t>(req.end_time);
  out.task_id = task_id;
  return out;
}

// This and the following CopyData overloads only select the matching CopyRecord through
// CopyRecords.
void Utils::CopyData(const query::MDTickOrder* src, MDTickOrder* dst, uint32_t count) {
  CopyRecords(src, dst, count);
}

void Utils::CopyData(const query::MDQueryKline* src, MDQueryKline* dst, uint32_t count) {
  CopyRecords(src, dst, count);
}

void Utils::CopyData(const query::MDQuerySnapshot* src, MDQuerySnapshot* dst, uint32_t count) {
  CopyRecords(src, dst, count);
}

void Utils::CopyData(const query::MDQueryIndexSnapshot* src, MDQueryIndexSnapshot* dst,
                     uint32_t count) {
  CopyRecords(src, dst, count);
}

void Utils::CopyData(const query::MDQueryHKTSnapshot* src, MDQueryHKTSnapshot* dst,
                     uint32_t count) {
  CopyRecords(src, dst, count);
}

void Utils::CopyData(const query::MDQueryOptionSnapshot* src, MDQueryOptionSnapshot* dst,
                     uint32_t count) {
  CopyRecords(src, dst, count);
}

void Utils::CopyData(const query::MDQueryFutureSnapshot* src, MDQueryFutureSnapshot* dst,
                     uint32_t count) {
  CopyRecords(src, dst, count);
}

void Utils::CopyData(const query::MDTickExecution* src, MDTickExecution* dst, uint32_t count) {
  CopyRecords(src, dst, count);
}

void Utils::CopyData(const query::MDOrderQueue* src, MDOrderQueue* dst, uint32_t count) {
  CopyRecords(src, dst, count);
}

void Utils::CopyData(const query::MDCodeTable* src, MDCodeTable* dst, uint32_t count) {
  CopyRecords(src, dst, count);
}

void Utils::CopyData(const query::MDStockInfo* src, MDStockInfo* dst, uint32_t count) {
  CopyRecords(src, dst, count);
}

void Utils::CopyData(const query::MDExFactorTable* src, MDExFactorTable* dst, uint32_t count) {
  CopyRecords(src, dst, count);
}

void Utils::CopyData(const query::SnapshotQueryUnion* src, SnapshotQueryUnion* dst, uint32_t count,
                     uint16_t kind) {
  // A kind outside stock..future returns at once and leaves every element of `dst`, its kind
  // included, untouched.
  if (kind < kSnapshotKindStock || kind > kSnapshotKindFuture) return;
  for (uint32_t i = 0; i < count; ++i) {
    const SnapshotQueryData& from = src[i].data;
    SnapshotQueryData& to = dst[i].data;
    // Only the union member named by `kind` is copied; the same kind applies to all `count`
    // elements.
    switch (kind) {
      case kSnapshotKindStock:
        CopyRecord(from.stock, to.stock);
        break;
      case kSnapshotKindIndex:
        CopyRecord(from.index, to.index);
        break;
      case kSnapshotKindHKT:
        CopyRecord(from.hkt, to.hkt);
        break;
      case kSnapshotKindOption:
        CopyRecord(from.option, to.option);
        break;
      case kSnapshotKindFuture:
        CopyRecord(from.future, to.future);
        break;
    }
    // The kind is set after the member is copied, so each destination element records which member
    // was filled.
    dst[i].kind = kind;
  }
}

}  // namespace ozm::wjp
