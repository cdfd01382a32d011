// Validates every query request before the intake queues it, and holds the
// user's query permissions as the service settings grant them.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ozm/modules/query/query_records.h"

namespace ozm::modules::query {

// Result codes of the checks.
constexpr int kCheckOk = 0;
constexpr int kCheckNoThirdInfoFunction = -89;
constexpr int kCheckNoChannel = -91;
constexpr int kCheckNoPermission = -94;
constexpr int kCheckParamError = -96;
constexpr int kCheckUnknownType = -100;

using FactorTypes =
    std::unordered_map<std::string,
                       std::unordered_map<std::string, std::unordered_set<std::string>>>;

// The setters run at the intake's Init, before any request is checked; the
// checks then run on any number of caller threads at once, each lookup under
// its set's own mutex (never two at once). Every rejection logs one warning
// (code, function, title and text of its building block).
class CheckParam {
 public:
  static const std::string _module_name;
  static constexpr uint32_t kSingleDateMarker = 99990930;

  explicit CheckParam(const uint64_t& channel_mask);

  void SetUnionTypes(const std::vector<std::string>& codes);
  void SetThirdinfoTypes(const std::vector<std::string>& function_ids);
  void SetFactorTypes(FactorTypes types);
  // The sets themselves: their mutex is only taken and released, so the
  // caller reads them without a lock, which holds because they are written
  // only at the intake's Init, before any request.
  const std::unordered_set<std::string>& GetUnionTypesPermisson();
  const std::unordered_set<std::string>& GetThirdinfoPermission();

  int CheckAllParam(const uint16_t& type, const ReqDefault& req);
  int CheckAllParam(const uint16_t& type, const ReqKline& req);
  int CheckAllParam(const uint16_t& type, const ReqQueryFactor& req);
  int CheckAllParam(const uint16_t& type, const ReqQueryThirdInfoDefualt& req);
  // Code table, stock information and ex-factor table.
  int CheckAllParam(const uint16_t& type, const char* security_code);
  bool CheckThirdinfoPermission(const std::string& function_id);

  // Building blocks; each logs its own rejection.
  bool CheckUserChannel();
  bool CheckInputDate(uint32_t begin, uint32_t end);
  bool CheckInputDateAndTime(uint32_t begin_date, uint32_t end_date, uint32_t begin_time,
                             uint32_t end_time);
  bool CheckInputTimeMinute(uint32_t begin, uint32_t end);
  bool CheckInputTimeMilliSecond(uint32_t begin, uint32_t end);
  bool CheckFutureInputTimeMilliSecond(uint32_t begin, uint32_t end);
  bool CheckCodeLength(const std::string& code, bool long_form);
  int CheckCodeLenAndMarket(const std::string& text, bool long_form);
  bool CheckCycType(uint8_t cyc_type, uint8_t kind);
  bool CheckCqFlag(uint8_t cq_flag);
  bool CheckQueryFactorReqLength(const ReqQueryFactor* req);
  bool CheckQueryFactorPermisson(const ReqQueryFactor* req);
  bool CheckUnionTypesPermisson(uint16_t type, uint16_t future_arg, const std::string& code);

 private:
  // Permission by data type, for every request kind.
  int CheckPermisson(const uint16_t& type, const std::string& log_code, uint16_t future_arg,
                     const ReqQueryFactor* factor);
  int CheckPermisson(const char* security_code, uint16_t type);

  std::unordered_set<std::string> union_types_;
  FactorTypes factor_types_;
  std::unordered_set<std::string> thirdinfo_types_;
  std::mutex union_types_mutex_;
  std::mutex factor_types_mutex_;
  std::mutex thirdinfo_types_mutex_;
  const std::set<std::string> market_types_;
  const uint64_t user_channels_;
};

}  // namespace ozm::modules::query
