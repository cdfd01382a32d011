// Shared helpers of the colocation client: names of markets, data-type flags
// and channel modes, the factor-permission parser, local time texts, the
// millisecond clock, and the conversions between the colocation records and
// requests and those of the query module.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ozm/modules/query/query_records.h"
#include "ozm/wjp/ozm_records.h"

namespace ozm::wjp {

// Static functions only. None of the functions below keeps state, logs or
// throws (except std::bad_alloc), so every thread may call any of them at any
// time without a lock. The authority store of the service start and its
// accessors are added to this class together with the service start.
class Utils {
 public:
  static const std::string _module_name;

  Utils() = delete;

  // Name of a market number ("SSE", "HKEx", ...); empty for an unknown number.
  static std::string ConvertToMarketType(uint8_t market);

  // Names of the K-line and derived-snapshot bits of a subscription data-type
  // flag, each followed by '|'; the other bits are ignored.
  static std::string ConvertSubTypeToStr(uint64_t flag);

  // Appends "TCP", "QTCP", "RTCP" for configuration channel bits 33, 35, 36.
  static void GetModeNameListFromChannelMode(uint64_t channel_mode,
                                             std::vector<std::string>& names);

  // Channel-mode bits of the UMS logon data for configuration channel bits.
  static void ConvertChannelMode(uint64_t channel_mode, uint64_t& ums_mode);

  // Parses "sub{name;name}|sub{name}" into sub-type -> names. Each group
  // replaces the set its sub-type had; entries of other sub-types stay. The
  // last character of a group is taken as its closing '}'. A group with no
  // '{' left after that carries no names and is skipped.
  static void SplitFactorPermission(std::string text,
                                    std::map<std::string, std::set<std::string>>& permissions);

  // Local wall-clock time "YYYY-MM-DD hh:mm:ss.uuuuuu" (26 characters).
  static std::string get_string_local_time();
  // Local date "YYYY-MM-DD".
  static std::string get_string_local_date();

  // Milliseconds of the steady clock; for intervals only, not a time of day.
  static int64_t GetMilliseconds();

  // strncpy of min(n, strlen(src) + 1) bytes: with n up to the text's length
  // the copy has no terminator, and nothing is written behind the NUL.
  static void SetValue(char* dst, const std::string& src, uint64_t n);

  // Query-module requests from colocation requests and the query's task id.
  // Texts are copied bounded by the destination width, zero-filled behind the
  // text, and left without a terminator when the text fills the field.
  static ozm::modules::query::ReqQueryCodeDefualt ConvertReq(const uint64_t& task_id,
                                                             const char* security_code);
  static ozm::modules::query::ReqKline ConvertReq(const ReqKline& req, const uint64_t& task_id);
  static ozm::modules::query::ReqQueryDefault ConvertReq(const ReqQueryDefault& req,
                                                         const uint64_t& task_id);
  static ozm::modules::query::ReqQueryFactor ConvertReq(const ReqQueryFactor& req,
                                                        const uint64_t& task_id);
  static ozm::modules::query::ReqDefault ConvertReq(const ReqDefault& req, const uint64_t& task_id);

  // Copies `count` query-module records into colocation records. The types
  // are the same, but the copy goes field by field so that the bytes behind a
  // text's NUL reach the application as zeros rather than whatever the
  // decoder's block held there. Neither array is allocated or released here.
  static void CopyData(const ozm::modules::query::MDTickOrder* src, MDTickOrder* dst,
                       uint32_t count);
  static void CopyData(const ozm::modules::query::MDQueryKline* src, MDQueryKline* dst,
                       uint32_t count);
  static void CopyData(const ozm::modules::query::MDQuerySnapshot* src, MDQuerySnapshot* dst,
                       uint32_t count);
  static void CopyData(const ozm::modules::query::MDQueryIndexSnapshot* src,
                       MDQueryIndexSnapshot* dst, uint32_t count);
  static void CopyData(const ozm::modules::query::MDQueryHKTSnapshot* src, MDQueryHKTSnapshot* dst,
                       uint32_t count);
  static void CopyData(const ozm::modules::query::MDQueryOptionSnapshot* src,
                       MDQueryOptionSnapshot* dst, uint32_t count);
  static void CopyData(const ozm::modules::query::MDQueryFutureSnapshot* src,
                       MDQueryFutureSnapshot* dst, uint32_t count);
  static void CopyData(const ozm::modules::query::MDTickExecution* src, MDTickExecution* dst,
                       uint32_t count);
  static void CopyData(const ozm::modules::query::MDOrderQueue* src, MDOrderQueue* dst,
                       uint32_t count);
  static void CopyData(const ozm::modules::query::MDCodeTable* src, MDCodeTable* dst,
                       uint32_t count);
  static void CopyData(const ozm::modules::query::MDStockInfo* src, MDStockInfo* dst,
                       uint32_t count);
  static void CopyData(const ozm::modules::query::MDExFactorTable* src, MDExFactorTable* dst,
                       uint32_t count);
  // Copies the payload of each row as a record of `kind` (1 to 5, SnapshotKind)
  // and sets the row's kind; the source rows' kinds are not read. Any other
  // kind copies nothing.
  static void CopyData(const ozm::modules::query::SnapshotQueryUnion* src, SnapshotQueryUnion* dst,
                       uint32_t count, uint16_t kind);
};

}  // namespace ozm::wjp
