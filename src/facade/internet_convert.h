// Conversions between the public types of the facade and the internet
// client's types: query requests on the way down, pushed and queried records
// on the way up, the K-line numbering both ways, the checks of the K-line and
// subscription types internet mode accepts, and the public logon block.
#pragma once

#include <cstdint>
#include <memory>

#include "orvane/zyl/hrv_records.h"
#include "orvane/zyl/hrv_types.h"
#include "ozm/tevn/tevn_records.h"

namespace orvane::zyl {

// Static functions only, no state besides read-only tables; no lock, no log
// line. Called at once from the application's threads (requests, checks) and
// the internet client's callback threads (records).
//
// Text fields are copied over their whole width, numbers bit for bit. Record
// conversions write elements 0 to n-1 into a zero-filled destination taken
// from the facade's pool, so a field no rule writes stays 0.
class InternetConvert {
 public:
  InternetConvert() = delete;

  // One of the 13 public K-line types.
  static bool CheckQueryType(uint32_t type);
  // A public subscription data type internet mode takes (0 to 20).
  static bool CheckSubScribeType(uint32_t type);

  // Internet to public (to_public true) or public to internet; a type the
  // table lacks gives 0.
  static uint32_t KlineTypeConvert(uint32_t type, bool to_public);

  static ozm::tevn::ReqSnapshot SnapshotRequestConvert(const ReqDefault& req);
  // The internet request's trailing texts stay empty.
  static ozm::tevn::ReqFactor FactorRequestConvert(const ReqFactor& req);
  // A new zero-filled array of n items, or null when it cannot be had.
  static std::unique_ptr<ozm::tevn::SubCodeTableItem[]> CodetableRequestConvert(
      const SubCodeTableItem* items, uint32_t n);
  static ozm::tevn::ReqKline KlineRequestConvert(const ReqKline& req);

  static bool KlineConvert(const ozm::tevn::KLine* in, MDKLine* out, uint32_t n);
  // Levels 1 to 5 of the ten-level arrays; levels 6 to 10 stay 0.
  static bool SnapshotConvert(const ozm::tevn::MDSnapshot* in, MDSnapshotL1* out, uint32_t n);
  static bool SnapshotConvert(const ozm::tevn::MDIndexSnapshot* in, MDIndexSnapshot* out,
                              uint32_t n);
  static bool SnapshotConvert(const ozm::tevn::MDOptionSnapshot* in, MDOptionSnapshot* out,
                              uint32_t n);
  static bool SnapshotConvert(const ozm::tevn::MDHKTSnapshot* in, MDHKTSnapshot* out, uint32_t n);
  // By field name; the eight fields without an internet source stay 0.
  static bool SnapshotConvert(const ozm::tevn::MDFutureSnapshot* in, MDFutureSnapshot* out,
                              uint32_t n);
  // Each public element gets a text block of its own (length + 1 bytes, the
  // text and a NUL). When one cannot be had, the blocks taken so far go back,
  // every `json_data` is null again and the result is false.
  static bool FactorConvert(const ozm::tevn::Factor* in, Factor* out, uint32_t n);
  // 80-bit extended values to double, rounding to nearest.
  static bool ExFactorConvert(const ozm::tevn::MDExFactorTable* in, MDExFactorTable* out,
                              uint32_t n);

  // The public logon block of internet mode (mode 2, the account document at
  // byte 14). True, with *out null when the pool had no block (logged).
  static bool LogonConvert(const ozm::tevn::LogonResponse& in, LogonResponse*& out);
  // The internet logon document, compact, in its member order.
  static std::string LogonDocument(const ozm::tevn::LogonResponse& in);
};

}  // namespace orvane::zyl
