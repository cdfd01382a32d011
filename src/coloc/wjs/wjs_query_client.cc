/*
 * Implements the securities-information client's connection and worker. Init builds the TCP
 * engine, the frame hand-off, the relay endpoint and two threads, and Release takes them down
 * again in reverse. On the engine's threads, OnConnect writes the preamble and starts a new link
 * serial, and OnMessage copies whole answer frames into the hand-off. The worker pops those
 * buffers and walks frames, then items, passing code-table items to the decoder. When an endpoint
 * closes, a mark tagged with that link's serial is queued behind its frames, so waiting requests
 * fail only after every answer that arrived was delivered.
 */
#include "coloc/wjs/wjs_query_client.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include "coloc/wjs/wjs_cache_impl.h"
#include "coloc/wjs/wjs_frame.h"
#include "common/item_header.h"
#include "common/log_call.h"
#include "common/service_type_req.h"
#include "common/time_scale.h"
#include "wug/property_keys.h"

namespace ozm::wjp {
namespace {

namespace keys = wug::keys;
namespace wire = ozm::protocol::wjs;

// Event levels and codes of the core's event report.
constexpr uint32_t kEventInfo = 1;
constexpr uint32_t kEventWarn = 2;
constexpr uint32_t kEventError = 3;
constexpr uint32_t kChannelTCPInitFailed = 7;
constexpr uint32_t kChannelTCPConnectSuccess = 8;
constexpr uint32_t kChannelTCPConnectFailed = 9;
constexpr uint32_t kChannelTCPSessionClosed = 12;
constexpr uint32_t kChannelTCPHeartbeatTimeout = 13;

constexpr char kRemark[] = "[QTCP|WJS|]";

}  // namespace

const std::string WjsQueryClient::_module_name = "WjsQueryClient";

WjsQueryClient::WjsQueryClient() { decoder_.set_owner(this); }

WjsQueryClient::~WjsQueryClient() { Release(); }

int WjsQueryClient::Init(const WjsClientSettings& settings) {
  // A second Init on a running client leaves its settings and threads as they are.
  if (running_.load()) return 0;
  // Set first, so that Release undoes whatever a failed Init leaves.
  running_.store(true);
  settings_ = settings;
  remark_ = kRemark;

  wug::Property engine_properties;
  engine_properties.SetValue(keys::kTxMinResidentMicro, 1);
  engine_properties.SetValue(keys::kRxMinResidentMicro, 1);
  engine_ = wug::io_engine::TcpEngine::Create(engine_properties);
  if (engine_ == nullptr) {
    OZM_LOG(wug::log::kError, 246419, "Init WjsQueryClient", "Create tcpengine failed, error <{1}>",
            wug::io_engine::TcpEngine::GetLastError());
    // running_ is already true, so Release, or the destructor, still cleans up what was made.
    return 0;
  }

  if (!frames_.Init(kQueueSize, settings.receive_byte_limit)) {
    OZM_LOG(wug::log::kError, 246420, "Check init",
            "create spsc queue failed, queue_size = {1}, remark = {2}", kQueueSize, remark_);
    ReportEvent(kEventWarn, kChannelTCPInitFailed, "TCP channel init failed");
    return 0;
  }

  // The relay's address: the service list's addresses are not used for
  // connecting.
  session_.AddEndpointProperty(
      RelayEndpointEntry(this, settings.relay_ip, settings.relay_port, kHeartbeatPeriodSeconds));

  try {
    // If the second thread cannot be made, the first already runs; Release wakes and joins it
    // because it is joinable.
    worker_thread_ = std::thread(&WjsQueryClient::DoJob, this);
    reconnect_thread_ = std::thread(&WjsQueryClient::DoReConnect, this);
  } catch (const std::exception& e) {
    OZM_LOG(wug::log::kError, 246445, "Check init",
            "create thread failed, error = {1}, remark = {2}", e.what(), remark_);
    ReportEvent(kEventWarn, kChannelTCPInitFailed, "TCP channel init failed");
    return 0;
  }

  wug::impl::Barrier();
  // The reconnect thread attempts only in the disconnected state, so this state and the wake bring
  // the first connection attempt at once.
  session_.set_state(kSessionDisconnected);
  reconnect_waiter_.Wake();
  return 1;
}

void WjsQueryClient::Release() {
  // exchange makes the body run once, whether Release is called explicitly, by the destructor, or
  // both.
  if (!running_.exchange(false)) return;
  session_.CloseEndpoint();
  // Both wakes let waiting threads see running_ false and leave their loops before the joins.
  frames_.Wake();
  reconnect_waiter_.Wake();
  if (reconnect_thread_.joinable()) reconnect_thread_.join();
  if (worker_thread_.joinable()) worker_thread_.join();
  // The reconnect thread may have connected meanwhile.
  session_.CloseEndpoint();
  if (engine_ != nullptr) {
    wug::io_engine::TcpEngine::Destroy(engine_);
    engine_ = nullptr;
  }
  // A connect handler that ran after the close above left an endpoint that
  // the engine has now freed.
  session_.ForgetEndpoint();
  // With both threads joined, no worker is left to fail waiting requests, so every request of this
  // client, on any link, is ended here.
  frames_.Release();
  FailWaitingTasks(0, true);
}

int WjsQueryClient::QuerySecuritiesInfo(ISecuritiesInfoSpi* spi, const SubCodeTableItem* items,
                                        uint32_t count) {
  // Not atomic; the owner serialises queries. The first call of an object uses 0, the next 1, and
  // so on.
  const uint64_t task_id = next_task_id_++;
  WjsCacheImpl& tasks = WjsCacheImpl::GetInstance();
  // Registered before the send, so that an answer cannot overtake it.
  ISecuritiesInfoSpi* displaced =
      tasks.AddSecurInfoTask(spi, items, count, task_id, this, link_serial_.load());
  if (displaced != nullptr) {
    // The displaced entry belonged to another client object that reused this id; it would
    // otherwise never be ended.
    WjsQueryProtocolDeocder::EndWithFailure(displaced, task_id, "Query replaced by a newer one");
  }
  const int result = sender_.SendSecurInfoReq(items, count, session_, task_id);
  // Any nonzero result means the request did not go out.
  if (result == 0) return 0;
  // Not sent: the caller gets the failure, and nothing else ends the request
  // unless the link's loss already did (then its status has been given).
  if (tasks.TakeQueryTask(task_id, this) == nullptr) return 0;
  return result;
}

void WjsQueryClient::FailWaitingTasks(uint64_t link, bool any_link) {
  // TakeTasksOf removes the entries under the table's lock; the callbacks run afterwards with no
  // lock held.
  for (const auto& [task_id, spi] : WjsCacheImpl::GetInstance().TakeTasksOf(this, link, any_link)) {
    WjsQueryProtocolDeocder::EndWithFailure(spi, task_id, "Query connection closed");
  }
}

void WjsQueryClient::ReportEvent(uint32_t level, uint32_t code, const std::string& text) {
  if (settings_.on_event) settings_.on_event(level, code, text);
}

void WjsQueryClient::ReportConnectStatus(bool up) {
  if (settings_.on_connect_status) settings_.on_connect_status(up);
}

void WjsQueryClient::DoReConnect() {
  OZM_LOG(wug::log::kInfo, 246433, "Worker thread",
          "Wjs query client reconnect thread start, queue_size = {1}, remark = {2}", kQueueSize,
          remark_);
  // The loop ends when NextAttempt answers null.
  while (const wug::Property* entry = reconnect_waiter_.NextAttempt(session_, running_)) {
    const std::string ip = entry->GetValue(keys::kRemoteIp, std::string());
    const uint16_t port = entry->GetValue(keys::kRemotePort, uint16_t{0});
    OZM_LOG(wug::log::kInfo, 246434, "Tcp Init",
            "Wjs query client try connect, ip = {1}, port = {2}", ip, port);
    session_.set_state(kSessionConnecting);
    if (!session_.Connect(engine_, *entry)) {
      OZM_LOG(wug::log::kInfo, 246435, "Tcp Init",
              "Wjs query client connect failed, ip = {1}, port = {2}", ip, port);
      // Back to disconnected so that NextAttempt offers another attempt later.
      session_.set_state(kSessionDisconnected);
    }
  }
  OZM_LOG(wug::log::kInfo, 246436, "Worker thread", "{1} reconnect thread exit", remark_);
}

void WjsQueryClient::DoJob() {
  OZM_LOG(wug::log::kInfo, 246437, "Worker thread",
          "Wjs query client message processing thread start, queue_size = {1}, remark = {2}",
          kQueueSize, remark_);
  while (running_.load()) {
    FrameBuffer buffer;
    if (!frames_.Pop(&buffer)) {
      frames_.WaitForFrames();
      continue;
    }
    // A mark carries no frames: it is the close notice OnEvent pushed, its tag the serial of the
    // closed link. Because it is queued behind that link's frames, its answers are delivered
    // first.
    if (buffer.mark()) {
      FailWaitingTasks(buffer.tag(), false);
      // Done is called on every path so each popped buffer is given back to the hand-off.
      frames_.Done(buffer);
      continue;
    }
    // An exception from one buffer is logged, with repeats gated by interval_logger_, and the
    // worker moves on to the next buffer.
    try {
      DoHandleMessage(buffer.data, buffer.length);
    } catch (const std::exception& e) {
      OZM_LOG_GATED(interval_logger_, wug::log::kError, 246438, "DoJob",
                    "handle message exception, error = {1}", e.what());
    }
    frames_.Done(buffer);
  }
  OZM_LOG(wug::log::kInfo, 246439, "Worker thread", "{1} message processing thread exit", remark_);
}

void WjsQueryClient::DoHandleMessage(const char* frames, uint64_t length) {
  uint64_t cursor = 0;
  // For example, with length 50 and one frame of 19 header bytes plus a 20-byte body, cursor
  // becomes 39; 11 bytes are left, fewer than 19, and the loop stops.
  while (length - cursor >= wire::kRspHeaderSize) {
    const char* frame = frames + cursor;
    // Widened to 64 bits, so the sums and differences with cursor below cannot wrap.
    const uint64_t body_length = wire::LoadLe32(frame + wire::kRspBodyLengthOffset);
    // A frame whose body runs past the buffer is not read, and neither is anything after it.
    if (body_length > length - cursor - wire::kRspHeaderSize) return;
    const uint64_t task_id = wire::LoadLe64(frame + wire::kRspTaskIdOffset);
    session_.AddFrameReceived();
    DoItemHeaderMessage(frame + wire::kRspHeaderSize, body_length, task_id);
    cursor += wire::kRspHeaderSize + body_length;
  }
}

void WjsQueryClient::DoItemHeaderMessage(const char* body, uint64_t body_length, uint64_t task_id) {
  uint64_t cursor = 0;
  // ReadItemHeader refuses when fewer than 8 bytes remain, which ends the body with an error log.
  while (cursor < body_length) {
    wire::WjsItemHeader header;
    if (!wire::ReadItemHeader(body, body_length, cursor, &header)) {
      OZM_LOG(wug::log::kError, 246440, "DoItemHeaderMessage Error",
              "Offset is wrong {1} buf_data size {2}", cursor + wire::kItemHeaderSize, body_length);
      return;
    }
    cursor += wire::kItemHeaderSize;
    if (header.msg_type == datatype::kCodeTable) {
      OZM_LOG(wug::log::kDebug, 246442, "OnMessage",
              "Wjs query client receive kCodeTable msg, msg_type is: {1}.", header.msg_type);
      // No step over the payload follows; the cursor after this call is whatever DoHandleCodeTable
      // leaves it.
      decoder_.DoHandleCodeTable(header, body, cursor, body_length, task_id);
      continue;
    }
    if (header.msg_type == datatype::kHeartbeat) {
      OZM_LOG(wug::log::kDebug, 246441, "OnMessage", "Wjs query client receive heartbeat msg.");
    } else {
      OZM_LOG(wug::log::kWarn, 246443, "OnMessage",
              "Wjs query client receive unknown msg, msg_type is: {1}.", header.msg_type);
    }
    // Heartbeats and unknown items are stepped over by their payload, if any.
    const uint64_t payload = wire::ItemPayloadLength(header);
    // ReadItemHeader has made sure cursor is within the body, so this difference cannot wrap.
    if (payload > body_length - cursor) {
      OZM_LOG(wug::log::kError, 246440, "DoItemHeaderMessage Error",
              "Offset is wrong {1} buf_data size {2}", cursor + payload, body_length);
      return;
    }
    cursor += payload;
  }
}

void WjsQueryClient::SendHBMsg(wug::io_engine::Endpoint* /*endpoint*/) {
  // Nothing goes out before the preamble or after the connection is gone.
  if (session_.state() != kSessionConnected) return;
  sender_.SendHBMsg(session_);
}

uint32_t WjsQueryClient::GetPeriodMilli() {
  // Derived from kHeartbeatPeriodSeconds, 10 s, that is 10000 ms before ScaledMillis is applied.
  return static_cast<uint32_t>(common::ScaledMillis(kHeartbeatPeriodSeconds * 1000));
}

void WjsQueryClient::OnEvent(wug::io_engine::Endpoint* endpoint, wug::io_engine::Event* event) {
  const std::string error = event->error();
  switch (event->type()) {
    case wug::io_engine::kSessionClosed:
      // This case only closes; the link-down handling is in the kEndpointClosed case.
      session_.CloseEndpoint();
      OZM_LOG(wug::log::kError, 246427, "Close",
              "Wjs query session closed, error = {1}, session <{2}>", error, session_.GetRemark());
      ReportEvent(kEventError, kChannelTCPSessionClosed, "session is closed");
      break;
    case wug::io_engine::kConnectFailed:
      OZM_LOG(wug::log::kInfo, 246423, "Connect Failed",
              "Receive event, event = Wjs query connect failed, session = {1}, remark = {2}",
              session_.GetRemark(), remark_);
      OZM_LOG(wug::log::kError, 246424, "Connect failed",
              "Wjs query connect failed, error = {1}, session <{2}>", error, session_.GetRemark());
      ReportEvent(kEventWarn, kChannelTCPConnectFailed,
                  "Wjs query connect failed, error = " + error);
      session_.CloseEndpoint();
      break;
    case wug::io_engine::kEndpointClosed:
      OZM_LOG(wug::log::kInfo, 246422, "Endpoint Close",
              "Receive event, event = Wjs query endpoint close, error = {1}, session = {2}, "
              "remark = {3}",
              error, session_.GetRemark(), remark_);
      // A late event of an older endpoint leaves the current connection be.
      if (session_.Detach(endpoint)) {
        ReportConnectStatus(false);
        // No answer comes on a new connection for a request of this one:
        // the worker ends them once it has handled the frames that did
        // arrive (Release ends them when it stops first).
        frames_.PushMark(link_serial_.load(), running_);
        reconnect_waiter_.Wake();
      }
      ReportEvent(kEventWarn, kChannelTCPSessionClosed,
                  "Wjs query session is closed, error = " + error);
      break;
    case wug::io_engine::kHeartbeatTimeout:
      // Closing the endpoint hands the rest to the kEndpointClosed case and the reconnect thread.
      session_.CloseEndpoint();
      ReportEvent(kEventWarn, kChannelTCPHeartbeatTimeout, "Heartbeat timeout");
      break;
    case wug::io_engine::kNoResources:
      OZM_LOG(wug::log::kFatal, 246426, "wjp", "wug ioengine NoResources {1}",
              session_.GetRemark());
      break;
    default:
      break;
  }
}

void WjsQueryClient::OnConnect(wug::io_engine::Endpoint* endpoint, wug::Property& /*property*/) {
  // Counted up before Attach, so a request sent on this connection is tagged with this
  // connection's serial and not the previous one's.
  link_serial_.fetch_add(1);
  session_.Attach(endpoint);
  // The preamble goes out before ReportConnectStatus(true), so it is the first thing written on
  // the connection.
  NginxTransfer();
  // Only now may requests follow: the preamble must be the first bytes of
  // the connection.
  ReportConnectStatus(true);
  const SessionSnapshot snapshot = session_.Snapshot();
  OZM_LOG(wug::log::kInfo, 246428, "OnConnect",
          "Wjs query client connect successfully, local = [{1}:{2}], remote = [{3}:{4}], "
          "remark = {5}",
          snapshot.local_ip, snapshot.local_port, snapshot.remote_ip, snapshot.remote_port,
          remark_);
  ReportEvent(kEventInfo, kChannelTCPConnectSuccess, "Connect successfully");
}

void WjsQueryClient::NginxTransfer() {
  const auto preamble =
      ozm::protocol::ServiceTypeReqBytes(ozm::protocol::ServiceType::kSecuritiesInfo);
  // A failed preamble is only logged; the connection is not closed here.
  if (session_.Send(reinterpret_cast<const char*>(preamble.data()), preamble.size())) {
    OZM_LOG(wug::log::kInfo, 246431, "NginxTransfer",
            "Wjs query client send nginx request successfully, session = {1}",
            session_.GetRemark());
  } else {
    OZM_LOG(wug::log::kError, 246432, "NginxTransfer",
            "Wjs query client failed to send nginx request, session = {1}", session_.GetRemark());
  }
}

int32_t WjsQueryClient::OnMessage(wug::io_engine::Message* msg) {
  const char* data = msg->const_data();
  const uint64_t length = msg->data_len();
  if (length == 0) return 0;
  // A stopping client sets follow-up (0, -1) and queues nothing.
  if (!running_.load()) {
    msg->set_follow_up(0, -1);
    return 1;
  }
  // whole_bytes is the prefix made of complete frames; oversize flags a following header that
  // announces more than kMaxAnswerFrameSize; more is what the scan reports for the rest.
  const wire::WjsFrameScan scan = wire::ScanAnswerFrames(data, length);
  if (scan.whole_bytes > 0) {
    // Without a buffer the whole frames are dropped (logged) rather than
    // handed back again and again.
    if (QueueFrames(data, scan.whole_bytes)) session_.AddBytesReceived(scan.whole_bytes);
  }
  if (scan.oversize) {
    // The oversized header begins right after the whole frames, so its body length is read from
    // there for the log.
    const uint64_t frame =
        wire::kRspHeaderSize +
        uint64_t{wire::LoadLe32(data + scan.whole_bytes + wire::kRspBodyLengthOffset)};
    OZM_LOG(wug::log::kError, 246444, "Check frame",
            "Frame too long, length = {1}, limit = {2}, session = {3}, remark = {4}", frame,
            wire::kMaxAnswerFrameSize, session_.GetRemark(), remark_);
    session_.CloseEndpoint();
    // After the close, every byte of this message is reported as used.
    msg->set_follow_up(static_cast<uint32_t>(length), -1);
    return 1;
  }
  // Returns 0 when every byte formed whole frames; otherwise it hands back the bytes used and
  // scan.more for the incomplete frame left over.
  if (scan.whole_bytes == length) return 0;
  msg->set_follow_up(static_cast<uint32_t>(scan.whole_bytes), scan.more);
  return 1;
}

bool WjsQueryClient::QueueFrames(const char* data, uint64_t length) {
  // Push may block while the worker is behind by the byte bound; the lambda logs a gated warning
  // when that happens.
  const FrameHandOff::PushResult result = frames_.Push(data, length, running_, [this] {
    OZM_LOG_GATED(interval_logger_, wug::log::kWarn, 246430, "Check worker queue",
                  "Maybe handle message blocked, queue_size = {1}", kQueueSize);
  });
  if (result == FrameHandOff::PushResult::kNoMemory) {
    OZM_LOG(wug::log::kError, 246429, "wjp", "Failure to new message");
    return false;
  }
  // kStopped: the client stops, these frames are not wanted any more.
  return true;
}

}  // namespace ozm::wjp
