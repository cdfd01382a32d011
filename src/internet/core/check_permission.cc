/*
 * Holds the account's permission lists and factor table, and answers whether a query, push or
 * factor request is allowed. UpdatePermission replaces the two lists and the factor table. The
 * checks read them under the matching mutex, compare decimal permission indexes from fixed tables
 * against the stored codes, and log a refusal only after releasing the lock. Both factor checks
 * share one lookup that, on a miss, scans the whole table to choose between a mismatch code and an
 * unknown-name code.
 */
#include "internet/core/check_permission.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "common/log_call.h"
#include "internet/convert/utils.h"
#include "internet/core/tevn_tables.h"

namespace ozm {
namespace tevn {
namespace {

// Splits at '|' with runs of separators taken as one; a leading or trailing
// separator still gives one empty entry at that end.
std::vector<std::string> SplitCompressed(const std::string& text) {
  // Drops empty pieces except the first and the last: "a", "", "b" become "a", "b", while "", "a",
  // "" stay as they are.
  std::vector<std::string> pieces;
  Utils::SplitList(text, pieces);
  std::vector<std::string> kept;
  kept.reserve(pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].empty() && i != 0 && i + 1 != pieces.size()) continue;
    kept.push_back(pieces[i]);
  }
  return kept;
}

template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// Error codes in the order type, type/sub, sub, sub/name, name. One lookup serves both paths while
// the codes tell query refusals from push refusals.
constexpr uint32_t kQueryFactorCodes[5] = {21103, 21104, 21105, 21106, 21107};
constexpr uint32_t kPushFactorCodes[5] = {21109, 21110, 21111, 21112, 21113};

}  // namespace

const std::string CheckPermission::_module_name = "CheckPermission";

bool CheckPermission::Has(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The two lists are replaced under list_mutex_, which is released before factor_mutex_ is taken.
// If a split throws, the warning is logged and the factor table is still replaced. A list cleared
// before the throw stays empty, and a list not yet reached keeps its old entries.
void CheckPermission::UpdatePermission(const std::string& permission_code,
                                       const std::string& function_id,
                                       FactorPermission factor_permission) {
  try {
    std::lock_guard<std::mutex> lock(list_mutex_);
    permission_codes_.clear();
    if (!permission_code.empty()) permission_codes_ = SplitCompressed(permission_code);
    function_ids_.clear();
    if (!function_id.empty()) function_ids_ = SplitCompressed(function_id);
  } catch (const std::exception& e) {
    OZM_LOG(wug::log::kWarn, 21100, "CheckPermission check", "UpdatePermission error <{1}>",
            e.what());
  }
  std::lock_guard<std::mutex> lock(factor_mutex_);
  factor_permissions_ = std::move(factor_permission);
}

// The query type is cut to 16 bits before the lookup, so values above 65535 wrap. Its permission
// index is written in decimal and searched in permission_codes_. A type with no index is refused,
// and the warning falls back to the number when the type has no name.
bool CheckPermission::QueryAllowedPermission(uint32_t query_type) {
  const uint16_t type = static_cast<uint16_t>(query_type);
  const auto& indexes = QueryTypeToPermission();
  const auto index = indexes.find(type);
  {
    std::lock_guard<std::mutex> lock(list_mutex_);
    if (index != indexes.end() && Has(permission_codes_, std::to_string(index->second))) {
      return true;
    }
  }
  const auto& names = QueryTypeNames();
  const auto name = names.find(type);
  OZM_LOG(wug::log::kWarn, 21101, "Permission Check", "This data type <{1}> is haven't permission",
          name != names.end() ? name->second : std::to_string(query_type));
  return false;
}

bool CheckPermission::QueryThirdinfoPermission(const std::string& function_id) {
  {
    std::lock_guard<std::mutex> lock(list_mutex_);
    // Exact, case-sensitive match of the whole id.
    if (Has(function_ids_, function_id)) return true;
  }
  OZM_LOG(wug::log::kWarn, 21102, "Permission Check",
          "The ThirdInfo function id <{1}> is haven't permission", function_id);
  return false;
}

bool CheckPermission::PushAllowedPermission(uint32_t wire_type) {
  // Wire type 0 is accepted without taking the lock or reading the lists.
  if (wire_type == 0) return true;
  const auto& indexes = WireTypeToPermission();
  const auto index = indexes.find(wire_type);
  {
    std::lock_guard<std::mutex> lock(list_mutex_);
    if (index != indexes.end() && Has(permission_codes_, std::to_string(index->second))) {
      return true;
    }
  }
  const auto& names = PushTagNames();
  const auto name = names.find(std::to_string(wire_type));
  OZM_LOG(wug::log::kWarn, 21108, "Permission Check", "This data type <{1}> is haven't permission",
          name != names.end() ? name->second : std::to_string(wire_type));
  return false;
}

// Wildcards are off here, so a field reading "all" is looked up as a literal key.
bool CheckPermission::QueryAllowedFactorPermission(const ReqFactor& req) {
  return FactorAllowed(FieldText(req.factor_type), FieldText(req.factor_sub_type),
                       FieldText(req.factor_name), false, kQueryFactorCodes);
}

bool CheckPermission::PushAllowedFactorPermission(const SubFactorItem& item) {
  return FactorAllowed(FieldText(item.factor_type), FieldText(item.factor_sub_type),
                       FieldText(item.factor_name), true, kPushFactorCodes);
}

// Example with the table A -> s1 -> {n1} and B -> s2 -> {n2}: (A, s2, n1) misses s2 under A but
// finds it under B, giving codes[1]. (A, s1, n2) misses n2 in s1 but finds it under B/s2, giving
// codes[3]. (C, s1, n1) gives codes[0].
bool CheckPermission::FactorAllowed(const std::string& type, const std::string& sub,
                                    const std::string& name, bool wildcards,
                                    const uint32_t (&codes)[5]) {
  const bool type_all = wildcards && type == "all";
  const bool sub_all = wildcards && sub == "all";
  const bool name_all = wildcards && name == "all";
  // (all, all, all) needs no permission data at all.
  if (type_all && sub_all && name_all) return true;

  std::unique_lock<std::mutex> lock(factor_mutex_);
  const auto by_type = factor_permissions_.find(type);
  if (!type_all && by_type == factor_permissions_.end()) {
    // Every refusal releases the lock before it logs.
    lock.unlock();
    OZM_LOG(wug::log::kWarn, codes[0], "CheckFactorType",
            "CheckFactorType factor_type<{1}> not support", type);
    return false;
  }
  // The parameter check admits a wildcard type only with wildcard sub type
  // and name, which returned above; from here the type is a key.
  if (type_all) return true;
  const std::unordered_set<std::string>* names = nullptr;
  // A wildcard sub type leaves names null, so only a wildcard name gets past it.
  if (!sub_all) {
    const auto by_sub = by_type->second.find(sub);
    if (by_sub == by_type->second.end()) {
      // Scans every type to decide whether the sub type exists only under another type (codes[1])
      // or is unknown everywhere (codes[2]).
      bool known_elsewhere = false;
      for (const auto& entry : factor_permissions_) {
        if (entry.second.count(sub) != 0) known_elsewhere = true;
      }
      lock.unlock();
      if (known_elsewhere) {
        OZM_LOG(wug::log::kWarn, codes[1], "CheckFactorType",
                "CheckFactorType factor_type: <{1}> and factor_sub_type: <{2}> can not match", type,
                sub);
      } else {
        OZM_LOG(wug::log::kWarn, codes[2], "CheckFactorType",
                "CheckFactorType factor_sub_type<{1}> not support", sub);
      }
      return false;
    }
    names = &by_sub->second;
  }
  if (name_all || (names != nullptr && names->count(name) != 0)) return true;
  // Makes the same choice for the name across every type and sub type: codes[3] when the name
  // exists elsewhere, codes[4] when it exists nowhere.
  bool known_elsewhere = false;
  for (const auto& entry : factor_permissions_) {
    for (const auto& sub_entry : entry.second) {
      if (sub_entry.second.count(name) != 0) known_elsewhere = true;
    }
  }
  lock.unlock();
  if (known_elsewhere) {
    OZM_LOG(wug::log::kWarn, codes[3], "CheckFactorType",
            "CheckFactorType factor_sub_type: <{1}> and factor_name: <{2}> can not match", sub,
            name);
  } else {
    OZM_LOG(wug::log::kWarn, codes[4], "CheckFactorType",
            "CheckFactorType factor_name<{1}>not support", name);
  }
  return false;
}

}  // namespace tevn
}  // namespace ozm
