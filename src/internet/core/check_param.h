// The internet client's request checks: every request the client accepts from
// the application is checked here before anything is sent.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ozm/tevn/tevn_records.h"

namespace ozm {
namespace tevn {

// Every check returns true when the request is acceptable and otherwise logs
// its one reason (class tag "CheckParam") and returns false; the caller turns
// false into ParameterError (-94) or skips the item.
//
// Text fields are counted up to their first NUL; a field full to its width
// without a NUL counts as longer than any limit.
//
// The lookup members are written by the constructor only, so once built an
// object may be shared and any thread may run any check at the same time.
// CheckSubscribeParam writes only to the item it is given.
class CheckParam {
 public:
  static const std::string _module_name;

  CheckParam();

  bool CheckLogonParam(const Cfg& cfg);
  bool CheckUpdatePassWordParam(const UpdatePassWordReq& req, std::string logged_on_user);
  // May set the item's category to kNone (logged at information level).
  bool CheckSubscribeParam(SubscribeItem& item, const std::string& label);
  bool CheckSubFactorParam(const SubFactorItem& item, const std::string& label);
  // Fills `text` with "code|market" entries joined by ','; null `items`
  // empties it. A code holding ',' or '|' is refused: it would split the
  // list into other entries.
  bool CheckCodelistParam(const SubCodeTableItem* items, uint32_t count, std::string& text);
  bool CheckQueryKlineParam(const ReqKline& req);
  bool CheckQuerySnapshotParam(const ReqSnapshot& req);
  bool CheckQueryFactorParam(const ReqFactor& req);

  bool CheckInputDateParam(uint32_t date);             // YYYYMMDD
  bool CheckInputTimeMinuteParam(uint32_t time);       // HHmm
  bool CheckInputTimeMilliSecondParam(uint32_t time);  // HHmmssSSS
  // Futures markets with a night session: the evening (20:00 on) counts as
  // the start of the next trading day.
  bool CheckFutureInputTimeMilliSecond(uint32_t begin_time, uint32_t end_time);

  // True when `path` exists and is not a directory. Never logs, never throws.
  bool CheckFileStatus(const std::string& path);

 private:
  std::vector<uint16_t> query_markets_;
  std::vector<uint16_t> subscribe_markets_;
  std::vector<uint16_t> code_list_markets_;
  // Subscription data type -> markets allowed, for the types without a
  // category rule.
  std::unordered_map<uint64_t, std::unordered_set<uint8_t>> type_markets_;
  // Subscription data type -> category -> markets allowed.
  std::unordered_map<uint64_t, std::unordered_map<uint16_t, std::unordered_set<uint8_t>>>
      type_category_markets_;
};

}  // namespace tevn
}  // namespace ozm
