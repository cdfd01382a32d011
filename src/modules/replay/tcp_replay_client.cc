/*
 * Implements the replay TCP client. Init copies the service settings, builds the io engine and an
 * endpoint with quick acknowledgement, and starts the reconnect thread, which makes an attempt
 * whenever the session reports the disconnected state. On connect, an engine thread sends the
 * service-type preamble and then the JSON logon; an accepted logon answer moves the session into
 * the logged-on state that the request senders check. HandleReceived cuts received bytes into
 * frames: those with task id zero are handled here as control frames, and the others are copied
 * into pool blocks for the sink. HandlerScope marks handler threads so Release never joins its own
 * thread, and the settings copy holding password and token is wiped on every exit path.
 */
#include "modules/replay/tcp_replay_client.h"

#include <openssl/crypto.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cstring>
#include <exception>
#include <string_view>

#include "common/exit_stop.h"
#include "common/frame_scan.h"
#include "common/json_nesting.h"
#include "common/little_endian.h"
#include "common/log_call.h"
#include "common/service_type_req.h"
#include "common/time_scale.h"
#include "modules/common/request_header.h"
#include "modules/replay/memory_pool.h"
#include "modules/replay/utils.h"
#include "wug/property_keys.h"

namespace ozm::modules::replay {
namespace {

namespace keys = wug::keys;

// The client whose handler runs on this thread, if any: such a thread may
// not release that client.
thread_local const TcpReplayClient* t_in_handler = nullptr;

class HandlerScope {
 public:
  // Saves the marker already set on this thread, so nested scopes restore it in order; the
  // destructor puts it back on every way out of a handler.
  explicit HandlerScope(const TcpReplayClient* client) : previous_(t_in_handler) {
    t_in_handler = client;
  }
  ~HandlerScope() { t_in_handler = previous_; }
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;

 private:
  const TcpReplayClient* previous_;
};

// Reads a fixed char field up to its first NUL, or the whole width when it has none, so an
// unterminated field is never read past its end.
std::string FieldText(const char* field, size_t width) {
  return std::string(field, strnlen(field, width));
}

// The logon answer's "code" as text: a string as it stands, a number as the
// digits sent; "" when absent or of another kind.
std::string CodeText(const rapidjson::Document& doc) {
  // A document that is not an object has no code; the empty result differs from "0", so OnLogonAck
  // treats it as a refused logon.
  if (!doc.IsObject()) return std::string();
  const auto member = doc.FindMember("code");
  if (member == doc.MemberEnd()) return std::string();
  const rapidjson::Value& value = member->value;
  // The document is parsed with numbers kept as strings, so a numeric code 0 arrives here as the
  // string "0" and matches just like a quoted one.
  if (value.IsString()) return std::string(value.GetString(), value.GetStringLength());
  // Booleans and null come back as literal words, which never equal "0", so such a logon is
  // refused and the word is logged.
  if (value.IsTrue()) return "true";
  if (value.IsFalse()) return "false";
  if (value.IsNull()) return "null";
  return std::string();
}

// OPENSSL_cleanse zeroes the secret fields in a way the compiler cannot drop as a dead store. It
// is called before each overwrite of service_ and on every failure and release path, so no old
// copy lingers.
void WipeService(ReplayService& service) {
  OPENSSL_cleanse(service.password, sizeof(service.password));
  OPENSSL_cleanse(service.token, sizeof(service.token));
}

}  // namespace

const std::string TcpReplayClient::_module_name = "TcpReplayClient";

TcpReplayClient::TcpReplayClient() { sender_.SetVersion(kVersion); }

// Release returns at once when the client is not running, and the wipe runs either way. A client
// that never started, or whose Init failed, still leaves no secrets behind.
TcpReplayClient::~TcpReplayClient() {
  Release();
  WipeService(service_);
}

// HandlerScope covers the engine handlers, and the id test covers the reconnect thread. Before
// Init, reconnect_thread_ holds a default id, which matches no running thread.
bool TcpReplayClient::OnOwnThread() const {
  return t_in_handler == this || std::this_thread::get_id() == reconnect_thread_.get_id();
}

bool TcpReplayClient::Init(ReplaySpi const* spi, const ReplayService& service,
                           std::shared_ptr<ReplayFrameSink> sink) {
  // Refuses a second Init while running. The fields written below are set before the reconnect
  // thread starts, which lets the threads read them without a lock.
  if (running_.load()) return false;
  spi_ = const_cast<ReplaySpi*>(spi);
  sink_ = std::move(sink);
  WipeService(service_);
  service_ = service;

  wug::Property engine_properties;
  engine_properties.SetValue(keys::kTxMinResidentMicro, 1);
  engine_properties.SetValue(keys::kRxMinResidentMicro, 1);
  engine_ = wug::io_engine::TcpEngine::Create(engine_properties);
  if (engine_ == nullptr) {
    OZM_LOG(wug::log::kError, 20300, "Init TcpReplayClient", "Create tcpengine failed, error <{1}>",
            wug::io_engine::TcpEngine::GetLastError());
    WipeService(service_);
    return false;
  }
  // The ip goes through FieldText, so an address that fills the whole field without a NUL still
  // gives a bounded string.
  wug::Property entry = wjp::RelayEndpointEntry(this, FieldText(service_.ip, sizeof(service_.ip)),
                                                service_.port, kHeartbeatPeriodSeconds);
  // A service writing each answer frame on its own, with Nagle's rule on,
  // holds a frame back until the one before it is acknowledged; delayed
  // acknowledgements here would stall the stream for the kernel's ack timer
  // (40 ms) many times per task.
  entry.SetValue(keys::kTcpQuickAck, true);
  session_.AddEndpointProperty(entry);
  // Disconnected is set before running_ becomes true and before the thread starts, so the thread's
  // first wait finds the disconnected state and tries at once.
  session_.set_status(kDisconnected);
  running_.store(true);
  try {
    // std::thread throws std::system_error when it cannot start a thread. The catch undoes
    // running_, the engine and the settings, so a later Init can try again.
    reconnect_thread_ = std::thread(&TcpReplayClient::DoReConnect, this);
  } catch (const std::exception& e) {
    OZM_LOG(wug::log::kError, 20329, "Init TcpReplayClient",
            "Create reconnect thread failed, error <{1}>", e.what());
    running_.store(false);
    wug::io_engine::TcpEngine::Destroy(engine_);
    engine_ = nullptr;
    WipeService(service_);
    return false;
  }
  // "tcp_ReConnect" has 13 characters, so SetThreadName's 15-character cut keeps it whole.
  Utils::SetThreadName("tcp_ReConnect", reconnect_thread_);
  return true;
}

bool TcpReplayClient::Release() {
  if (!running_.load()) return false;
  // This check comes before the exchange, so a refused call leaves running_ true and the owner can
  // still release later from its own thread.
  if (OnOwnThread()) {
    OZM_LOG(wug::log::kError, 20328, "Release TcpReplayClient",
            "Release is called on a thread of the replay client, it would join itself");
    return false;
  }
  // The exchange lets only one of several concurrent Release calls get past this point.
  if (!running_.exchange(false)) return false;
  session_.Close();
  // Closing the session comes first, then the waiter is woken so the reconnect thread leaves its
  // wait and sees running_ false; otherwise join would block until the next attempt came due.
  reconnect_waiter_.Wake();
  if (reconnect_thread_.joinable()) reconnect_thread_.join();
  // The reconnect thread may have connected meanwhile.
  session_.Close();
  // The engine is destroyed only after the join, so no connection attempt can still be using it.
  wug::io_engine::TcpEngine::Destroy(engine_);
  engine_ = nullptr;
  // An endpoint connected after the close above is gone with the engine.
  session_.ForgetEndpoint();
  session_.set_status(kDisconnected);
  WipeService(service_);
  sink_.reset();
  return true;
}

int TcpReplayClient::SendReplayReq(const ReqReplayFields& req, uint16_t sub_num) {
  // The status is read without holding anything across the send, so the session can drop between
  // this check and the send; the sender's own result then reports it.
  if (session_.status() != kLoggedOn) {
    OZM_LOG(wug::log::kWarn, 20302, "SendReplay Request",
            "Send failed, the status is login failed");
    return kReplayNotLoggedOn;
  }
  return sender_.SendReplayReq(req, session_, sub_num);
}

int TcpReplayClient::SendReplayKlineReq(const ReqReplayKlineFields& req, uint16_t sub_num) {
  if (session_.status() != kLoggedOn) {
    OZM_LOG(wug::log::kWarn, 20303, "SendReplayKline Request",
            "Send failed, the status is login failed");
    return kReplayNotLoggedOn;
  }
  return sender_.SendReplayKlineReq(req, session_, sub_num);
}

// No status check here, unlike the two request senders; service_ is passed along with the session.
bool TcpReplayClient::SendCancelReplayTask(uint64_t task_id) {
  return sender_.SendCancelReplayTask(task_id, service_, session_);
}

SocketStatus TcpReplayClient::GetSocketStatus() const {
  return static_cast<SocketStatus>(session_.status());
}

void TcpReplayClient::ReportStatus(SocketStatus status) {
  // Once the process exits, the application's object may be gone.
  if (spi_ != nullptr && !common::ExitStarted()) spi_->OnSocketStatus(status);
}

void TcpReplayClient::DoReConnect() {
  OZM_LOG(wug::log::kInfo, 20323, "Worker thread", "TCP replay client reconnect thread start");
  wug::Property entry;
  // The loop runs while AwaitAttempt returns true. AwaitAttempt gets the disconnected test and
  // running_, and Release wakes it after clearing running_, so a false return is the thread's only
  // way out.
  while (reconnect_waiter_.AwaitAttempt([this] { return session_.status() == kDisconnected; },
                                        running_)) {
    // When no endpoint property is available, the loop goes back to waiting without changing the
    // state.
    if (!session_.NextEndpointProperty(&entry)) continue;
    const std::string ip = entry.GetValue(keys::kRemoteIp, std::string());
    const uint16_t port = entry.GetValue(keys::kRemotePort, uint16_t{0});
    OZM_LOG(wug::log::kInfo, 20324, "ReplayTcp Init", "Try connect, ip = {1}, port = {2}", ip,
            port);
    // Connecting is set before the call, so the disconnected test fails and no second attempt
    // starts while this one is pending. A failed Connect restores disconnected, so the next wait
    // tries again.
    session_.set_status(kConnecting);
    ReportStatus(kConnecting);
    if (!session_.Connect(engine_, entry)) {
      OZM_LOG(wug::log::kWarn, 20325, "ReplayTcp Init", "Connect failed, ip = {1}, port = {2}", ip,
              port);
      session_.set_status(kDisconnected);
    }
  }
  OZM_LOG(wug::log::kInfo, 20326, "Worker thread", "DoReconnect thread exit");
}

void TcpReplayClient::OnConnect(wug::io_engine::Endpoint* endpoint, wug::Property& /*property*/) {
  HandlerScope scope(this);
  // Attaching first makes Snapshot, Send and GetRemark below act on this endpoint.
  session_.Attach(endpoint);
  const SessionSnapshot snapshot = session_.Snapshot();
  OZM_LOG(wug::log::kInfo, 20311, "OnConnect",
          "TCP replay client connect successfully, local = [{1}:{2}], remote = [{3}:{4}]",
          snapshot.local_ip, snapshot.local_port, snapshot.remote_ip, snapshot.remote_port);
  ReportStatus(kConnected);
  // The bytes on the wire must come in this order: the service-type preamble goes out before the
  // logon frame.
  NginxTransfer();
  Logon();
}

void TcpReplayClient::NginxTransfer() {
  const auto preamble = ozm::protocol::ServiceTypeReqBytes(ozm::protocol::ServiceType::kReplay);
  if (session_.Send(reinterpret_cast<const char*>(preamble.data()), preamble.size())) {
    OZM_LOG(wug::log::kInfo, 20312, "NginxTransfer",
            "Tcp replay client send nginx request successfully, session = {1}",
            session_.GetRemark());
  } else {
    OZM_LOG(wug::log::kError, 20313, "NginxTransfer",
            "Tcp replay client failed to send nginx request, session = {1}", session_.GetRemark());
  }
}

void TcpReplayClient::Logon() {
  LogonReq req{};
  req.sourceFrom = service_.sourceFrom;
  // The period is sent in milliseconds: 10 s becomes 10000.
  req.heartbeatTime = kHeartbeatPeriodSeconds * 1000;
  std::memcpy(req.username, service_.username, sizeof(req.username));
  std::memcpy(req.password, service_.password, sizeof(req.password));
  std::memcpy(req.token, service_.token, sizeof(req.token));
  req.encodeType = 0;
  std::string json;
  Utils::QueryReqBuildJson(req, json);
  // req holds copies of the password and token, so it is wiped as soon as the JSON has been built
  // from it.
  OPENSSL_cleanse(&req, sizeof(req));
  // The body holds the password: never logged, wiped after the send.
  const bool sent = SendJsonFrame(session_, kVersion, kMsgLogon, 0, json, true);
  // &json[0] is valid even on an empty string; cleansing zero bytes does nothing.
  OPENSSL_cleanse(&json[0], json.size());
  if (sent) {
    OZM_LOG(wug::log::kInfo, 20314, "Logon",
            "Tcp replay client send logon request successfully, session = {1}",
            session_.GetRemark());
  } else {
    OZM_LOG(wug::log::kError, 20315, "Logon",
            "Tcp replay client failed to send logon request, session = {1}", session_.GetRemark());
  }
}

void TcpReplayClient::SendHBMsg(wug::io_engine::Endpoint* /*endpoint*/) {
  HandlerScope scope(this);
  // Before logon completes, heartbeats are skipped silently, not counted as failures.
  if (session_.status() != kLoggedOn) return;
  char frame[kRequestHeaderSize];
  WriteRequestHeader(frame, kVersion, kMsgHeartbeat, 0, 0);
  if (session_.Send(frame, sizeof(frame))) {
    OZM_LOG(wug::log::kDebug, 20304, "Heartbeat",
            "Tcp replay client send heartbeat successfully, session = {1}", session_.GetRemark());
  } else {
    OZM_LOG(wug::log::kError, 20305, "Heartbeat",
            "Tcp replay client fail to send heartbeat, session = {1}", session_.GetRemark());
  }
}

uint32_t TcpReplayClient::GetPeriodMilli() {
  // The engine's period comes from the same 10 s that the logon reports as heartbeatTime, run
  // through common::ScaledMillis.
  return static_cast<uint32_t>(common::ScaledMillis(kHeartbeatPeriodSeconds * 1000));
}

void TcpReplayClient::OnEvent(wug::io_engine::Endpoint* endpoint, wug::io_engine::Event* event) {
  HandlerScope scope(this);
  // The error text is copied once, since several cases log it.
  const std::string error = event->error();
  switch (event->type()) {
    // Closed sessions, failed connects and heartbeat timeouts only close the session here; the
    // reconnect follows when the endpoint-closed case below runs for the current endpoint.
    case wug::io_engine::kSessionClosed:
      OZM_LOG(wug::log::kError, 20310, "Close",
              "Tcp replay session closed, error = {1}, session <{2}>", error, session_.GetRemark());
      session_.Close();
      break;
    case wug::io_engine::kConnectFailed:
      OZM_LOG(wug::log::kError, 20307, "Connect failed",
              "Connect failed, error = {1}, session <{2}>", error, session_.GetRemark());
      session_.Close();
      break;
    case wug::io_engine::kEndpointClosed: {
      OZM_LOG(wug::log::kInfo, 20306, "Endpoint Close",
              "Receive event, event = Tcp replay endpoint close, error = {1}, session = {2}", error,
              session_.GetRemark());
      // A late event of an older endpoint leaves the current connection be.
      if (session_.Detach(endpoint)) {
        ReportStatus(kDisconnected);
        reconnect_waiter_.Wake();
      }
      break;
    }
    case wug::io_engine::kHeartbeatTimeout:
      OZM_LOG(wug::log::kInfo, 20308, "Heartbeat Timeout",
              "Receive event, event = Tcp replay connect failed, session = {1}",
              session_.GetRemark());
      session_.Close();
      break;
    // Only logged: the session is neither closed nor changed.
    case wug::io_engine::kNoResources:
      OZM_LOG(wug::log::kFatal, 20309, "NoResources", "Wug ioengine NoResources {1}",
              session_.GetRemark());
      break;
    default:
      break;
  }
}

// Returns 0 when the whole message was used or dropped. Returns 1 after set_follow_up has reported
// the bytes consumed and how many more to wait for, so a partial frame at the tail stays for the
// next call.
int32_t TcpReplayClient::OnMessage(wug::io_engine::Message* msg) {
  HandlerScope scope(this);
  const uint64_t length = msg->data_len();
  if (length == 0) return 0;
  // A stopping client takes nothing more.
  if (!running_.load()) return 0;
  // -1 is the "any amount" value, used unless the scan gives a definite need.
  int32_t more = -1;
  bool close = false;
  const uint64_t consumed = HandleReceived(msg->const_data(), length, sink_.get(), &more, &close);
  if (close) {
    session_.Close();
    return 0;
  }
  if (consumed == length) return 0;
  msg->set_follow_up(static_cast<uint32_t>(consumed), more);
  return 1;
}

uint64_t TcpReplayClient::HandleReceived(const char* data, uint64_t length, ReplayFrameSink* sink,
                                         int32_t* more, bool* close) {
  *close = false;
  // whole_bytes bounds the complete frames at the front; the limit passed is a full frame of 19
  // header bytes plus 64 MiB of body.
  const common::FrameScan scan = common::ScanFrames(
      data, length, kRspHeaderSize, kRspBodyLengthOffset, kRspHeaderSize + kMaxRspBody);
  uint64_t cursor = 0;
  while (cursor < scan.whole_bytes) {
    const char* frame = data + cursor;
    // Example: a body length of 100 at offset 11 gives a 119-byte frame, so cursor moves from 0 to
    // 119.
    const uint64_t frame_length =
        kRspHeaderSize + uint64_t{protocol::LoadLe32(frame + kRspBodyLengthOffset)};
    // Task id zero marks a control frame (heartbeat, logout, logon answer), handled on this thread
    // without a copy.
    if (protocol::LoadLe64(frame + kRspTaskIdOffset) == 0) {
      DoHandleMessage(frame, frame_length);
    } else {
      // Uncleared: the copy below writes all of it.
      char* copy = static_cast<char*>(MemoryPool::NewMemoryUncleared(frame_length));
      if (copy == nullptr) {
        // Dropping the frame would leave its task with a gap; the connection
        // goes, and the reconnect and the stall re-send recover the task.
        OZM_LOG(wug::log::kError, 20319, "TcpReplay", "Failure to new message");
        // Only the frames handled before the failure count as received; returning the full length
        // together with *close makes OnMessage close without a follow-up.
        session_.AddRecvBytes(cursor);
        *close = true;
        return length;
      }
      std::memcpy(copy, frame, frame_length);
      if (sink != nullptr) {
        // The block's ownership passes to the sink here; the null-sink path frees it at once,
        // which the fuzz target relies on.
        sink->OnTaskFrame(copy, frame_length);
      } else {
        MemoryPool::DeleteMemory(copy);
      }
    }
    cursor += frame_length;
  }
  session_.AddRecvBytes(cursor);
  // Frames ahead of the oversize one have already been delivered and counted before the connection
  // is closed.
  if (scan.oversize) {
    OZM_LOG(wug::log::kError, 20327, "TcpReplay",
            "Frame too long, body_len = {1}, limit = {2}, session = {3}",
            protocol::LoadLe32(data + cursor + kRspBodyLengthOffset), kMaxRspBody,
            session_.GetRemark());
    *close = true;
    return length;
  }
  *more = scan.more;
  return cursor;
}

void TcpReplayClient::DoHandleMessage(const char* frame, uint64_t length) {
  session_.AddRecvMsg();
  // The message type is the 16-bit little-endian value at header offset 1.
  switch (protocol::LoadLe16(frame + kRspTypeOffset)) {
    case kMsgHeartbeat:
      OZM_LOG(wug::log::kDebug, 20320, "DoHandleMessage",
              "tcp replay client receive heartbeat msg");
      break;
    case kMsgLogout:
      OZM_LOG(wug::log::kInfo, 20321, "DoHandleMessage", "tcp replay client receive logonout msg");
      OnLogout();
      break;
    case kMsgLogonAnswer:
      OZM_LOG(wug::log::kInfo, 20322, "DoHandleMessage", "tcp replay client receive logonack msg");
      // frame_length always includes the 19-byte header, so the subtraction cannot underflow.
      OnLogonAck(frame + kRspHeaderSize, length - kRspHeaderSize);
      break;
    default:
      break;
  }
}

void TcpReplayClient::OnLogout() { session_.Close(); }

void TcpReplayClient::OnLogonAck(const char* body, uint64_t length) {
  // Depth is checked before parsing, so a deeply nested body is refused without building its
  // document.
  if (!::ozm::common::JsonNestingWithinLimit(body, static_cast<size_t>(length))) {
    OZM_LOG(wug::log::kError, 20318, "OnLogonAck", "Parse ack error is: {1}",
            ::ozm::common::kJsonTooDeepText);
    session_.Close();
    return;
  }
  rapidjson::Document doc;
  // Iterative parsing uses no recursion; numbers kept as strings preserve the code's digits;
  // StopWhenDone ignores any bytes after the root value.
  doc.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag |
            rapidjson::kParseStopWhenDoneFlag>(body, static_cast<size_t>(length));
  if (doc.HasParseError()) {
    OZM_LOG(wug::log::kError, 20318, "OnLogonAck", "Parse ack error is: {1}",
            rapidjson::GetParseError_En(doc.GetParseError()));
    session_.Close();
    return;
  }
  const std::string code = CodeText(doc);
  // Only the exact text "0" is success: "00" or " 0" is refused.
  if (code != "0") {
    OZM_LOG(wug::log::kWarn, 20316, "OnLogonAck", "Error code is: {1}, error message is: {2}", code,
            Utils::TransforErrCodeToErrMsg(code));
    // State 2 follows with the close event of this endpoint.
    session_.Close();
    return;
  }
  // False when the connection has gone meanwhile.
  if (!session_.EnterLogon()) return;
  OZM_LOG(wug::log::kInfo, 20317, "Logon", "Tcp replay client logon successfully, session = {1}",
          session_.GetRemark());
  ReportStatus(kLoggedOn);
}

}  // namespace ozm::modules::replay
