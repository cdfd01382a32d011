/*
 * Builds replay requests as JSON text and sends each one in a single pool-allocated frame: the
 * request header, then the text, then a terminating NUL. Plain and kline requests differ in how
 * the message type is chosen: the request's md_data_type, or a type derived from cyc_type. Both
 * carry the task id as the request id. Cancels reuse the same frame layout with kMsgCancel.
 */
#include "modules/replay/replay_req_sender.h"

#include <openssl/crypto.h>

#include <cstring>

#include "common/log_call.h"
#include "modules/common/request_header.h"
#include "modules/replay/memory_pool.h"
#include "modules/replay/utils.h"

namespace ozm::modules::replay {

const std::string ReplayReqSender::_module_name = "ReplayReqSender";

// Example: a 100-character JSON text gives a body length of 101 and a frame of kRequestHeaderSize
// + 101 bytes. The header's length field is 32 bits, hence the limit checked next, before anything
// is allocated.
bool SendJsonFrame(Session& session, uint8_t version, uint16_t msg_type, uint64_t request_id,
                   const std::string& json, bool wipe) {
  // Header, text, terminating NUL.
  const uint64_t size = kRequestHeaderSize + json.size() + 1;
  if (json.size() + 1 > UINT32_MAX) return false;
  char* frame = static_cast<char*>(MemoryPool::NewMemory(size));
  if (frame == nullptr) return false;
  WriteRequestHeader(frame, version, msg_type, request_id, static_cast<uint32_t>(json.size() + 1));
  std::memcpy(frame + kRequestHeaderSize, json.data(), json.size());
  const bool sent = session.Send(frame, size);
  // With wipe set, the frame is cleansed before it returns to the pool; the three senders in this
  // file pass false.
  if (wipe) OPENSSL_cleanse(frame, size);
  MemoryPool::DeleteMemory(frame);
  return sent;
}

int ReplayReqSender::SendReplayReq(const ReqReplayFields& req, Session& session,
                                   uint16_t sub_num) const {
  std::string json;
  std::string codes;
  // codes receives the security codes, which are used only for the log line.
  Utils::QueryReqBuildJson(req, json, codes, sub_num);
  const uint16_t data_type = req.md_data_type;
  if (!SendJsonFrame(session, version_, data_type, req.task_id, json, false)) {
    OZM_LOG(wug::log::kError, 20202, "ReplayUnionReq",
            "Failure to send replayUnion request, session = {1}", session.GetRemark());
    return kReplaySendFailed;
  }
  OZM_LOG(wug::log::kInfo, 20200, "ReplayUnionReq",
          "send replayUnion request successfully, session = {1}", session.GetRemark());
  OZM_LOG(wug::log::kInfo, 20201, "ReplayUnionReq",
          "The data_type is {1}, security_code is {2}, sub_num is {3}",
          Utils::TransforDataType(data_type), codes, sub_num);
  return kReplaySuccess;
}

int ReplayReqSender::SendReplayKlineReq(const ReqReplayKlineFields& req, Session& session,
                                        uint16_t sub_num) const {
  std::string json;
  std::string codes;
  Utils::QueryReqBuildJson(req, json, codes, sub_num);
  const uint16_t data_type = Utils::ConvertCyctypeToMdDataType(req.cyc_type);
  if (!SendJsonFrame(session, version_, data_type, req.task_id, json, false)) {
    OZM_LOG(wug::log::kError, 20205, "ReplayKlineReq",
            "Failure to send replayKline request, session = {1}", session.GetRemark());
    return kReplaySendFailed;
  }
  OZM_LOG(wug::log::kInfo, 20203, "ReplayKlineReq",
          "send replaykline request successfully, session = {1}", session.GetRemark());
  OZM_LOG(wug::log::kInfo, 20204, "ReplayKlineReq", "The data_type is {1}, security_code is {2}",
          Utils::TransforDataType(data_type), codes);
  return kReplaySuccess;
}

bool ReplayReqSender::SendCancelReplayTask(uint64_t task_id, const ReplayService& service,
                                           Session& session) const {
  std::string json;
  // The cancel body is built from the service, not from the task; the task id travels in the
  // header's request id.
  Utils::QueryReqBuildJson(service, json);
  if (!SendJsonFrame(session, version_, kMsgCancel, task_id, json, false)) {
    OZM_LOG(wug::log::kError, 20207, "CancelTask",
            "Tcp replay client failed to send cancel task request, task_id = {1}", task_id);
    return false;
  }
  OZM_LOG(wug::log::kInfo, 20206, "CancelTask",
          "Tcp replay client send cancel task request successfully, task_id = {1}", task_id);
  return true;
}

}  // namespace ozm::modules::replay
