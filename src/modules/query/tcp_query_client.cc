/*
 * Runs one TCP query connection from start to finish. Init builds the engine, the control queue
 * and the time-out timer, then starts two threads; the reconnect thread connects whenever the
 * session reads disconnected, and OnConnect then sends the service preamble and the logon.
 * OnMessage cuts received bytes into frames. It hands answers (non-zero request id) to the decode
 * pool and control frames (id 0) through control_queue_ to DoJob, which handles heartbeats, logout
 * and the logon answer. The forwarders cache each request under a fresh id before writing it, and
 * the 10 ms tick resends or finally ends cached requests. Release stops all of this in order and
 * refuses to run on the client's own threads.
 */
#include "modules/query/tcp_query_client.h"

#include <openssl/crypto.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <boost/property_tree/ptree.hpp>
#include <ctime>
#include <stdexcept>

#include "coloc/channels/session.h"
#include "common/json_nesting.h"
#include "common/log_call.h"
#include "common/service_type_req.h"
#include "common/time_scale.h"
#include "modules/common/request_header.h"
#include "modules/query/cacha_impl.h"
#include "modules/query/query_counter.h"
#include "modules/query/query_tcp_protocol_decode.h"
#include "modules/query/query_utils.h"
#include "wug/property_keys.h"

namespace ozm::modules::query {
namespace {

namespace keys = wug::keys;

// Process-wide, so ids keep rising across clients; starting at 1 keeps 0 free, and OnMessage
// treats id 0 as a control frame with no request.
std::atomic<uint64_t> g_next_request_id{1};

// The bytes are overwritten with OPENSSL_cleanse before clear(), since clear() only shortens the
// string and leaves the characters in its buffer; an empty string is skipped because it has no
// byte to write.
void Wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(&secret[0], secret.size());
  secret.clear();
}

// Gives the text shown under "Status" by GetIndicator; any status value not listed reads kUnknown.
const char* StatusText(uint16_t status) {
  switch (status) {
    case kNull:
      return "kNull";
    case kDisConnect:
      return "kDisConnect";
    case kConnecting:
      return "kConnecting";
    case kLogon:
      return "kLogon";
    default:
      return "kUnknown";  // 4 (connected, not logged on) included
  }
}

// "code" of a logon answer as text: a string as it stands, a number as the
// digits sent, true/false/null by name; "" when absent.
std::string CodeText(const rapidjson::Document& doc) {
  // A top-level array or scalar has no members to search, so it counts as no code.
  if (!doc.IsObject()) return std::string();
  const auto it = doc.FindMember("code");
  if (it == doc.MemberEnd()) return std::string();
  const rapidjson::Value& value = it->value;
  // Numbers land here too, because ParseLogonAnswer parses with kParseNumbersAsStringsFlag:
  // {"code":0} yields "0" and {"code":0.0} yields "0.0", each exactly as sent.
  if (value.IsString()) return std::string(value.GetString(), value.GetStringLength());
  if (value.IsTrue()) return "true";
  if (value.IsFalse()) return "false";
  if (value.IsNull()) return "null";
  return std::string();  // an object or array has no text
}

}  // namespace

const std::string TcpQueryClient::_module_name = "TcpQueryClient";

TcpQueryClient::TcpQueryClient() = default;

TcpQueryClient::~TcpQueryClient() {
  // The timer thread may still be inside a tick that names this client;
  // stopping the group joins it before anything else goes.
  timer_group_.reset();
  // Released only after the group's thread has stopped, so no tick calling CheckQueryReqTimeout
  // can still be using the timer.
  timer_.reset();
  // Frees any queued control frames; if Release already drained and deleted the queue,
  // control_queue_ is null and this does nothing.
  DrainControlQueue();
  if (control_queue_ != nullptr) wug::variant::SPMCQueueImpl::Delete(control_queue_);
  // Wiped again for the case where Release never ran; wiping an already empty string only clears
  // it.
  Wipe(user_);
  Wipe(password_);
  Wipe(service_.password);
}

// fetch_add returns the value before the increment, so the first call in the process yields 1.
uint64_t TcpQueryClient::NextRequestId() { return g_next_request_id.fetch_add(1); }

bool TcpQueryClient::Init(const QueryService& service, std::shared_ptr<QueryClientOwner> owner) {
  // The exchange lets only the first call go on; any later call finds running_ already true and
  // returns false.
  if (running_.exchange(true)) return false;
  wug::Property engine_properties;
  engine_properties.SetValue(keys::kTxMinResidentMicro, 1);
  engine_properties.SetValue(keys::kRxMinResidentMicro, 1);
  engine_ = wug::io_engine::TcpEngine::Create(engine_properties);
  if (engine_ == nullptr) {
    OZM_LOG(wug::log::kError, 40100, "Start", "create tcpengine failed, error <{1}>",
            wug::io_engine::TcpEngine::GetLastError());
    return false;
  }
  owner_ = std::move(owner);
  service_ = service;
  // Clamped to 1..10 minutes: 0 becomes 1, 25 becomes 10 and 5 stays 5; CheckQueryReqTimeout
  // passes this value to the cache's time-out scan.
  timeout_minutes_ = service.timeout_minutes == 0   ? 1
                     : service.timeout_minutes > 10 ? 10
                                                    : service.timeout_minutes;
  sender_ = std::make_shared<QueryReqSender>(1);
  remark_ = service.GetRemark();
  // Copies are kept so that Logon can send the same credentials after every reconnect, until
  // Release or the destructor wipes them.
  user_ = service.username;
  password_ = service.password;
  // A negative decode_thread_num is raised to 0 before the cast, so it cannot wrap to a huge
  // unsigned count; without an owner the pool gets no status SPI.
  QueryTcpProtocolDecode::GetRef().Init(
      static_cast<uint16_t>(std::max<int16_t>(service.decode_thread_num, 0)),
      owner_ ? owner_->GetStatusSpi() : nullptr);
  // Each slot holds one BufItem pointer; only frames with request id 0 travel this way, from the
  // engine thread to DoJob.
  control_queue_ = wug::variant::SPMCQueueImpl::Create("", kControlQueueCapacity, sizeof(BufItem*));
  if (control_queue_ == nullptr) {
    OZM_LOG(wug::log::kError, 40101, "Check init",
            "create spsc queue failed, queue_size = {1}, remark = {2}", kControlQueueCapacity,
            remark_);
    return false;
  }
  // service.ip is a fixed char array that may fill up without a terminator, so strnlen bounds the
  // copy to its size; the entry registers this client with the heartbeat period.
  session_.AddEndpointProperty(wjp::RelayEndpointEntry(
      this, std::string(service.ip, strnlen(service.ip, sizeof(service.ip))), service.port,
      kHeartbeatPeriodSeconds));
  timer_group_ = std::make_unique<common::ThreadGroup>(1);
  {
    std::lock_guard<std::mutex> lock(timer_mutex_);
    timer_ = std::make_shared<common::MilliSecondTimer>(timer_group_->GetIOService());
    timer_group_->Start();
    timer_->set_interval(10);
    // The tick captures this, so the timer has to stop before the client goes away; Release stops
    // it under timer_mutex_, and the destructor joins the group first.
    timer_->set_tick_callback([this](const boost::posix_time::ptime&) { CheckQueryReqTimeout(); });
    // The scan runs only while a request is cached; caching one wakes it.
    timer_->set_busy_check([] { return CachaImpl::GetInstance()->HasTimedRequests(); });
    timer_->Start();
  }
  // The reconnect thread only makes an attempt while the status is kDisConnect, so this is what
  // starts the first connect.
  session_.set_status(kDisConnect);
  reconnect_thread_ = std::thread([this] { DoReConnect(); });
  // Both threads start last, once every member they read has been set.
  control_thread_ = std::thread([this] { DoJob(); });
  return true;
}

// Release joins these two threads, so a call from either of them would try to join itself; this
// check lets it refuse instead.
bool TcpQueryClient::OnOwnThread() const {
  const std::thread::id self = std::this_thread::get_id();
  return self == reconnect_thread_.get_id() || self == control_thread_.get_id();
}

void TcpQueryClient::Release() {
  // A quick exit; when two callers race, the exchange below decides which one actually releases.
  if (!running_.load()) return;
  if (OnOwnThread()) {
    OZM_LOG(wug::log::kError, 40130, "Release",
            "Release called on a thread of the tcp query client, remark = {1}", remark_);
    return;
  }
  if (!running_.exchange(false)) return;
  if (owner_) {
    // Waiters on the limit and logon events are woken, so none stays blocked on a client that is
    // going away.
    owner_->SetLogonStatus(false);
    if (auto limit = owner_->GetLimitEvent()) limit->signal();
    if (auto logon = owner_->GetLogonEvent()) logon->Signal();
  }
  // Closing the session, waking the reconnect waiter and signalling the control event let both
  // threads see running_ false and leave their loops, so the joins below return.
  session_.Close();
  waiter_.Wake();
  control_event_.signal();
  if (reconnect_thread_.joinable()) reconnect_thread_.join();
  if (control_thread_.joinable()) control_thread_.join();
  {
    // Under timer_mutex_, so a forwarder inside WakeTimer never touches the timer while it is
    // being dropped; the group's thread itself remains until the destructor.
    std::lock_guard<std::mutex> lock(timer_mutex_);
    if (timer_) {
      timer_->Stop();
      timer_.reset();
    }
  }
  // The time-out entries of this client's requests go with it (a later
  // client's ids are new).
  {
    std::lock_guard<std::mutex> lock(timed_out_mutex_);
    CachaImpl::GetInstance()->RemoveTimeOutItems(timed_out_ids_);
    timed_out_ids_.clear();
  }
  // The engine goes before the decode pool: once its threads are joined no
  // answer can be handed to a pool that is stopping.
  if (engine_ != nullptr) {
    wug::io_engine::TcpEngine::Destroy(engine_);
    engine_ = nullptr;
  }
  session_.ForgetEndpoint();
  QueryTcpProtocolDecode::GetRef().Release();
  // Runs after the engine is destroyed, so no OnMessage can push a frame after the drain.
  DrainControlQueue();
  if (control_queue_ != nullptr) {
    wug::variant::SPMCQueueImpl::Delete(control_queue_);
    control_queue_ = nullptr;
  }
  Wipe(user_);
  Wipe(password_);
  Wipe(service_.password);
}

// --- forwarders ------------------------------------------------------------

int TcpQueryClient::QueryUnionReq(const ReqDefault* req, uint16_t type,
                                  const QueryDataFunction& handle, const void* spi,
                                  uint64_t* request_id) {
  const uint64_t id = NextRequestId();
  if (request_id != nullptr) *request_id = id;
  // Caching before sending means an answer that arrives at once already finds its request;
  // WakeTimer restarts the scan that the busy check stops while nothing is cached.
  CachaImpl::GetInstance()->CacheQueryReq(*req, type, id, handle, spi);
  WakeTimer();
  return sender_->QueryUnionReq(*req, type, session_, id);
}

int TcpQueryClient::QueryKlineReq(const ReqKline* req, uint16_t type,
                                  const QueryDataFunction& handle, const IKlineSpi* spi,
                                  uint64_t* request_id) {
  const uint64_t id = NextRequestId();
  if (request_id != nullptr) *request_id = id;
  CachaImpl::GetInstance()->CacheQueryReq(*req, type, id, handle, spi);
  WakeTimer();
  return sender_->QueryKline(*req, type, session_, id);
}

int TcpQueryClient::QueryCodeTableReq(const ReqQueryCodeDefualt* req, uint16_t type,
                                      const QueryDataFunction& handle, const ICodeTableSpi* spi,
                                      uint64_t* request_id) {
  // Zeroed first, so a refusal leaves the caller holding 0 for a request that was not cached.
  if (request_id != nullptr) *request_id = 0;
  // Checked before an id is taken or anything is cached, unlike the other forwarders, which cache
  // and write whatever the status.
  if (session_.status() != kLogon) return kSendNotLoggedOn;
  const uint64_t id = NextRequestId();
  if (request_id != nullptr) *request_id = id;
  CachaImpl::GetInstance()->CacheQueryReq(req, type, id, handle, spi);
  WakeTimer();
  // Only the type and id go to the writer; no field of req is passed along.
  return sender_->QueryCodeTableReq(type, session_, id, false);
}

int TcpQueryClient::QueryStockInfoReq(const ReqQueryCodeDefualt* req, uint16_t type,
                                      const QueryDataFunction& handle, const IStockInfoSpi* spi,
                                      uint64_t* request_id) {
  const uint64_t id = NextRequestId();
  if (request_id != nullptr) *request_id = id;
  CachaImpl::GetInstance()->CacheQueryReq(req, type, id, handle, spi);
  WakeTimer();
  // security_code may fill its array with no terminator; strnlen stops at the array's end.
  return sender_->QueryStockInfoReq(
      std::string(req->security_code, strnlen(req->security_code, sizeof(req->security_code))),
      type, session_, id);
}

int TcpQueryClient::QueryExFactorTableReq(const ReqQueryCodeDefualt* req, uint16_t type,
                                          const QueryDataFunction& handle, const IExFactorSpi* spi,
                                          uint64_t* request_id) {
  const uint64_t id = NextRequestId();
  if (request_id != nullptr) *request_id = id;
  CachaImpl::GetInstance()->CacheQueryReq(req, type, id, handle, spi);
  WakeTimer();
  return sender_->QueryExFactorTableReq(
      std::string(req->security_code, strnlen(req->security_code, sizeof(req->security_code))),
      type, session_, id);
}

int TcpQueryClient::QueryFutureTickReq(const ReqDefault* req, uint16_t type,
                                       const QueryDataFunction& handle, uint64_t* request_id) {
  const uint64_t id = NextRequestId();
  if (request_id != nullptr) *request_id = id;
  // Only the handle is cached for this kind; there is no SPI.
  CachaImpl::GetInstance()->CacheQueryReq(*req, type, id, handle, nullptr);
  WakeTimer();
  return sender_->QueryFutureTickReq(*req, type, session_, id);
}

int TcpQueryClient::QueryFactorReq(const ReqQueryFactor* req, uint16_t type,
                                   const QueryFactorFunction& handle, const IFactorSpi* spi,
                                   uint64_t* request_id) {
  const uint64_t id = NextRequestId();
  if (request_id != nullptr) *request_id = id;
  CachaImpl::GetInstance()->CacheQueryReq(req, type, id, handle, spi);
  WakeTimer();
  return sender_->QueryFactorReq(*req, type, session_, id);
}

int TcpQueryClient::QueryThirdInfo(const ReqQueryThirdInfoDefualt* req, uint16_t type,
                                   const IThirdInfoSpi* spi, uint64_t* request_id) {
  const uint64_t id = NextRequestId();
  if (request_id != nullptr) *request_id = id;
  // An empty handle is cached, so answers can reach the caller only through the SPI.
  CachaImpl::GetInstance()->CacheQueryReq(*req, type, id, QueryDataFunction(), spi);
  WakeTimer();
  return sender_->QueryThirdInfo(*req, type, session_, id);
}

// --- state and indicators --------------------------------------------------

int TcpQueryClient::GetQtcpLoginStatus() const {
  // Maps the session status onto fixed numbers, so callers don't depend on the status constants'
  // own values; kConnected maps to 2.
  switch (session_.status()) {
    case kNull:
      return 0;
    case kConnecting:
      return 1;
    case kConnected:
      return 2;
    case kDisConnect:
      return 3;
    case kLogon:
      return 4;
    default:
      return -1;
  }
}

bool TcpQueryClient::GetIndicator(boost::property_tree::ptree& tree) const {
  // A single snapshot, so every field describes the same moment of the session; only LastRecvTime
  // comes from last_recv_time_, which OnMessage sets.
  const SessionSnapshot snapshot = session_.Snapshot();
  tree.put("RemoteIp", snapshot.remote_ip);
  tree.put("RemotePort", snapshot.remote_port);
  tree.put("LocalIp", snapshot.local_ip);
  tree.put("LocalPort", snapshot.local_port);
  tree.put("Status", StatusText(snapshot.status));
  tree.put("RecvTotalBytes", snapshot.recv_bytes);
  tree.put("RecvTotalPkg", snapshot.recv_msgs);
  tree.put("SendTotalBytes", snapshot.send_bytes);
  tree.put("SendTotalPkg", snapshot.send_msgs);
  tree.put("LastRecvTime",
           ozm::Utils::convert_time_t_to_quote_refresh_string(last_recv_time_.load(), 0));
  tree.put("ConnectTime",
           ozm::Utils::convert_time_t_to_quote_refresh_string(snapshot.connect_time, 0));
  tree.put("LogonTime", ozm::Utils::convert_time_t_to_quote_refresh_string(snapshot.logon_time, 0));
  return true;
}

void TcpQueryClient::LogoutReq() { sender_->LogoutReq(session_); }

// --- engine handlers -------------------------------------------------------

void TcpQueryClient::SendHBMsg(wug::io_engine::Endpoint*) {
  if (sender_) sender_->SendHBMsg(session_);
}

uint32_t TcpQueryClient::GetPeriodMilli() {
  // kHeartbeatPeriodSeconds * 1000 is 10000 ms before ScaledMillis adjusts it; Init gave the same
  // period to the endpoint entry.
  return static_cast<uint32_t>(common::ScaledMillis(kHeartbeatPeriodSeconds * 1000));
}

void TcpQueryClient::OnEvent(wug::io_engine::Endpoint* endpoint, wug::io_engine::Event* event) {
  // Copied once, since several cases log it.
  const std::string error = event->error();
  switch (event->type()) {
    case wug::io_engine::kSessionClosed:
      session_.Close();
      OZM_LOG(wug::log::kError, 40125, "Close",
              "Tcp query session closed, error = {1}, session <{2}>", error, session_.GetRemark());
      break;
    case wug::io_engine::kConnectFailed:
      OZM_LOG(wug::log::kInfo, 40121, "Connect Failed",
              "Receive event, event = Tcp query connect failed, session = {1}, remark = {2}",
              session_.GetRemark(), remark_);
      OZM_LOG(wug::log::kError, 40122, "Connect failed",
              "Connect failed, error = {1}, session <{2}>", error, session_.GetRemark());
      session_.Close();
      break;
    case wug::io_engine::kEndpointClosed:
      OZM_LOG(wug::log::kInfo, 40120, "Endpoint Close",
              "Receive event, event = Tcp query endpoint close, error = {1}, session = {2}, "
              "remark = {3}",
              error, session_.GetRemark(), remark_);
      // Only when Detach returns true is the owner told of the disconnect and the reconnect thread
      // woken; otherwise the event changes nothing here.
      if (session_.Detach(endpoint)) {
        if (owner_) {
          owner_->OnSocketStatus(kDisConnect);
          owner_->SetLogonStatus(false);
        }
        waiter_.Wake();
      }
      break;
    case wug::io_engine::kHeartbeatTimeout:
      OZM_LOG(wug::log::kInfo, 40123, "Heartbeat Timeout",
              "Receive event, event = Tcp query heartbeat timeout, session = {1}, remark = {2}",
              session_.GetRemark(), remark_);
      session_.Close();
      break;
    // Only logged; the session is left as it is.
    case wug::io_engine::kNoResources:
      OZM_LOG(wug::log::kFatal, 40124, "OnEvent", "wug ioengine NoResources {1}",
              session_.GetRemark());
      break;
    default:
      break;
  }
}

void TcpQueryClient::OnConnect(wug::io_engine::Endpoint* endpoint, wug::Property&) {
  // Attached first, because the preamble and the logon are both written through the session.
  session_.Attach(endpoint);
  OZM_LOG(wug::log::kInfo, 40126, "OnConnect",
          "TCP query client connect successfully, local = [{1}:{2}], remote = [{3}:{4}], remark "
          "= {5}",
          endpoint->local_ip(), endpoint->local_port(), endpoint->remote_ip(),
          endpoint->remote_port(), remark_);
  if (owner_) owner_->OnSocketStatus(kConnected);
  // Order matters: the service-type preamble goes on the stream before the logon.
  NginxTransfer();
  Logon();
}

void TcpQueryClient::NginxTransfer() {
  const auto preamble = protocol::ServiceTypeReqBytes(protocol::ServiceType::kQuery);
  if (session_.Send(reinterpret_cast<const char*>(preamble.data()), preamble.size())) {
    OZM_LOG(wug::log::kInfo, 40114, "NginxTransfer",
            "Tcp query client send nginx request successfully, session = {1}",
            session_.GetRemark());
  } else {
    OZM_LOG(wug::log::kError, 40115, "NginxTransfer",
            "Tcp query client failed to send nginx request, session = {1}", session_.GetRemark());
  }
}

void TcpQueryClient::Logon() {
  // Uses the copies made in Init, so every reconnect logs on with the same user and password.
  sender_->Logon(session_, user_, password_, kHeartbeatPeriodSeconds, logon_flag_,
                 static_cast<uint32_t>(service_.source_from));
}

// Wakes whoever waits on the limit event; it is called right after each SubCount that frees an
// in-flight slot.
void TcpQueryClient::SignalLimit() {
  if (!owner_) return;
  if (auto limit = owner_->GetLimitEvent()) limit->signal();
}

int32_t TcpQueryClient::OnMessage(wug::io_engine::Message* msg) {
  // Seconds since the epoch, stored on every delivery, even one that holds no complete frame.
  last_recv_time_.store(static_cast<int64_t>(std::time(nullptr)));
  const char* data = msg->const_data();
  const uint64_t total = msg->data_len();
  CachaImpl* cache = CachaImpl::GetInstance();
  uint64_t pos = 0;
  // A full header is needed to learn the body length; pos never exceeds total, so the unsigned
  // subtraction cannot wrap, and running_ cuts the loop short during Release.
  while (running_.load() && total - pos >= kRequestHeaderSize) {
    const RequestHeader header = ReadRequestHeader(data + pos);
    // Widened to 64 bits before the sum so it cannot wrap: a body of 100 bytes gives n =
    // kRequestHeaderSize + 100.
    const uint64_t n = kRequestHeaderSize + uint64_t{header.body_length};
    // Checked before waiting for the body, so a frame over 64 MiB (64 << 20) is refused as soon as
    // its header arrives rather than buffered.
    if (n > kMaxFrameSize) {
      OZM_LOG(wug::log::kError, 40129, "OnMessage",
              "Frame of {1} bytes is over the limit, closing the connection, session = {2}", n,
              session_.GetRemark());
      session_.Close();
      return 0;
    }
    // Incomplete frame: the follow-up set below asks for the missing bytes.
    if (total - pos < n) break;
    const char* frame = data + pos;
    // A zero id marks a frame for the control thread; every other frame is matched against a
    // cached request.
    if (header.request_id != 0) {
      const AnswerMark mark = cache->MarkAnswer(header.request_id, header.type);
      if (mark == AnswerMark::kRetryLater || mark == AnswerMark::kLate) {
        // A 669 keeps its slot until the request ends; a late answer's slot
        // was given back at the final time-out.
        pos += n;
        continue;
      }
      if (mark == AnswerMark::kRepeated) {
        // The first answer is with a decoder and has given the slot back;
        // this copy is never decoded.
        OZM_LOG_GATED(repeat_gate_, wug::log::kWarn, 40131, "OnMessage",
                      "Repeated answer dropped, request id = {1}, type = {2}, session = {3}",
                      header.request_id, header.type, session_.GetRemark());
        pos += n;
        continue;
      }
      if (mark != AnswerMark::kMarked) {
        // Another kind than the request named (or no request at all): the
        // request is still answered or times out, nothing is counted off.
        OZM_LOG_GATED(gate_, wug::log::kWarn, 40127, "OnMessage",
                      "Answer dropped, request id = {1}, type = {2}, session = {3}",
                      header.request_id, header.type, session_.GetRemark());
        pos += n;
        continue;
      }
      // Only a kMarked answer gives its in-flight slot back.
      QueryCounter::GetRef()->SubCount();
      SignalLimit();
    }
    BufItem* item = NewBufItem(frame, static_cast<uint32_t>(n));
    if (item == nullptr) {
      // Handing back the unconsumed bytes without a follow-up would return
      // frames already queued; the connection is made again instead.
      OZM_LOG(wug::log::kError, 40106, "OnMessage", "Failed to new message");
      // Bytes of frames already handed on are still counted before the connection closes.
      session_.AddRecvBytes(pos);
      session_.Close();
      return 0;
    }
    if (header.request_id != 0) {
      QueryTcpProtocolDecode::GetRef().AddTask(item);
    } else if (!PushControl(item)) {
      FreeBufItem(item);
    }
    pos += n;
  }
  // Counts only whole frames consumed; the incomplete tail is counted on a later call.
  session_.AddRecvBytes(pos);
  const uint64_t remaining = total - pos;
  if (remaining == 0) return 0;
  // Fewer bytes than a header: the next frame's length is unknown, so -1 asks for any further
  // data.
  if (remaining < kRequestHeaderSize) {
    msg->set_follow_up(static_cast<uint32_t>(pos), -1);
    return 1;
  }
  const uint64_t frame_size =
      kRequestHeaderSize + uint64_t{ReadRequestHeader(data + pos).body_length};
  if (frame_size > remaining) {
    // Example: 10 bytes remain and the frame is 30 long, so 20 more bytes are asked for.
    msg->set_follow_up(static_cast<uint32_t>(pos), static_cast<int32_t>(frame_size - remaining));
  } else {
    // Stopped in the middle of the buffer: the rest waits for any byte.
    msg->set_follow_up(static_cast<uint32_t>(pos), -1);
  }
  return 1;
}

bool TcpQueryClient::PushControl(BufItem* item) {
  // Retries every 1 ms while the queue is full, so a slow control thread holds back the engine
  // thread rather than losing frames; the warning goes through gate_.
  while (running_.load()) {
    if (control_queue_->TryPush(&item) == wug::variant::kQueueOk) {
      control_event_.signal();
      return true;
    }
    OZM_LOG_GATED(gate_, wug::log::kWarn, 40107, "Check worker queue",
                  "Maybe handle message blocked, queue_size = {1}", kControlQueueCapacity);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void TcpQueryClient::DrainControlQueue() {
  BufItem* item = nullptr;
  // The null check lets the destructor call this after Release has deleted the queue.
  while (control_queue_ != nullptr && control_queue_->TryPop(&item) == wug::variant::kQueueOk) {
    FreeBufItem(item);
  }
}

// --- threads ---------------------------------------------------------------

void TcpQueryClient::DoReConnect() {
  OZM_LOG(wug::log::kInfo, 40116, "Worker thread",
          "TCP query client reconnect thread start, queue_size = {1}, remark = {2}",
          kControlQueueCapacity, remark_);
  const auto disconnected = [this] { return session_.status() == kDisConnect; };
  // Each pass waits for the disconnected predicate; the loop ends once AwaitAttempt returns false,
  // which Release brings about by clearing running_ and waking the waiter.
  while (waiter_.AwaitAttempt(disconnected, running_)) {
    wug::Property entry;
    // With no endpoint entry to try, this round is skipped and the wait starts again.
    if (!session_.NextEndpointProperty(&entry)) continue;
    const std::string ip = entry.GetValue(keys::kRemoteIp, std::string());
    const uint16_t port = entry.GetValue(keys::kRemotePort, uint16_t{0});
    OZM_LOG(wug::log::kInfo, 40117, "Qtcp Init", "Try connect, ip = {1}, port = {2}", ip, port);
    // Set before Connect, so the predicate is false while this attempt is pending; a failed start
    // restores kDisConnect so the next wait tries again.
    session_.set_status(kConnecting);
    if (!session_.Connect(engine_, entry)) {
      OZM_LOG(wug::log::kInfo, 40118, "Qtcp Init", "Connect failed, ip = {1}, port = {2}", ip,
              port);
      session_.set_status(kDisConnect);
    }
  }
  OZM_LOG(wug::log::kInfo, 40119, "Worker thread", "{1} DoReconnect thread exit", remark_);
}

void TcpQueryClient::DoJob() {
  OZM_LOG(wug::log::kInfo, 40103, "Worker thread",
          "TCP query client thread start, queue_size = {1}", kControlQueueCapacity);
  while (running_.load()) {
    BufItem* item = nullptr;
    // An empty queue parks the thread on control_event_, which PushControl and Release signal;
    // running_ is then checked again.
    if (control_queue_->TryPop(&item) != wug::variant::kQueueOk) {
      control_event_.wait();
      continue;
    }
    // A throwing handler is logged and the loop goes on; the item is freed either way.
    try {
      DoHandleMessage(BufItemFrame(item), BufItemLength(item));
    } catch (const std::exception& e) {
      OZM_LOG_GATED(gate_, wug::log::kError, 40104, "DoJob",
                    "handle message exception, error = {1}", e.what());
    }
    FreeBufItem(item);
  }
  OZM_LOG(wug::log::kInfo, 40105, "Worker thread", "TCP query client thread exit");
}

void TcpQueryClient::DoHandleMessage(const char* data, uint64_t length) {
  uint64_t pos = 0;
  // Each BufItem from OnMessage holds one frame, so this loop normally runs once; the bounds
  // checks keep a short buffer from being read past its end.
  while (pos + kRequestHeaderSize <= length) {
    const RequestHeader header = ReadRequestHeader(data + pos);
    if (pos + kRequestHeaderSize + header.body_length > length) break;
    session_.AddRecvMsg();
    DoHandleBodyMessage(data + pos + kRequestHeaderSize, header.body_length, header.request_id,
                        header.type);
    pos += kRequestHeaderSize + uint64_t{header.body_length};
  }
}

// The request id is ignored: control frames are told apart by type alone, and every other type is
// dropped.
void TcpQueryClient::DoHandleBodyMessage(const char* body, uint32_t length, uint64_t,
                                         uint16_t type) {
  switch (type) {
    case kMsgHeartbeat:
      OZM_LOG(wug::log::kDebug, 40108, "OnMessage", "<{1}>,tcp query client receive heartbeat msg",
              remark_);
      break;
    case kMsgLogout:
      OZM_LOG(wug::log::kInfo, 40110, "OnMessage", "<{1}>,tcp query client receive logonout msg",
              remark_);
      OnLogout();
      break;
    case kMsgLogonAnswer:
      OZM_LOG(wug::log::kInfo, 40109, "OnMessage", "<{1}>,tcp query client receive logonAck msg",
              remark_);
      OnLogonAck(body, length);
      break;
    default:
      break;
  }
}

void TcpQueryClient::OnLogout() { session_.Close(); }

bool TcpQueryClient::ParseLogonAnswer(const char* body, uint32_t length, std::string* code,
                                      std::string* error) {
  // Depth is checked before parsing, so a deeply nested body is refused with kJsonTooDeepText and
  // never reaches the parser.
  if (!::ozm::common::JsonNestingWithinLimit(body, length)) {
    *error = ::ozm::common::kJsonTooDeepText;
    return false;
  }
  rapidjson::Document doc;
  // kParseIterativeFlag parses without recursion.
  doc.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag>(body, length);
  if (doc.HasParseError()) {
    *error = rapidjson::GetParseError_En(doc.GetParseError());
    return false;
  }
  *code = CodeText(doc);
  return true;
}

void TcpQueryClient::OnLogonAck(const char* body, uint32_t length) {
  std::string code;
  std::string error;
  // A body that cannot be parsed closes the session, the same as a refused logon.
  if (!ParseLogonAnswer(body, length, &code, &error)) {
    session_.Close();
    OZM_LOG(wug::log::kError, 40113, "OnLogonAck", "Parse ack error is: {1}", error);
    return;
  }
  // Only the exact text "0" succeeds: {"code":0} and {"code":"0"} both pass, while a missing code
  // ("") or {"code":0.0} ("0.0") closes the session.
  if (code != "0") {
    session_.Close();
    OZM_LOG(wug::log::kWarn, 40111, "OnLogonAck", "Error code is: {1}, error message is: {2}", code,
            QueryUtils::ConvertErrorMsg(code));
    return;
  }
  // The connection may have gone since the answer was read.
  if (!session_.EnterLogon()) return;
  // The owner sees kLogon before waiters on the logon event are released.
  if (owner_) {
    owner_->OnSocketStatus(kLogon);
    if (auto logon = owner_->GetLogonEvent()) logon->Signal();
    owner_->SetLogonStatus(true);
  }
  OZM_LOG(wug::log::kInfo, 40112, "Logon",
          "Tcp query client logon successfully, session = {1}, remark = {2}", session_.GetRemark(),
          remark_);
}

void TcpQueryClient::WakeTimer() {
  // Held so that Release cannot drop timer_ between the check and the Wake.
  std::lock_guard<std::mutex> lock(timer_mutex_);
  if (timer_) timer_->Wake();
}

void TcpQueryClient::CheckQueryReqTimeout() {
  // Ticks that arrive after Release has begun do nothing.
  if (!running_.load()) return;
  CachaImpl* cache = CachaImpl::GetInstance();
  std::vector<IdItem> retry_list;
  std::vector<IdItem> timeout_list;
  std::vector<FinalTimeOut> finals;
  // One call sorts the due requests into three outputs, using timeout_minutes_ and
  // kRetryDelaySeconds; below, the first two lists are resent and the finals are ended.
  cache->ExecTimeOutTask(timeout_minutes_, kRetryDelaySeconds, retry_list, timeout_list, &finals);
  // The statuses go out with no cache lock held; each ended request gives its
  // slot back and is reported once.
  for (const FinalTimeOut& final_time_out : finals) {
    cache->DeliverTimeOutStatus(final_time_out);
    // The owner receives the task id of each ended request.
    if (owner_) owner_->OnResponseStatus(static_cast<int64_t>(final_time_out.item.task_id));
    QueryCounter::GetRef()->SubCount();
    SignalLimit();
    // Locked per entry, so Release never sees a half-built list while it takes the ids.
    std::lock_guard<std::mutex> lock(timed_out_mutex_);
    timed_out_ids_.push_back(final_time_out.item.id);
  }
  for (const IdItem& item : timeout_list) {
    sender_->HandRetry(item.id, item.data_type, session_);
    // Each resend is recorded in the cache right after it is written.
    cache->UpDataTimeOutRetryInfo(item.id);
  }
  for (const IdItem& item : retry_list) {
    sender_->HandRetry(item.id, item.data_type, session_);
    cache->UpDataRetryInfo(item.id, false);
  }
}

}  // namespace ozm::modules::query
