// The account's authorities as the last service start left them: the
// union-type and factor texts, the third-info identifiers, and the permission
// texts of the logon summary.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "coloc/core/service_info.h"
#include "ozm/wjp/ozm_records.h"

namespace ozm {
namespace wjp {

// Static members only; process-wide, empty at load, living until exit.
//
// The service start on the core's work thread is the only writer and, in
// practice, the only reader; mutex_ still guards every member so that a
// reader on another thread (a test, a diagnostic) never sees a text half
// written.
//
// A start replaces the union-type, factor and third-info authorities; the
// permission text of a kind is replaced only when the start meets an entry of
// that kind, so a kind missing from a later list keeps its earlier text.
class AuthStore {
 public:
  static const std::string _module_name;

  AuthStore() = delete;

  // Codes each kind of service may carry: push, query, replay.
  static bool IsPushCode(const std::string& code);
  static bool IsQueryCode(const std::string& code);
  static bool IsReplayCode(const std::string& code);

  static void SetUnionTypeAuthority(const std::string& text);
  static void SetFactorAuthority(const std::string& text);
  static void SetThirdinfoAuthority(const std::vector<std::string>& list);

  // Completes `record` from one parsed entry: the common fields, the
  // instance list of its kind, the permitted codes of its kind with the
  // factor authority (and, for a query entry, the third-info list), and the
  // kind's permission text. False, with an error line, only for a push,
  // query or replay entry without "Instance"; an entry of any other mode is
  // copied as read and gives true.
  static bool GetAuthService(const ServiceEntry& entry, AuthService* record);

  // Copies the three permission texts into `rsp` (NUL-terminated, at most 127
  // characters); its factor list is left alone.
  static void GetLogonResponse(LogonResponse* rsp);

  // Empties every member; tests only.
  static void ResetForTesting();

 private:
  static std::mutex mutex_;
  static std::string union_type_authority_;
  static std::string factor_authority_;
  static std::vector<std::string> thirdinfo_authority_;
  static std::string push_permission_;
  static std::string query_permission_;
  static std::string replay_permission_;
};

}  // namespace wjp
}  // namespace ozm
