/*
 * Keeps the account's authority texts and turns each parsed service entry into a completed record.
 * Three fixed code sets decide which union-type codes a TCP (push), QTCP (query) or RTCP (replay)
 * entry may carry. GetAuthService filters the stored union-type text through its kind's set,
 * attaches the instance list and factor authority, and stores a deduplicated, '|'-joined
 * permission text for that kind. GetLogonResponse later copies the three permission texts into
 * 128-byte fields. Every mutable member is read and written under mutex_.
 */
#include "coloc/core/auth_store.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "common/log_call.h"

namespace ozm {
namespace wjp {
namespace {

// Built at first use, never changed, never destroyed (the UMS client's thread
// may read them while the process exits).
const std::set<std::string>& PushCodes() {
  static const std::set<std::string>& codes =
      *new std::set<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "14"};
  return codes;
}

const std::set<std::string>& QueryCodes() {
  // Codes 1 to 27 except 14, plus 40: 27 codes in all.
  static const std::set<std::string>& codes = *[] {
    auto* built = new std::set<std::string>();
    for (int code = 1; code <= 27; ++code) {
      if (code != 14) built->insert(std::to_string(code));
    }
    built->insert("40");
    return built;
  }();
  return codes;
}

const std::set<std::string>& ReplayCodes() {
  static const std::set<std::string>& codes = *new std::set<std::string>{
      "1", "2", "3", "4", "5", "6", "7", "8", "9", "15", "17", "18", "19", "20"};
  return codes;
}

enum class Kind { kPush, kQuery, kReplay, kOther };

// Matching is exact and case-sensitive, so "tcp" is kOther.
Kind KindOf(const std::string& channel_mode) {
  if (channel_mode == "TCP") return Kind::kPush;
  if (channel_mode == "QTCP") return Kind::kQuery;
  if (channel_mode == "RTCP") return Kind::kReplay;
  return Kind::kOther;
}

// Texts between the '%' of the union-type text; the empty text after the
// last '%' is not a code, and a text without '%' holds none.
std::vector<std::string> UnionCodes(const std::string& text) {
  std::vector<std::string> codes;
  size_t begin = 0;
  while (true) {
    // For "1%5%x" the result is "1" and "5"; the trailing "x" has no '%' after it and is dropped.
    // For "1%%2%" the result is "1", "" and "2"; the empty code matches no set.
    const size_t end = text.find('%', begin);
    if (end == std::string::npos) return codes;
    codes.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
}

// The permission fields are 128 bytes: at most 127 characters and the NUL.
void CopyPermission(const std::string& text, char (&field)[128]) {
  // A longer text is cut at 127 bytes, and the rest of the field is zeroed, always at least one
  // byte.
  const size_t len = std::min(text.size(), sizeof(field) - 1);
  std::memcpy(field, text.data(), len);
  std::memset(field + len, 0, sizeof(field) - len);
}

}  // namespace

const std::string AuthStore::_module_name = "Utils";
std::mutex AuthStore::mutex_;
std::string AuthStore::union_type_authority_;
std::string AuthStore::factor_authority_;
std::vector<std::string> AuthStore::thirdinfo_authority_;
std::string AuthStore::push_permission_;
std::string AuthStore::query_permission_;
std::string AuthStore::replay_permission_;

bool AuthStore::IsPushCode(const std::string& code) { return PushCodes().count(code) != 0; }
bool AuthStore::IsQueryCode(const std::string& code) { return QueryCodes().count(code) != 0; }
bool AuthStore::IsReplayCode(const std::string& code) { return ReplayCodes().count(code) != 0; }

void AuthStore::SetUnionTypeAuthority(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  union_type_authority_ = text;
}

void AuthStore::SetFactorAuthority(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  factor_authority_ = text;
}

void AuthStore::SetThirdinfoAuthority(const std::vector<std::string>& list) {
  std::lock_guard<std::mutex> lock(mutex_);
  thirdinfo_authority_ = list;
}

bool AuthStore::GetAuthService(const ServiceEntry& entry, AuthService* record) {
  *record = entry.record;
  // The whole parsed record is copied first, so a kOther entry returns exactly as parsed.
  const Kind kind = KindOf(record->channel_mode);
  if (kind == Kind::kOther) return true;
  // On this error return the record holds the copied entry without instances, and the kind's
  // permission text is left unchanged.
  if (!entry.has_instance) {
    if (kind == Kind::kPush) {
      OZM_LOG(wug::log::kError, 245600, "GetAuthService", "Tcp service can not find Instance");
    } else if (kind == Kind::kQuery) {
      OZM_LOG(wug::log::kError, 245601, "GetAuthService",
              "Tcp query service can not find Instance");
    } else {
      OZM_LOG(wug::log::kError, 245602, "GetAuthService",
              "Tcp replay service can not find Instance");
    }
    return false;
  }
  switch (kind) {
    case Kind::kPush:
      record->push_instances = entry.instances;
      break;
    case Kind::kQuery:
      record->query_instances = entry.instances;
      break;
    default:
      record->replay_instances = entry.instances;
      break;
  }

  // mutex_ is taken only after the error-logging paths have returned, so no log line is written
  // under it.
  std::lock_guard<std::mutex> lock(mutex_);
  bool (*permitted)(const std::string&) =
      kind == Kind::kPush ? IsPushCode : (kind == Kind::kQuery ? IsQueryCode : IsReplayCode);
  // The summary lists each code once, whatever the union-type list repeats.
  std::set<std::string> joined_codes;
  std::string joined;
  // Example with union text "1%9%1%15%". For a push entry, 9 and 15 are not push codes, so
  // union_types gains "1%1%" and joined becomes "1". For a replay entry, union_types gains
  // "1%9%1%15%" and joined becomes "1|9|15".
  for (const std::string& code : UnionCodes(union_type_authority_)) {
    if (!permitted(code)) continue;
    // union_types is appended to, not reset, so it keeps what the parsed entry held and keeps
    // repeated codes.
    record->union_types += code;
    record->union_types += '%';
    if (joined_codes.insert(code).second) {
      joined += code;
      joined += '|';
    }
  }
  // Drops the trailing '|' left by the loop.
  if (!joined.empty()) joined.pop_back();
  std::string& permission = kind == Kind::kPush    ? push_permission_
                            : kind == Kind::kQuery ? query_permission_
                                                   : replay_permission_;
  // Cut to 127 characters to match the field GetLogonResponse fills; the cut may fall inside a
  // code.
  permission = joined.substr(0, 127);
  record->factor_authority = factor_authority_;
  // Only query records receive the third-info list; other kinds keep what the parsed entry held.
  if (kind == Kind::kQuery) record->thirdinfo_list = thirdinfo_authority_;
  return true;
}

void AuthStore::GetLogonResponse(LogonResponse* rsp) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A kind that no start has met yet gives an all-zero field.
  CopyPermission(push_permission_, rsp->push_permission);
  CopyPermission(query_permission_, rsp->query_permission);
  CopyPermission(replay_permission_, rsp->replay_permission);
}

void AuthStore::ResetForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  union_type_authority_.clear();
  factor_authority_.clear();
  thirdinfo_authority_.clear();
  push_permission_.clear();
  query_permission_.clear();
  replay_permission_.clear();
}

}  // namespace wjp
}  // namespace ozm
