// The messages the internet query channel sends on its query link.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "internet/core/session.h"
#include "internet/query/query_types.h"
#include "ozm/tevn/tevn_records.h"

namespace ozm {
namespace tevn {

// Each writer builds one compact JSON request, members in the protocol's
// order ("headers" {"id", "userName", "token"}, "method", then the method's
// members), with the user name and token of `session`'s settings, and returns
// whether Session::SendMsg took it. Texts from fixed-width fields stop at
// their first NUL or their width. No state, no lock of its own: any thread.
class QuerySendRequest {
 public:
  using Params = std::unordered_map<std::string, std::string>;

  bool SendKlineRequest(uint64_t id, const ReqKline& req, const std::shared_ptr<Session>& session);
  bool SendSnapshotRequest(uint64_t id, const ReqSnapshot& req,
                           const std::shared_ptr<Session>& session);
  bool SendFactorRequest(uint64_t id, const ReqFactor& req,
                         const std::shared_ptr<Session>& session);
  // `security_code`: at most 32 characters are read.
  bool SendExFactorRequest(uint64_t id, const char* security_code,
                           const std::shared_ptr<Session>& session);
  // Re-sends a cached request by its kind; a tripartite request (or any
  // other kind) sends nothing and gives false.
  bool SendRequest(uint64_t id, const CacheQueryReq& req, const std::shared_ptr<Session>& session);
  // "pack_num": the missing pack numbers joined by ",", sent as given.
  bool SendRecoveryRequest(uint64_t id, const std::string& packs,
                           const std::shared_ptr<Session>& session);
  bool SendCompleteNotice(uint64_t id, const std::shared_ptr<Session>& session);
  // "function_id" from `params` (added empty when absent), then "item": one
  // {"key", "value"} per other parameter in the map's order.
  bool SendThirdInfoRequest(uint64_t id, Params& params, const std::shared_ptr<Session>& session);
};

}  // namespace tevn
}  // namespace ozm
