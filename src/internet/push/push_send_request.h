// Builds every request the push link sends and hands it to the push
// session. Holds no state but the rate gate of its one log line; calls from
// any thread may overlap.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "internet/core/session.h"
#include "internet/push/cache_subscribe.h"
#include "ozm/tevn/tevn_records.h"
#include "wug/log.h"

namespace ozm {
namespace tevn {

class PushSendRequest {
 public:
  static const std::string _module_name;

  // Each returns the session's SendMsg result: false while it is
  // disconnected or exited, or when the send failed.
  bool SendLogonRequest(uint64_t id, const std::shared_ptr<Session>& session);
  bool SendLogoutRequest(uint64_t id, const std::shared_ptr<Session>& session);
  // `method`: "ReqSubscribe" or "ReqUnSubscribe".
  bool SendSubscribeRequest(uint64_t id, const SubscribeItem& item,
                            const std::shared_ptr<Session>& session, const std::string& method);
  // `method`: "ReqSubFactor" or "ReqUnSubFactor".
  bool SendSubFactorRequest(uint64_t id, const SubFactorItem& item,
                            const std::shared_ptr<Session>& session, const std::string& method);
  // Sends a cached request again with its first id.
  bool SendSubRequest(const CacheSubscribe& cache, const std::shared_ptr<Session>& session);
  // `security`: "code|market" entries joined by ",", passed through as is.
  bool SendCodelistRequest(uint64_t id, const std::string& security,
                           const std::shared_ptr<Session>& session);
  bool SendCompleteNotice(uint64_t id, const std::shared_ptr<Session>& session);
  bool SendUpadatePasswordRequest(uint64_t id, const UpdatePassWordReq& req,
                                  const std::shared_ptr<Session>& session);

  // The "MacAddress" text of the logon request: every interface's hardware
  // address ordered by its IPv4 address text, joined by ",".
  static std::string MacAddress();

 private:
  wug::log::IntervalLogger logon_fail_gate_{10};
};

}  // namespace tevn
}  // namespace ozm
