// The push channel's messages: logon and its answer, logout notice, the
// application's requests with their writers and the factor permission check,
// the password change and its answer, and the replay of every saved request
// after a logon. The connection and framing are in tcp_protocol_decode.cc.
#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "coloc/channels/factor_sub_manager.h"
#include "coloc/channels/push_frame.h"
#include "coloc/channels/push_messages.h"
#include "coloc/channels/subscribe_manager.h"
#include "coloc/channels/tcp_protocol_decode.h"
#include "coloc/core/memory_pool.h"
#include "coloc/core/utils.h"
#include "common/log_call.h"
#include "common/time_scale.h"

namespace ozm::wjp {
namespace {

namespace wire = ozm::protocol::wjp;
using wire::FieldText;
using wire::WJPFactorSubscriptionReq;
using wire::WJPSubscriptionReq;
using wire::WJPUpdatePassWordReq;

// Event levels and codes of the core's event report.
constexpr uint32_t kEventInfo = 1;
constexpr uint32_t kEventWarn = 2;
constexpr uint32_t kEventError = 3;
// ReportEvent receives these codes on logon: success goes with kEventInfo; a failure goes with
// kEventWarn when the channel closes and connects again, and with kEventError when the core has to
// restart its services.
constexpr uint32_t kChannelTCPLogonSuccess = 10;
constexpr uint32_t kChannelTCPLogonFailed = 11;

// Logon answer codes with a meaning of their own; every other code is a
// refusal that the channel answers by connecting again.
constexpr int32_t kLogonAccepted = 0;
// For this code alone, OnLogonAck calls settings_.on_restart and leaves the connection open
// instead of closing it.
constexpr int32_t kLogonRedoUms = 4;

// Longest wait for a password answer, 40 seconds before common::Scaled adjusts it. When it passes,
// SendUpdatePassWordReq gives up and returns false.
constexpr std::chrono::milliseconds kPasswordAnswerWait{40000};
// What a password answer too short to hold its code counts as.
constexpr int32_t kPasswordAnswerUnreadable = -100;

// Logged in place of the old and the new password, so neither reaches the log.
constexpr char kHidden[] = "<hidden>";
// A factor field holding exactly this text matches any value; CheckFactorPermisson decides such
// requests by their pattern and never looks them up in factor_permissions_.
constexpr std::string_view kWildcard = "all";

// Only the low 8 bits of the configured value go into a frame header; for example 0x105 becomes
// 0x05.
uint8_t CompressByte(uint32_t compress) { return static_cast<uint8_t>(compress & 0xFF); }

// Turns a fixed-width field into an owned string, cut where FieldText ends it, for use as a log
// argument.
std::string Text(const char* field, size_t width) { return std::string(FieldText(field, width)); }

// A block of the record pool holding one outgoing frame. Frames carry
// passwords and the token, so every block is wiped before it goes back,
// however the send ends.
class PoolFrame {
 public:
  // The pool may hand back null. Callers test the frame through operator bool before writing to
  // it, and size_ is kept even then so the failure can be logged with its size.
  explicit PoolFrame(uint64_t size)
      : size_(size), data_(static_cast<char*>(MemoryPool::NewMemory(size))) {}
  // Because the destructor also releases, the block is wiped on every early return without a
  // Release call on each path.
  ~PoolFrame() { Release(); }
  PoolFrame(const PoolFrame&) = delete;
  PoolFrame& operator=(const PoolFrame&) = delete;

  explicit operator bool() const { return data_ != nullptr; }
  char* data() const { return data_; }
  uint64_t size() const { return size_; }

  // Calling this twice does no harm, because data_ is null after the first call. Callers release
  // right after the send so that credentials do not stay in the pool while the result is logged.
  void Release() {
    if (data_ == nullptr) return;
    OPENSSL_cleanse(data_, size_);
    MemoryPool::DeleteMemory(data_);
    data_ = nullptr;
  }

 private:
  const uint64_t size_;
  char* data_;
};

}  // namespace

// ---- Logon -------------------------------------------------------------------

void TcpProtocolDecode::Logon() {
  // The authority length is checked before the frame is sized from it. A text over the limit sends
  // nothing at all, and the session is left waiting with no logon request.
  const std::string& authority = logon_authority_text_;
  if (authority.size() > wire::kMaxLogonAuthority) {
    OZM_LOG(wug::log::kError, 200097, "Logon",
            "Logon authority text too long, length = {1}, limit = {2}, remark = {3}",
            static_cast<uint64_t>(authority.size()), wire::kMaxLogonAuthority, remark_);
    return;
  }
  // The frame length grows with the authority text, so one logon frame differs in size from the
  // next.
  PoolFrame frame(wire::LogonFrameSize(authority.size()));
  if (!frame) {
    OZM_LOG(wug::log::kError, 200096, "wjp", "NewMemory failed, size = {1}", frame.size());
    OZM_LOG(wug::log::kError, 200030, "Logon",
            "Tcp push client failed to send logon request, session = {1}, remark = {2}",
            session_.GetRemark(), remark_);
    return;
  }
  wire::LogonFields fields;
  // The wire field is in milliseconds, so the heartbeat period, kept in seconds, is multiplied by
  // 1000.
  fields.heartbeat_ms = kHeartbeatPeriodSeconds * 1000;
  fields.compress = settings_.compress;
  fields.username = settings_.username;
  fields.password = settings_.password;
  fields.token = settings_.token;
  fields.authority = authority;
  // fields.compress carries the full configured value, while the header byte gets only its low 8
  // bits.
  wire::WriteLogonFrame(frame.data(), fields, CompressByte(settings_.compress));
  const bool sent = session_.Send(frame.data(), frame.size());
  // Credentials are wiped as soon as the send returns, before anything is logged.
  frame.Release();
  if (sent) {
    OZM_LOG(wug::log::kInfo, 200029, "Logon",
            "Tcp push client send logon request successfully, session = {1}, remark = {2}",
            session_.GetRemark(), remark_);
  } else {
    OZM_LOG(wug::log::kError, 200030, "Logon",
            "Tcp push client failed to send logon request, session = {1}, remark = {2}",
            session_.GetRemark(), remark_);
  }
}

// Three outcomes: on acceptance the session enters logon and every saved request is replayed; code
// kLogonRedoUms hands over to the core's restart; any other code, or an unreadable answer, closes
// the endpoint so that the channel connects again.
void TcpProtocolDecode::OnLogonAck(const char* payload, uint64_t length) {
  wire::ReceivedAnswer answer;
  // An answer too short to read is handled like a refusal: the endpoint closes and a warn-level
  // failure is reported.
  if (!wire::ReadLogonAnswer(payload, length, &answer)) {
    OZM_LOG(wug::log::kError, 200094, "Logon",
            "Tcp push client logon answer too short, length = {1}, session = {2}, remark = {3}",
            length, session_.GetRemark(), remark_);
    session_.CloseEndpoint();
    ReportEvent(kEventWarn, kChannelTCPLogonFailed, "Logon failed");
    return;
  }

  if (answer.code == kLogonAccepted) {
    {
      // Requests that arrive from here on queue behind the replay.
      std::lock_guard<std::mutex> lock(replay_mutex_);
      // Leftovers from an earlier logon are dropped because the replay sends the managers' saved
      // copies again, and those copies already hold every request.
      replaying_ = true;
      deferred_.clear();
    }
    if (!session_.EnterLogon()) {
      // The connection that asked has gone meanwhile; the next one logs on
      // by itself.
      {
        // SendPreSubReq is not called on this path, and it is what normally lowers the flag.
        // Without resetting it here, every later request would be deferred and never sent.
        std::lock_guard<std::mutex> lock(replay_mutex_);
        replaying_ = false;
        deferred_.clear();
      }
      OZM_LOG(wug::log::kWarn, 200098, "Logon",
              "Logon answer without a connection waiting for it, remark = {1}", remark_);
      return;
    }
    OZM_LOG(wug::log::kInfo, 200035, "Logon",
            "Tcp push client logon successfully, session = {1}, remark = {2}, message = {3}",
            session_.GetRemark(), remark_, answer.text);
    // The replay runs on this thread and finishes before the success event is reported.
    SendPreSubReq();
    ReportEvent(kEventInfo, kChannelTCPLogonSuccess, "Logon successfully");
    return;
  }

  if (answer.code == kLogonRedoUms) {
    // The connection stays, not logged on, until the core's new start of the
    // services releases this channel.
    OZM_LOG(wug::log::kError, 200036, "Logon",
            "Tcp push client logon failed, session = {1}, remark = {2}, reason = {3}",
            session_.GetRemark(), remark_, answer.text);
    // on_restart may be empty; it is called only when it is set.
    if (settings_.on_restart) settings_.on_restart();
    ReportEvent(kEventError, kChannelTCPLogonFailed, "Logon failed");
    return;
  }

  // The cast means a negative code appears in the log as a large unsigned number.
  OZM_LOG(wug::log::kError, 200037, "Logon",
          "Tcp push client logon failed, session = {1}, remark = {2}, err_code = {3}, "
          "reason = {4}",
          session_.GetRemark(), remark_, static_cast<uint32_t>(answer.code), answer.text);
  // The endpoint-closed event that follows brings the reconnect.
  session_.CloseEndpoint();
  ReportEvent(kEventWarn, kChannelTCPLogonFailed, "Logon failed");
}

// Closing the endpoint leads to the same reconnect as a refused logon.
void TcpProtocolDecode::OnLogout() { session_.CloseEndpoint(); }

// ---- Requests of the application ------------------------------------------------

TcpProtocolDecode::Admission TcpProtocolDecode::Admit(const DeferredRequest& request) {
  try {
    std::lock_guard<std::mutex> lock(replay_mutex_);
    if (replaying_) {
      deferred_.push_back(request);
      return Admission::kDeferred;
    }
  } catch (const std::exception&) {
    // Out of memory: the request stays saved and goes out with the next
    // replay.
    return Admission::kRefused;
  }
  return session_.state() == kSessionLogon ? Admission::kSend : Admission::kRefused;
}

// Passes a deferred request to the writer for its msg_type. A type with no writer is dropped
// without a log, and the writers' results are not used.
void TcpProtocolDecode::SendRequest(const DeferredRequest& request) {
  switch (request.msg_type) {
    case datatype::kSubscribeReq:
      SendSubReq(request.subscription);
      break;
    case datatype::kUnSubscribeReq:
      SendUnSubReq(request.subscription);
      break;
    case datatype::kFactorSubscribeReq:
      SendFactorSubReq(request.factor);
      break;
    case datatype::kFactorUnSubscribeReq:
      SendFactorUnSubReq(request.factor);
      break;
    default:
      break;
  }
}

// A null request is ignored. The request is copied into a DeferredRequest before Admit so that a
// deferred copy outlives the caller's pointer. A deferred request is logged as added but not sent
// here, because the replay sends it.
void TcpProtocolDecode::AddSubReq(const WJPSubscriptionReq* req) {
  if (req == nullptr) return;
  DeferredRequest request;
  request.msg_type = datatype::kSubscribeReq;
  request.subscription = *req;
  const Admission admission = Admit(request);
  if (admission == Admission::kRefused) {
    OZM_LOG(wug::log::kInfo, 200050, "AddSubReq",
            "Subscripion is not supported when login is not successful.");
    return;
  }
  OZM_LOG(wug::log::kInfo, 200051, "AddSubReq", "add subscribe require");
  if (admission == Admission::kSend) SendSubReq(*req);
}

// Same path as AddSubReq, for unsubscribing.
void TcpProtocolDecode::AddUnSubReq(const WJPSubscriptionReq* req) {
  if (req == nullptr) return;
  DeferredRequest request;
  request.msg_type = datatype::kUnSubscribeReq;
  request.subscription = *req;
  const Admission admission = Admit(request);
  if (admission == Admission::kRefused) {
    OZM_LOG(wug::log::kInfo, 200056, "AddUnSubReq",
            "Subscripion is not supported when login is not successful.");
    return;
  }
  OZM_LOG(wug::log::kInfo, 200057, "AddUnSubReq", " unsubscribe require");
  if (admission == Admission::kSend) SendUnSubReq(*req);
}

// Same path as AddSubReq, for factor subscriptions; the permission check happens later, in the
// writer.
void TcpProtocolDecode::AddFactorSubReq(const WJPFactorSubscriptionReq* req) {
  if (req == nullptr) return;
  DeferredRequest request;
  request.msg_type = datatype::kFactorSubscribeReq;
  request.factor = *req;
  const Admission admission = Admit(request);
  if (admission == Admission::kRefused) {
    OZM_LOG(wug::log::kInfo, 200062, "AddFactorSubReq",
            "Subscripion is not supported when login is not successful.");
    return;
  }
  OZM_LOG(wug::log::kInfo, 200063, "AddFactorSubReq", " AddFactorSub require");
  if (admission == Admission::kSend) SendFactorSubReq(*req);
}

void TcpProtocolDecode::AddFactorUnSubReq(const WJPFactorSubscriptionReq* req) {
  if (req == nullptr) return;
  DeferredRequest request;
  request.msg_type = datatype::kFactorUnSubscribeReq;
  request.factor = *req;
  const Admission admission = Admit(request);
  if (admission == Admission::kRefused) {
    OZM_LOG(wug::log::kInfo, 200072, "AddFactorUnSubReq",
            "Subscripion is not supported when login is not successful.");
    return;
  }
  OZM_LOG(wug::log::kInfo, 200073, "AddFactorUnSubReq", " FactorUnSub require");
  if (admission == Admission::kSend) SendFactorUnSubReq(*req);
}

// A password change is never deferred behind a replay; only the session state is checked. On
// success the caller blocks in SendUpdatePassWordReq until an answer arrives, the wait times out,
// or the wait is aborted.
bool TcpProtocolDecode::AddUpdatePassWordReq(const WJPUpdatePassWordReq* req) {
  if (req == nullptr) return false;
  if (session_.state() != kSessionLogon) {
    OZM_LOG(wug::log::kWarn, 200074, "AddUpdatePassWordReq",
            "UpdatePassWord is not supported when login is not successful.");
    return false;
  }
  return SendUpdatePassWordReq(*req);
}

// ---- Writers --------------------------------------------------------------------

bool TcpProtocolDecode::SendSubReq(const WJPSubscriptionReq& req) {
  // The outcome of the send is only logged; the return value does not report it. The frame is
  // wiped when it leaves scope.
  PoolFrame frame(wire::kSubscriptionFrameSize);
  if (!frame) {
    OZM_LOG(wug::log::kError, 200096, "wjp", "NewMemory failed, size = {1}", frame.size());
    return true;
  }
  const uint8_t compress = CompressByte(settings_.compress);
  wire::WriteSubscriptionFrame(frame.data(), datatype::kSubscribeReq, req, compress);
  OZM_LOG(wug::log::kInfo, 200052, "SubscriptionReqInfo",
          "msg_type = {1}, msg_cnt = {2}, compress = {3}", uint32_t{datatype::kSubscribeReq},
          uint32_t{1}, uint32_t{compress});
  OZM_LOG(wug::log::kInfo, 200053, "SubscriptionItemInfo",
          "market:<{1}>, sub_type:<{2}>, security_code:<{3}>",
          Utils::ConvertToMarketType(req.market), Utils::ConvertSubTypeToStr(req.flag),
          Text(req.security_code, sizeof(req.security_code)));
  if (session_.SendLoggedOn(frame.data(), frame.size())) {
    OZM_LOG(wug::log::kInfo, 200054, "SendSubReq",
            "send subscribe request successfully, session = {1}, remark = {2}",
            session_.GetRemark(), remark_);
  } else {
    OZM_LOG(wug::log::kError, 200055, "SendSubReq",
            "Failure to send subscribe request, session = {1}, remark = {2}", session_.GetRemark(),
            remark_);
  }
  return true;
}

bool TcpProtocolDecode::SendUnSubReq(const WJPSubscriptionReq& req) {
  PoolFrame frame(wire::kSubscriptionFrameSize);
  if (!frame) {
    OZM_LOG(wug::log::kError, 200096, "wjp", "NewMemory failed, size = {1}", frame.size());
    return true;
  }
  const uint8_t compress = CompressByte(settings_.compress);
  wire::WriteSubscriptionFrame(frame.data(), datatype::kUnSubscribeReq, req, compress);
  OZM_LOG(wug::log::kInfo, 200058, "SubscriptionUnReqInfo",
          "msg_type = {1}, msg_cnt = {2}, compress = {3}", uint32_t{datatype::kUnSubscribeReq},
          uint32_t{1}, uint32_t{compress});
  OZM_LOG(wug::log::kInfo, 200059, "SubscriptionItemInfo",
          "market:<{1}>, sub_type:<{2}>, security_code:<{3}>",
          Utils::ConvertToMarketType(req.market), Utils::ConvertSubTypeToStr(req.flag),
          Text(req.security_code, sizeof(req.security_code)));
  if (session_.SendLoggedOn(frame.data(), frame.size())) {
    OZM_LOG(wug::log::kInfo, 200060, "SendUnSubReq",
            "send unsubscribe request successfully, session = {1}, remark = {2}",
            session_.GetRemark(), remark_);
  } else {
    OZM_LOG(wug::log::kError, 200061, "SendUnSubReq",
            "Failure to send unsubscribe request, session = {1}, remark = {2}",
            session_.GetRemark(), remark_);
  }
  return true;
}

// The permission check comes before any allocation. A refused factor returns false and nothing
// goes out, and this holds for requests sent during a replay as well.
bool TcpProtocolDecode::SendFactorSubReq(const WJPFactorSubscriptionReq& req) {
  if (!CheckFactorPermisson(req)) {
    OZM_LOG(wug::log::kWarn, 200064, "SendFactorSubReq",
            "Factor subscription failed, factor_type = {1}, factor_sub_type = {2}, "
            "factor_name = {3}",
            Text(req.factor_type, sizeof(req.factor_type)),
            Text(req.factor_sub_type, sizeof(req.factor_sub_type)),
            Text(req.factor_name, sizeof(req.factor_name)));
    return false;
  }
  PoolFrame frame(wire::kFactorFrameSize);
  if (!frame) {
    OZM_LOG(wug::log::kError, 200096, "wjp", "NewMemory failed, size = {1}", frame.size());
    return true;
  }
  const uint8_t compress = CompressByte(settings_.compress);
  wire::WriteFactorFrame(frame.data(), datatype::kFactorSubscribeReq, req, compress);
  OZM_LOG(wug::log::kInfo, 200065, "SendFactorSubReq",
          "msg_type = {1}, msg_cnt = {2}, compress = {3}", uint32_t{datatype::kFactorSubscribeReq},
          uint32_t{1}, uint32_t{compress});
  OZM_LOG(wug::log::kInfo, 200066, "SubscriptionItemInfo",
          "factor_type:<{1}>, factor_sub_type:<{2}>, factor_name:<{3}>",
          Text(req.factor_type, sizeof(req.factor_type)),
          Text(req.factor_sub_type, sizeof(req.factor_sub_type)),
          Text(req.factor_name, sizeof(req.factor_name)));
  if (session_.SendLoggedOn(frame.data(), frame.size())) {
    OZM_LOG(wug::log::kInfo, 200067, "SendFactorSubReq",
            "send factor subscribe request successfully, session = {1}, remark = {2}",
            session_.GetRemark(), remark_);
  } else {
    OZM_LOG(wug::log::kError, 200068, "SendFactorSubReq",
            "Failure to send subscribe request, session = {1}, remark = {2}", session_.GetRemark(),
            remark_);
  }
  return true;
}

// Same checks and frame as SendFactorSubReq, with the unsubscribe message type.
bool TcpProtocolDecode::SendFactorUnSubReq(const WJPFactorSubscriptionReq& req) {
  if (!CheckFactorPermisson(req)) {
    OZM_LOG(wug::log::kWarn, 200081, "SendFactorUnSubReq",
            "Factor subscription failed, factor_type = {1}, factor_sub_type = {2}, "
            "factor_name = {3}",
            Text(req.factor_type, sizeof(req.factor_type)),
            Text(req.factor_sub_type, sizeof(req.factor_sub_type)),
            Text(req.factor_name, sizeof(req.factor_name)));
    return false;
  }
  PoolFrame frame(wire::kFactorFrameSize);
  if (!frame) {
    OZM_LOG(wug::log::kError, 200096, "wjp", "NewMemory failed, size = {1}", frame.size());
    return true;
  }
  const uint8_t compress = CompressByte(settings_.compress);
  wire::WriteFactorFrame(frame.data(), datatype::kFactorUnSubscribeReq, req, compress);
  OZM_LOG(wug::log::kInfo, 200082, "SendFactorUnSubReq",
          "msg_type = {1}, msg_cnt = {2}, compress = {3}",
          uint32_t{datatype::kFactorUnSubscribeReq}, uint32_t{1}, uint32_t{compress});
  OZM_LOG(wug::log::kInfo, 200083, "SubscriptionItemInfo",
          "factor_type:<{1}>, factor_sub_type:<{2}>, factor_name:<{3}>",
          Text(req.factor_type, sizeof(req.factor_type)),
          Text(req.factor_sub_type, sizeof(req.factor_sub_type)),
          Text(req.factor_name, sizeof(req.factor_name)));
  if (session_.SendLoggedOn(frame.data(), frame.size())) {
    OZM_LOG(wug::log::kInfo, 200084, "SendFactorUnSubReq",
            "send factor unsubscribe request successfully, session = {1}, remark = {2}",
            session_.GetRemark(), remark_);
  } else {
    OZM_LOG(wug::log::kError, 200085, "SendFactorUnSubReq",
            "Failure to send unsubscribe request, session = {1}, remark = {2}",
            session_.GetRemark(), remark_);
  }
  return true;
}

// Worked cases: (all,all,all) is true; (all,x,all) is false; (A,all,all) is true; (A,all,n) is
// false; (A,B,all) is true with no lookup; (A,B,n) is true only if factor_permissions_[A][B] holds
// n. Text is compared exactly as FieldText gives it.
bool TcpProtocolDecode::CheckFactorPermisson(const WJPFactorSubscriptionReq& req) const {
  const std::string_view type = FieldText(req.factor_type, sizeof(req.factor_type));
  const std::string_view sub_type = FieldText(req.factor_sub_type, sizeof(req.factor_sub_type));
  const std::string_view name = FieldText(req.factor_name, sizeof(req.factor_name));
  const bool type_all = type == kWildcard;
  const bool sub_type_all = sub_type == kWildcard;
  const bool name_all = name == kWildcard;
  // "all" in one place needs "all" in every later place; such requests are
  // decided by their pattern alone.
  if (type_all) return sub_type_all && name_all;
  if (sub_type_all) return name_all;
  if (name_all) return true;

  // factor_permissions_ maps a type to its sub-types and each sub-type to a set of names. A miss
  // at any level logs a warning of its own and refuses the request.
  const auto type_entry = factor_permissions_.find(std::string(type));
  if (type_entry == factor_permissions_.end()) {
    OZM_LOG(wug::log::kWarn, 200069, "CheckFactorPermisson",
            "Factor permissions do not contain this factor_type.");
    return false;
  }
  const auto sub_type_entry = type_entry->second.find(std::string(sub_type));
  if (sub_type_entry == type_entry->second.end()) {
    OZM_LOG(wug::log::kWarn, 200070, "CheckFactorPermisson",
            "Factor permissions do not contain this factor_sub_type.");
    return false;
  }
  if (sub_type_entry->second.count(std::string(name)) == 0) {
    OZM_LOG(wug::log::kWarn, 200071, "CheckFactorPermisson",
            "Factor permissions do not contain this factor_name.");
    return false;
  }
  return true;
}

// ---- Password change ------------------------------------------------------------

bool TcpProtocolDecode::SendUpdatePassWordReq(const WJPUpdatePassWordReq& req) {
  {
    // An answer left over from an earlier change that timed out belongs to
    // that change, not to this one.
    std::lock_guard<std::mutex> lock(answer_mutex_);
    // Once AbortPasswordWait has run the flag stays set, so after the channel stops every change
    // fails at once, before anything is sent.
    if (password_aborted_) return false;
    password_code_ = -1;
    password_answered_ = false;
  }
  PoolFrame frame(wire::kPasswordFrameSize);
  if (!frame) {
    OZM_LOG(wug::log::kError, 200096, "wjp", "NewMemory failed, size = {1}", frame.size());
    return false;
  }
  wire::WritePasswordFrame(frame.data(), req, CompressByte(settings_.compress));
  OZM_LOG(wug::log::kInfo, 200075, "SendUpdatePassWordReq",
          "username:<{1}>, old_password:<{2}>, new_password:<{3}>",
          Text(req.username, sizeof(req.username)), kHidden, kHidden);
  const bool sent = session_.SendLoggedOn(frame.data(), frame.size());
  // Released before the wait, so the passwords are not held in pool memory for up to the full
  // answer timeout.
  frame.Release();
  if (!sent) {
    OZM_LOG(wug::log::kError, 200078, "SendUpdatePassWordReq",
            "Failure to send update password request, session = {1}, remark = {2}",
            session_.GetRemark(), remark_);
    return false;
  }
  OZM_LOG(wug::log::kInfo, 200076, "SendUpdatePassWordReq",
          "Successfully sent update password request, session = {1}, remark = {2}",
          session_.GetRemark(), remark_);

  // An answer delivered between the send and this lock is not lost: password_answered_ was cleared
  // before the send, so the predicate sees the new answer at once.
  std::unique_lock<std::mutex> lock(answer_mutex_);
  const auto deadline = std::chrono::steady_clock::now() + common::Scaled(kPasswordAnswerWait);
  // The predicate guards against spurious wakeups. wait_until returns false only if the deadline
  // passes with neither flag set; an answer arriving later stays stored until the next change
  // clears it.
  const bool ended = answer_cv_.wait_until(
      lock, deadline, [this] { return password_answered_ || password_aborted_; });
  if (!ended) {
    lock.unlock();
    OZM_LOG(wug::log::kWarn, 200077, "SendUpdatePassWordReq",
            "Update password request reply timeout.");
    return false;
  }
  // When an answer and an abort both arrive, the answer wins.
  if (!password_answered_) {
    lock.unlock();
    OZM_LOG(wug::log::kWarn, 200099, "SendUpdatePassWordReq",
            "Update password request abandoned, the channel stops, remark = {1}", remark_);
    return false;
  }
  // The flags are cleared under the lock. Only code 0 counts as success; kPasswordAnswerUnreadable
  // and any other code return false.
  const int32_t code = password_code_;
  password_code_ = -1;
  password_answered_ = false;
  return code == 0;
}

// Reads one password-answer record and moves cursor past it by msg_len. Example: body_length 100,
// cursor 90, msg_len 20 gives 10 bytes present and available, a record at body+90, and cursor 110;
// that overruns, is logged, and is clamped to 100, and the answer is read from the 10 bytes. If
// cursor already sits at or past body_length, available is 0.
void TcpProtocolDecode::DoHandleUpdatePWRsp(const ozm::protocol::ItemHeader& header,
                                            const char* body, uint64_t& cursor,
                                            uint64_t body_length) {
  // With a count of 0 the cursor does not move and nothing is delivered, so a waiting change runs
  // until its timeout.
  if (header.msg_cnt == 0) return;
  // One record, whatever the count.
  const uint64_t present = cursor < body_length ? body_length - cursor : 0;
  const uint64_t available = header.msg_len < present ? header.msg_len : present;
  const char* record = body + (cursor < body_length ? cursor : body_length);
  cursor += header.msg_len;
  if (cursor > body_length) {
    OZM_LOG(wug::log::kError, 200079, "DoHandleUpdatePWRsp Error", "code msg {1} size {2},cnt {3}",
            header.msg_type, header.msg_len, header.msg_cnt);
    cursor = body_length;
  }
  wire::ReceivedAnswer answer;
  if (!wire::ReadPasswordAnswer(record, available, &answer)) {
    OZM_LOG(wug::log::kError, 200095, "DoHandleUpdatePWRsp Error",
            "Password answer too short, length = {1}", available);
    // Even an unreadable answer wakes the waiter, so the change fails now and not at its timeout.
    DeliverPasswordAnswer(kPasswordAnswerUnreadable);
    return;
  }
  if (answer.code != 0) {
    OZM_LOG(wug::log::kWarn, 200080, "DoHandleUpdatePWRsp",
            "Failed to Update password, error code is: {1}, error msg is: {2}.", answer.code,
            answer.text);
  }
  DeliverPasswordAnswer(answer.code);
}

// Stores the result and wakes every waiter. The notify happens after the lock is released.
void TcpProtocolDecode::DeliverPasswordAnswer(int32_t code) {
  {
    std::lock_guard<std::mutex> lock(answer_mutex_);
    password_code_ = code;
    password_answered_ = true;
  }
  answer_cv_.notify_all();
}

// The abort cannot be undone: it ends the current wait and makes every later password change fail.
// TcpWrapperImpl::Release calls it before clearing the managers' callbacks.
void TcpProtocolDecode::AbortPasswordWait() {
  {
    std::lock_guard<std::mutex> lock(answer_mutex_);
    password_aborted_ = true;
  }
  answer_cv_.notify_all();
}

// ---- Replay after logon ---------------------------------------------------------

std::function<void()> TcpProtocolDecode::before_replay_copy_for_test_;

namespace {

// Splits deferred requests by owning manager: factor types are dropped during FactorSubManager's
// copy, and all other types during SubscribeManager's copy.
bool IsFactorRequest(uint16_t msg_type) {
  return msg_type == datatype::kFactorSubscribeReq || msg_type == datatype::kFactorUnSubscribeReq;
}

}  // namespace

// Sends every request saved by the managers, then everything deferred meanwhile. EndReplay lowers
// replaying_ and empties deferred_ on every exit, including one through an exception.
bool TcpProtocolDecode::SendPreSubReq() {
  // However the replay ends, requests are no longer held back behind it.
  struct EndReplay {
    TcpProtocolDecode* channel;
    ~EndReplay() {
      std::lock_guard<std::mutex> lock(channel->replay_mutex_);
      channel->replaying_ = false;
      channel->deferred_.clear();
    }
  } end_replay{this};

  // Static hook, run at the start of the replay when it is set, before any copy is taken.
  if (before_replay_copy_for_test_) before_replay_copy_for_test_();

  // Copies taken under the managers' mutexes: applications may append while
  // the copies go out. A manager hands a request to the channel and saves it
  // under the same hold of its mutex, so a request deferred before the copy
  // is also in the copy: those are dropped from the deferred ones while the
  // manager's mutex is still held (manager mutex, then replay_mutex_), and
  // only requests accepted after the copy stay deferred. Each goes out once.
  auto drop_deferred = [this](bool factor_requests) {
    // With false this removes only subscription kinds, and with true only factor kinds, so each
    // manager's copy cancels only its own deferred requests.
    std::lock_guard<std::mutex> lock(replay_mutex_);
    deferred_.erase(std::remove_if(deferred_.begin(), deferred_.end(),
                                   [factor_requests](const DeferredRequest& request) {
                                     return IsFactorRequest(request.msg_type) == factor_requests;
                                   }),
                    deferred_.end());
  };
  const std::vector<PreSubscribeItem> subscriptions =
      SubscribeManager::GetPreSubscribeItems([&] { drop_deferred(false); });
  const std::vector<PreFactorSubItem> factors =
      FactorSubManager::GetPreSubFactorItems([&] { drop_deferred(true); });

  // Items with any other msg_type are skipped. req starts zeroed, so fields not copied are zero.
  for (const PreSubscribeItem& item : subscriptions) {
    WJPSubscriptionReq req{};
    req.flag = item.flag;
    req.market = item.market;
    std::memcpy(req.security_code, item.security_code, sizeof(req.security_code));
    if (item.msg_type == datatype::kSubscribeReq) {
      SendSubReq(req);
    } else if (item.msg_type == datatype::kUnSubscribeReq) {
      SendUnSubReq(req);
    }
  }
  // Factor items still pass through CheckFactorPermisson inside the writers, so a replayed factor
  // without permission is logged and dropped.
  for (const PreFactorSubItem& item : factors) {
    WJPFactorSubscriptionReq req{};
    std::memcpy(req.factor_type, item.factor_type, sizeof(req.factor_type));
    std::memcpy(req.factor_sub_type, item.factor_sub_type, sizeof(req.factor_sub_type));
    std::memcpy(req.factor_name, item.factor_name, sizeof(req.factor_name));
    if (item.msg_type == datatype::kFactorSubscribeReq) {
      SendFactorSubReq(req);
    } else if (item.msg_type == datatype::kFactorUnSubscribeReq) {
      SendFactorUnSubReq(req);
    }
  }

  // What arrived meanwhile goes out behind the copies, in the order it came;
  // once nothing is left, requests are sent directly again.
  for (;;) {
    // The batch is swapped out so that requests can keep queuing while it is sent without the
    // lock. replaying_ is cleared under the same lock as the empty check, so no request can be
    // deferred after the final check and then be left unsent.
    std::vector<DeferredRequest> batch;
    {
      std::lock_guard<std::mutex> lock(replay_mutex_);
      if (deferred_.empty()) {
        replaying_ = false;
        break;
      }
      batch.swap(deferred_);
    }
    for (const DeferredRequest& request : batch) SendRequest(request);
  }
  return true;
}

}  // namespace ozm::wjp
