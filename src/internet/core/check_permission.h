// What the logged-on account may use, as the gateway reports it in each
// successful logon answer, and the permission questions of the internet
// client.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ozm/tevn/tevn_records.h"

namespace ozm {
namespace tevn {

// Empty until the first successful logon answer, then replaced whole by each
// later one. UpdatePermission runs on the push channel's decoder thread, the
// checks on the application's threads. list_mutex_ guards permission_codes_
// and function_ids_, factor_mutex_ guards factor_permissions_; no operation
// holds both. Each refusal is one warning (class tag "CheckPermission").
class CheckPermission {
 public:
  static const std::string _module_name;

  // factor type -> sub type -> factor names
  using FactorPermission = LogonResponse::FactorPermission;

  CheckPermission() = default;

  // The two texts are lists separated by '|' (runs of separators count as
  // one); an empty text empties its list.
  void UpdatePermission(const std::string& permission_code, const std::string& function_id,
                        FactorPermission factor_permission);

  // A K-line period, or 11006 for the ex-factor table.
  bool QueryAllowedPermission(uint32_t query_type);
  bool QueryThirdinfoPermission(const std::string& function_id);
  // A wire data type (already mapped from the subscription type); 0 (all
  // data types) is always allowed.
  bool PushAllowedPermission(uint32_t wire_type);
  bool QueryAllowedFactorPermission(const ReqFactor& req);
  // As the query check, with "all" a wildcard in each field.
  bool PushAllowedFactorPermission(const SubFactorItem& item);

 private:
  // The factor lookup shared by both factor checks; `codes` holds the five
  // call-site codes (type, type/sub, sub, sub/name, name). Runs under
  // factor_mutex_.
  bool FactorAllowed(const std::string& type, const std::string& sub, const std::string& name,
                     bool wildcards, const uint32_t (&codes)[5]);
  static bool Has(const std::vector<std::string>& list, const std::string& value);

  std::mutex list_mutex_;
  std::mutex factor_mutex_;
  std::vector<std::string> permission_codes_;
  std::vector<std::string> function_ids_;
  FactorPermission factor_permissions_;
};

}  // namespace tevn
}  // namespace ozm
