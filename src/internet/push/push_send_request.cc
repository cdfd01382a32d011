/*
 * Builds each push request with RequestWriter in three steps: headers from WriteRequestHeaders
 * (the id, the session's username and token, and a flag), then the method name, then a params
 * block. Finish produces the text handed to the session's SendMsg. Each call reads the session's
 * config afresh, and a null session returns false before any building. Only the logon passes false
 * as the header flag; every other request passes true. SendSubRequest rebuilds an item from a
 * cached record and sends it again.
 */
#include "internet/push/push_send_request.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <cstring>

#include "common/log_call.h"
#include "internet/core/interface_list.h"
#include "internet/core/wire_conventions.h"
#include "ozm/tevn/tevn_api.h"

namespace ozm {
namespace tevn {

namespace {

// A fixed-width text field up to its first NUL, never past its width.
std::string Field(const char* field, size_t width) {
  // strnlen stops at the width, so an unterminated field is read safely. Example with width 8:
  // "ABC" followed by NULs gives "ABC", and eight non-NUL bytes give all eight.
  return std::string(field, strnlen(field, width));
}

bool Send(const std::shared_ptr<Session>& session, std::string text) {
  // A null session yields false without calling SendMsg.
  return session != nullptr && session->SendMsg(std::move(text));
}

}  // namespace

const std::string PushSendRequest::_module_name = "PushSendRequest";

std::string PushSendRequest::MacAddress() { return JoinHardwareAddresses(ListInterfaces(), false); }

bool PushSendRequest::SendLogonRequest(uint64_t id, const std::shared_ptr<Session>& session) {
  if (session == nullptr) return false;
  // The config is read at send time, so a logon after a reconnect uses whatever credentials the
  // session holds then.
  const SessionCfg cfg = session->GetCfg();
  RequestWriter writer;
  WriteRequestHeaders(writer, id, cfg.username, cfg.token, false).End();
  writer.Method("ReqLogon");
  writer.BeginParams()
      .Text("Username", cfg.username)
      .Text("Password", cfg.password)
      .Text("MacAddress", MacAddress())
      .Text("Version", ITEVNapi::GetVersion())
      .Uint("ProcessId", static_cast<uint32_t>(getpid()))
      .End();
  // The logon request carries the password, hardware addresses, library version and process id.
  const bool sent = Send(session, writer.Finish());
  if (!sent) {
    // Failures are logged through logon_fail_gate_, which limits how often this line is written.
    OZM_LOG_GATED(logon_fail_gate_, wug::log::kError, 20600, "Logon",
                  "PushImpl send logon request failed!");
  }
  return sent;
}

bool PushSendRequest::SendLogoutRequest(uint64_t id, const std::shared_ptr<Session>& session) {
  if (session == nullptr) return false;
  const SessionCfg cfg = session->GetCfg();
  RequestWriter writer;
  WriteRequestHeaders(writer, id, cfg.username, cfg.token, true).End();
  writer.Method("ReqLogout");
  return Send(session, writer.Finish());
}

bool PushSendRequest::SendSubscribeRequest(uint64_t id, const SubscribeItem& item,
                                           const std::shared_ptr<Session>& session,
                                           const std::string& method) {
  if (session == nullptr) return false;
  const SessionCfg cfg = session->GetCfg();
  RequestWriter writer;
  WriteRequestHeaders(writer, id, cfg.username, cfg.token, true).End();
  writer.Method(method);
  writer.BeginParams()
      .Uint("marketType", item.market_type)
      .Uint("categoryType", item.category_type)
      .Uint("subscribeDataType", item.flag)
      .Text("securityCode", Field(item.security_code, sizeof(item.security_code)))
      .End();
  return Send(session, writer.Finish());
}

bool PushSendRequest::SendSubFactorRequest(uint64_t id, const SubFactorItem& item,
                                           const std::shared_ptr<Session>& session,
                                           const std::string& method) {
  if (session == nullptr) return false;
  const SessionCfg cfg = session->GetCfg();
  RequestWriter writer;
  // Unlike a plain subscription, the factor request carries its three texts among the headers and
  // sends an empty params block.
  WriteRequestHeaders(writer, id, cfg.username, cfg.token, true)
      .Text("factor_type", Field(item.factor_type, sizeof(item.factor_type)))
      .Text("factor_sub_type", Field(item.factor_sub_type, sizeof(item.factor_sub_type)))
      .Text("factor_name", Field(item.factor_name, sizeof(item.factor_name)))
      .End();
  writer.Method(method);
  writer.BeginParams().End();
  return Send(session, writer.Finish());
}

bool PushSendRequest::SendSubRequest(const CacheSubscribe& cache,
                                     const std::shared_ptr<Session>& session) {
  // cache.factor selects the type that RequestAdd copied into cache.item, so the memcpy restores
  // the same item.
  if (cache.factor) {
    SubFactorItem item;
    std::memcpy(&item, cache.item, sizeof(item));
    // cache.subscribe chooses the method name. The cached request_id is kept, so an answer matches
    // the original entry.
    return SendSubFactorRequest(cache.request_id, item, session,
                                cache.subscribe ? "ReqSubFactor" : "ReqUnSubFactor");
  }
  SubscribeItem item;
  std::memcpy(&item, cache.item, sizeof(item));
  return SendSubscribeRequest(cache.request_id, item, session,
                              cache.subscribe ? "ReqSubscribe" : "ReqUnSubscribe");
}

bool PushSendRequest::SendCodelistRequest(uint64_t id, const std::string& security,
                                          const std::shared_ptr<Session>& session) {
  if (session == nullptr) return false;
  const SessionCfg cfg = session->GetCfg();
  RequestWriter writer;
  WriteRequestHeaders(writer, id, cfg.username, cfg.token, true).End();
  writer.Method("ReqGetCodeTableList");
  writer.BeginParams().Text("Security", security).End();
  return Send(session, writer.Finish());
}

bool PushSendRequest::SendCompleteNotice(uint64_t id, const std::shared_ptr<Session>& session) {
  if (session == nullptr) return false;
  const SessionCfg cfg = session->GetCfg();
  RequestWriter writer;
  WriteRequestHeaders(writer, id, cfg.username, cfg.token, true).End();
  writer.Method("ReqGetCodelistComplete");
  return Send(session, writer.Finish());
}

bool PushSendRequest::SendUpadatePasswordRequest(uint64_t id, const UpdatePassWordReq& req,
                                                 const std::shared_ptr<Session>& session) {
  if (session == nullptr) return false;
  const SessionCfg cfg = session->GetCfg();
  RequestWriter writer;
  WriteRequestHeaders(writer, id, cfg.username, cfg.token, true).End();
  writer.Method("ReqUpdatePassword");
  // The passwords are copied into locals so they can be cleansed once written; a plain std::string
  // destructor would free them without clearing.
  std::string old_password = Field(req.old_password, sizeof(req.old_password));
  std::string new_password = Field(req.new_password, sizeof(req.new_password));
  writer.BeginParams()
      .Text("user_name", cfg.username)
      .Text("old_password", old_password)
      .Text("new_password", new_password)
      .End();
  OPENSSL_cleanse(old_password.data(), old_password.size());
  OPENSSL_cleanse(new_password.data(), new_password.size());
  return Send(session, writer.Finish());
}

}  // namespace tevn
}  // namespace ozm
