// Helpers of the internet client that the record conversions, the log file,
// the usage reports and the channels share: rounding, local time texts, the
// text-to-integer conversion of record fields and two text splitters.
#pragma once

#include <rapidjson/fwd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internet/convert/push_cache.h"
#include "ozm/tevn/tevn_records.h"

namespace ozm {
namespace tevn {

struct PlainObject;
struct PlainRows;

// Static functions only. The helpers keep no state; any thread may call any
// of them at any time.
//
// The push conversions share the per-security caches below, which have no
// lock: each record type is converted on the one decoder thread its documents
// are routed to, and all K-line periods on one thread (kline_map_'s period
// level is shared). Release runs only once those threads have stopped.
class Utils {
 public:
  static const std::string _module_name;

  Utils() = delete;

  // `value` rounded half up at the `digits`-th decimal (negative digits count
  // as 0), judged on the next decimal of the truncated product, so 1.005 with
  // 2 digits gives 1.0 and a negative value is truncated toward zero. A
  // product outside the signed 64-bit range returns the value unchanged.
  static double DoubleRound(double value, int32_t digits);

  // Local wall-clock time "YYYY-MM-DD hh:mm:ss.uuuuuu" of one clock reading.
  static std::string get_string_local_time();
  // Local date "YYYY-MM-DD".
  static std::string get_string_local_date();

  // Splits `text` at any character of `separators` into the non-empty pieces
  // between them, views into `text`. An empty separator set gives the whole
  // text as one piece; an empty text gives none.
  static void SplitSVPtr(std::vector<std::string_view>& pieces, std::string_view text,
                         std::string_view separators);

  // Splits a list field at every '|': adjacent separators give an empty
  // piece, the empty text one empty piece. The pieces are copies.
  static void SplitList(const std::string& text, std::vector<std::string>& pieces);

  // Push conversion: merges every member of `data` (a pushed document's
  // "data" object) into the cache entry of `key`, then fills the whole
  // record from the entry. `record` is one zero-filled record of the caller.
  // False, after one error line, when a member is neither an integer nor a
  // text, a field the record reads is missing from the entry or has the
  // other kind, or a list level is not a number; the members merged before
  // stay cached, the record is to be discarded.
  static bool PushConvert(std::string& key, MDSnapshot* record, const rapidjson::Value& data);
  static bool PushConvert(std::string& key, MDIndexSnapshot* record, const rapidjson::Value& data);
  static bool PushConvert(std::string& key, MDOptionSnapshot* record, const rapidjson::Value& data);
  static bool PushConvert(std::string& key, MDHKTSnapshot* record, const rapidjson::Value& data);
  static bool PushConvert(std::string& key, MDAfterHourFixedPriceSnapshot* record,
                          const rapidjson::Value& data);
  static bool PushConvert(std::string& key, MDCSIIndexSnapshot* record,
                          const rapidjson::Value& data);
  static bool PushConvert(std::string& key, MDCnIndexSnapshot* record,
                          const rapidjson::Value& data);
  static bool PushConvert(std::string& key, MDHKTRealtimeLimit* record,
                          const rapidjson::Value& data);
  static bool PushConvert(std::string& key, MDHKTProductStatus* record,
                          const rapidjson::Value& data);
  static bool PushConvert(std::string& key, MDHKTVCM* record, const rapidjson::Value& data);
  static bool PushConvert(std::string& key, MDFutureSnapshot* record, const rapidjson::Value& data);
  // `period`: 10000..10007; its own cache per period. Members "9" (volume)
  // and "10" (value) are cached divided by 100 and 100000.
  static bool PushConvert(std::string& key, uint32_t period, KLine* record,
                          const rapidjson::Value& data);
  static bool PushConvert(std::string& key, MDSnapshotDerive* record, const rapidjson::Value& data);
  // The same from a plain document's "data" read from its text
  // (plain_push.h): each member merged by the same rules, with the same
  // records, cache entries, failures and error lines.
  static bool PushConvert(std::string& key, MDSnapshot* record, const PlainObject& data);
  static bool PushConvert(std::string& key, MDIndexSnapshot* record, const PlainObject& data);
  static bool PushConvert(std::string& key, MDOptionSnapshot* record, const PlainObject& data);
  static bool PushConvert(std::string& key, MDHKTSnapshot* record, const PlainObject& data);
  static bool PushConvert(std::string& key, MDAfterHourFixedPriceSnapshot* record,
                          const PlainObject& data);
  static bool PushConvert(std::string& key, MDCSIIndexSnapshot* record, const PlainObject& data);
  static bool PushConvert(std::string& key, MDCnIndexSnapshot* record, const PlainObject& data);
  static bool PushConvert(std::string& key, MDHKTRealtimeLimit* record, const PlainObject& data);
  static bool PushConvert(std::string& key, MDHKTProductStatus* record, const PlainObject& data);
  static bool PushConvert(std::string& key, MDHKTVCM* record, const PlainObject& data);
  static bool PushConvert(std::string& key, MDFutureSnapshot* record, const PlainObject& data);
  static bool PushConvert(std::string& key, uint32_t period, KLine* record,
                          const PlainObject& data);
  static bool PushConvert(std::string& key, MDSnapshotDerive* record, const PlainObject& data);

  // Empties every push cache. Always true.
  static bool Release();

  // Query rows: `data` is the answer pack's "data" array of row texts, each
  // row's fields separated by ','. Record i of `records` (a zero-filled
  // block of as many records as rows) is filled from row i. False, after
  // one error line, at the first field that does not parse or a row shorter
  // than its layout; the caller discards the block. A non-string element is
  // an empty row.
  static bool QueryConvert(MDSnapshot* records, const rapidjson::Value& data);
  static bool QueryConvert(MDIndexSnapshot* records, const rapidjson::Value& data);
  static bool QueryConvert(MDOptionSnapshot* records, const rapidjson::Value& data);
  static bool QueryConvert(MDHKTSnapshot* records, const rapidjson::Value& data);
  static bool QueryConvert(MDFutureSnapshot* records, const rapidjson::Value& data);
  static bool QueryConvert(MDExFactorTable* records, const rapidjson::Value& data);
  // K-lines: rows go to record `count` on, which is raised per record
  // written. With `auto_complete` 0 a row whose volume is 0 is skipped.
  // Weeks to years cut the volume and value texts, the other periods divide.
  static bool QueryConvert(KLine* records, const rapidjson::Value& data, uint32_t period,
                           uint16_t auto_complete, uint32_t& count);
  // The same rows straight from the answer text (plain_rows.h), with the
  // same records, failures and error lines.
  static bool QueryConvert(MDSnapshot* records, const PlainRows& rows);
  static bool QueryConvert(MDIndexSnapshot* records, const PlainRows& rows);
  static bool QueryConvert(MDOptionSnapshot* records, const PlainRows& rows);
  static bool QueryConvert(MDHKTSnapshot* records, const PlainRows& rows);
  static bool QueryConvert(MDFutureSnapshot* records, const PlainRows& rows);
  static bool QueryConvert(MDExFactorTable* records, const PlainRows& rows);
  static bool QueryConvert(KLine* records, const PlainRows& rows, uint32_t period,
                           uint16_t auto_complete, uint32_t& count);

  // Code table: element i of the array `data` (an object with the members
  // "1" to "43", read by name) fills record i. False, after one error line,
  // when `data` is not an array or an element is not an object, lacks a
  // member or holds one of the other kind; the caller drops the pack.
  static bool CodeListConvert(CodeTableRecord* records, const rapidjson::Value& data);

 private:
  static PushCache snapshot_map_;
  static PushCache index_snapshot_map_;
  static PushCache option_snapshot_map_;
  static PushCache hkt_snapshot_map_;
  static PushCache after_hourfixd_snapshot_map_;
  static PushCache csi_index_snapshot_map_;
  static PushCache cn_index_snapshot_map_;
  static PushCache realtime_limit_map_;
  static PushCache product_status_map_;
  static PushCache vcm_map_;
  static PushCache future_snapshot_map_;
  static std::unordered_map<uint32_t, PushCache> kline_map_;
  static PushCache snapshot_derive_map_;
};

// Base-10 signed 64-bit integer as std::stoll reads it (leading blanks, sign,
// digits, the rest ignored); the empty text gives 0. Throws
// std::invalid_argument("stoll") when no number starts the text and
// std::out_of_range("stoll") outside the 64-bit range.
int64_t StringToInt64(std::string text);

}  // namespace tevn
}  // namespace ozm
