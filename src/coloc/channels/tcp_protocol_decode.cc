/*
 * Runs one push channel through the relay. Init creates the io engine, the frame hand-off queue
 * and two threads: the reconnect thread, which connects whenever the session is down, and the
 * worker, which decodes frames. Bytes reach the worker in two ways: OnMessage on an engine thread
 * passes whole frames through frames_, in the engine's own buffer when it can be taken and copied
 * otherwise; or OnConnect hands the connection's SocketReader to the worker, which then reads the
 * socket itself in ReadConnection into a growable buffer. DoHandleMessage walks frame headers,
 * DoItemHeaderMessage walks the items inside each body. OnEvent turns engine events into closes,
 * reconnect wake-ups and event reports.
 */
#include "coloc/channels/tcp_protocol_decode.h"

#include <openssl/crypto.h>
#include <string.h>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "coloc/channels/push_frame.h"
#include "coloc/channels/push_messages.h"
#include "coloc/core/utils.h"
#include "common/log_call.h"
#include "common/service_type_req.h"
#include "common/time_scale.h"
#include "wug/property_keys.h"

namespace ozm::wjp {
namespace {

namespace keys = wug::keys;
using ozm::protocol::ItemHeader;
using ozm::protocol::wjp::kPushFrameHeaderSize;

// Event levels and codes of the core's event report.
constexpr uint32_t kEventInfo = 1;
constexpr uint32_t kEventWarn = 2;
constexpr uint32_t kEventError = 3;
constexpr uint32_t kChannelTCPInitSuccess = 6;
constexpr uint32_t kChannelTCPInitFailed = 7;
constexpr uint32_t kChannelTCPConnectSuccess = 8;
constexpr uint32_t kChannelTCPConnectFailed = 9;
constexpr uint32_t kChannelTCPSessionClosed = 12;
constexpr uint32_t kChannelTCPHeartbeatTimeout = 13;

// OPENSSL_cleanse overwrites the bytes in a way the compiler does not remove; shrink_to_fit then
// asks to give the storage back.
void Wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(&secret[0], secret.size());
  secret.clear();
  secret.shrink_to_fit();
}

// The worker's read buffer: its usual size, and the least room a read is
// given. A frame larger than the buffer grows it for that frame; it shrinks
// back once the frame is handled.
constexpr uint64_t kReadBufferSize = uint64_t{256} << 10;
constexpr uint64_t kMinReadSpace = uint64_t{16} << 10;

// Every type number from k1MinKline to k10MinKline goes to DoHandleMDMinKline except 10005.
bool IsMinuteKline(uint16_t msg_type) {
  return msg_type >= datatype::k1MinKline && msg_type <= datatype::k10MinKline && msg_type != 10005;
}

// The frames at the front of `frames` that DoHandleMessage handles: whole,
// of this version, up to the first that is not.
uint32_t HandledFrames(const char* frames, uint64_t length) {
  using namespace ozm::protocol::wjp;
  uint32_t whole_frames = 0;
  // at never passes length, so length - at does not wrap; the walk stops once fewer bytes than a
  // header remain.
  for (uint64_t at = 0; length - at >= kPushFrameHeaderSize;) {
    const char* frame = frames + at;
    const uint64_t body_length = LoadLe32(frame + kBodyLengthOffset);
    // The body is compared with the bytes left after the header rather than adding at, header and
    // body, so a huge length field cannot overflow the sum.
    if (body_length > length - at - kPushFrameHeaderSize ||
        static_cast<uint8_t>(frame[kMajorVersionOffset]) != kPushMajorVersion ||
        static_cast<uint8_t>(frame[kMinorVersionOffset]) != kPushMinorVersion) {
      break;
    }
    ++whole_frames;
    at += kPushFrameHeaderSize + body_length;
  }
  return whole_frames;
}

}  // namespace

const std::string TcpProtocolDecode::_module_name = "TcpProtocolDecode";

TcpProtocolDecode::TcpProtocolDecode() : decoder_(std::make_unique<OzmProtocolDecoder>()) {}

TcpProtocolDecode::~TcpProtocolDecode() { Release(); }

bool TcpProtocolDecode::Init(const PushChannelSettings& settings) {
  // A second Init while running fails without changing anything.
  if (running_.load()) return false;
  running_.store(true);
  settings_ = settings;
  remark_ = settings.remark;

  wug::Property engine_properties;
  engine_properties.SetValue(keys::kTxMinResidentMicro, 1);
  engine_properties.SetValue(keys::kRxMinResidentMicro, 1);
  engine_ = wug::io_engine::TcpEngine::Create(engine_properties);
  if (engine_ == nullptr) {
    OZM_LOG(wug::log::kError, 200015, "Start", "create tcpengine failed, error <{1}>",
            wug::io_engine::TcpEngine::GetLastError());
    ReportEvent(kEventWarn, kChannelTCPInitFailed, "TCP channel init failed");
    return false;
  }

  BuildFactorPermissions(settings.factor_authority);
  // Permitted codes "A" and factor text "B%" give "A~B%".
  logon_authority_text_ = settings.permitted_codes + "~" + settings.factor_authority;

  // The failure returns leave running_ set, so Release, also run by the destructor, still tears
  // down whatever was created.
  if (!frames_.Init(kQueueSize, settings.receive_byte_limit)) {
    OZM_LOG(wug::log::kError, 200016, "Check init",
            "create spsc queue failed, queue_size = {1}, remark = {2}", kQueueSize, remark_);
    ReportEvent(kEventWarn, kChannelTCPInitFailed, "TCP channel init failed");
    return false;
  }

  // The relay's address, not the service record's: every channel goes
  // through the relay.
  session_.AddEndpointProperty(
      RelayEndpointEntry(this, settings.relay_ip, settings.relay_port, kHeartbeatPeriodSeconds));

  // When the second thread fails to start, the first is already running; Release joins it.
  try {
    worker_thread_ = std::thread(&TcpProtocolDecode::DoJob, this);
    reconnect_thread_ = std::thread(&TcpProtocolDecode::DoReConnect, this);
  } catch (const std::exception& e) {
    OZM_LOG(wug::log::kError, 200089, "Check init",
            "create thread failed, error = {1}, remark = {2}", e.what(), remark_);
    ReportEvent(kEventWarn, kChannelTCPInitFailed, "TCP channel init failed");
    return false;
  }

  wug::impl::Barrier();
  // Disconnected only once both threads exist; the Wake lets the reconnect thread try at once
  // instead of waiting its interval.
  session_.set_state(kSessionDisconnected);
  ReportEvent(kEventInfo, kChannelTCPInitSuccess, "TCP channel init successfully");
  reconnect_waiter_.Wake();
  return true;
}

void TcpProtocolDecode::Release() {
  // The exchange makes the teardown run once: a destructor after an explicit Release does nothing.
  if (!running_.exchange(false)) return;
  AbortPasswordWait();
  // Closing the endpoint and waking both threads makes each see running_ false and leave its loop
  // before the joins.
  session_.CloseEndpoint();
  frames_.Wake();
  reconnect_waiter_.Wake();
  if (worker_thread_.joinable()) worker_thread_.join();
  if (reconnect_thread_.joinable()) reconnect_thread_.join();
  // The read buffer is freed only after the worker, its only user, has been joined.
  FreeReadBuffer();
  // The reconnect thread may have connected meanwhile.
  session_.CloseEndpoint();
  if (engine_ != nullptr) {
    // The engine is destroyed only after the second close, so no connection of this channel is
    // left open inside it.
    wug::io_engine::TcpEngine::Destroy(engine_);
    engine_ = nullptr;
  }
  // A connect handler that ran after the close above left an endpoint that
  // the engine has now freed.
  session_.ForgetEndpoint();
  {
    std::lock_guard<std::mutex> lock(readers_mutex_);
    // Readers the worker never took are dropped with their connections.
    readers_.clear();
  }
  frames_.Release();
  {
    std::lock_guard<std::mutex> lock(replay_mutex_);
    deferred_.clear();
    replaying_ = false;
  }
  WipeSecrets();
}

void TcpProtocolDecode::WipeSecrets() {
  Wipe(settings_.password);
  Wipe(settings_.token);
}

void TcpProtocolDecode::BuildFactorPermissions(const std::string& factor_authority) {
  factor_permissions_.clear();
  std::vector<std::string> elements;
  // "a:x%b:y%" splits into "a:x", "b:y" and a trailing empty piece, which pop_back removes;
  // token_compress_on merges "%%" into one separator.
  boost::split(elements, factor_authority, boost::is_any_of("%"), boost::token_compress_on);
  // Every element ends with '%', so the text behind the last one is not an
  // element.
  if (!elements.empty()) elements.pop_back();
  for (const std::string& element : elements) {
    std::vector<std::string> parts;
    boost::split(parts, element, boost::is_any_of(":"), boost::token_compress_on);
    // An element without a ':' or with an empty name is skipped; a repeated name replaces the
    // earlier one.
    if (parts.size() < 2 || parts[0].empty()) continue;
    std::map<std::string, std::set<std::string>> sub_types;
    Utils::SplitFactorPermission(parts[1], sub_types);
    factor_permissions_[parts[0]] = std::move(sub_types);
  }
}

void TcpProtocolDecode::ReportEvent(uint32_t level, uint32_t code, const std::string& text) {
  if (settings_.on_event) settings_.on_event(level, code, text);
}

void TcpProtocolDecode::DoReConnect() {
  OZM_LOG(wug::log::kInfo, 200038, "Worker thread",
          "Tcp push client reconnect thread start, queue_size = {1}, remark = {2}", kQueueSize,
          remark_);
  // NextAttempt returns null once running_ is false, ending the loop.
  while (const wug::Property* entry = reconnect_waiter_.NextAttempt(session_, running_)) {
    const std::string ip = entry->GetValue(keys::kRemoteIp, std::string());
    const uint16_t port = entry->GetValue(keys::kRemotePort, uint16_t{0});
    OZM_LOG(wug::log::kInfo, 200039, "Tcp Init",
            "Tcp push client try connect, ip = {1}, port = {2}", ip, port);
    // State 1 marks the attempt; a refused Connect restores 3 so the waiter retries after its
    // interval, while an accepted one stays 1 until the connect handler or the close events change
    // it.
    session_.set_state(kSessionConnecting);
    if (!session_.Connect(engine_, *entry)) {
      OZM_LOG(wug::log::kInfo, 200040, "Tcp Init",
              "Tcp push client connect failed, ip = {1}, port = {2}", ip, port);
      session_.set_state(kSessionDisconnected);
    }
  }
  OZM_LOG(wug::log::kInfo, 200041, "Worker thread", "{1} reconnect thread exit", remark_);
}

void TcpProtocolDecode::DoJob() {
  OZM_LOG(wug::log::kInfo, 200042, "Worker thread",
          "Tcp push client message processing thread start, queue_size = {1}, remark = {2}",
          kQueueSize, remark_);
  while (running_.load()) {
    FrameBuffer buffer;
    // Pop fails only when no frame is queued.
    if (!frames_.Pop(&buffer)) {
      // Frames the engine queued go first: they came from an older
      // connection than any reader waiting.
      std::unique_ptr<wug::io_engine::SocketReader> reader;
      {
        std::lock_guard<std::mutex> lock(readers_mutex_);
        if (!readers_.empty()) {
          reader = std::move(readers_.front());
          readers_.pop_front();
        }
      }
      if (reader) {
        ReadConnection(*reader);
      } else {
        // Sleeps until OnConnect queues a reader, OnMessage queues frames, or Release wakes it.
        frames_.WaitForFrames();
      }
      continue;
    }
    try {
      DoHandleMessage(buffer.data, buffer.length);
    } catch (const std::exception& e) {
      OZM_LOG_GATED(blocked_queue_logger_, wug::log::kError, 200043, "DoJob",
                    "handle message exception, error = {1}", e.what());
    }
    // The buffer goes back to frames_ even when handling threw.
    frames_.Done(buffer);
  }
  OZM_LOG(wug::log::kInfo, 200044, "Worker thread", "{1} message processing thread exit", remark_);
}

void TcpProtocolDecode::ReadConnection(wug::io_engine::SocketReader& reader) {
  using ozm::protocol::wjp::PushFrameScan;
  uint64_t begin = 0;
  uint64_t end = 0;
  uint64_t used = 0;  // the most of the buffer this connection wrote
  // The first read gets at least 16 KiB at offset 0; this fails only when an allocation fails.
  if (!MakeReadRoom(&begin, 0, kMinReadSpace)) {
    OZM_LOG(wug::log::kError, 200027, "wjp", "Failure to new message");
    reader.Close();
    return;
  }
  while (running_.load(std::memory_order_relaxed)) {
    const size_t n = reader.Read(rx_buffer_.get() + end, rx_capacity_ - end);
    // A read of zero ends this connection's loop.
    if (n == 0) break;  // the engine reports the end as for its own reads
    last_recv_time_.store(static_cast<int64_t>(std::time(nullptr)), std::memory_order_relaxed);
    end += n;
    // used is the high-water mark, so the wipe below covers every byte written.
    used = std::max(used, end);
    // With one whole frame and 5 bytes of the next in the buffer, whole_bytes is the first frame's
    // length: it is handled, begin moves past it, and 5 bytes stay pending.
    const PushFrameScan scan =
        ozm::protocol::wjp::ScanPushFrames(rx_buffer_.get() + begin, end - begin);
    if (scan.whole_bytes > 0) {
      session_.AddBytesReceived(scan.whole_bytes);
      try {
        DoHandleMessage(rx_buffer_.get() + begin, scan.whole_bytes);
      } catch (const std::exception& e) {
        OZM_LOG_GATED(blocked_queue_logger_, wug::log::kError, 200043, "DoJob",
                      "handle message exception, error = {1}", e.what());
      }
      begin += scan.whole_bytes;
    }
    if (scan.oversize) {
      // This reader's own connection: the session may hold a newer one by
      // the time a slow application lets the worker get here.
      LogOversizeFrame(rx_buffer_.get() + begin);
      reader.Close();
      break;
    }
    const uint64_t pending = end - begin;
    if (pending > peak_read_ahead_.load(std::memory_order_relaxed)) {
      peak_read_ahead_.store(pending, std::memory_order_relaxed);
    }
    // Room for the rest of the frame begun, and for a read of some size.
    const uint64_t wanted =
        std::max<uint64_t>(scan.more > 0 ? uint64_t(scan.more) : 1, kMinReadSpace);
    if (!MakeReadRoom(&begin, pending, wanted)) {
      OZM_LOG(wug::log::kError, 200027, "wjp", "Failure to new message");
      reader.Close();
      break;
    }
    // MakeReadRoom may have moved the pending bytes to the front, so end is recomputed from the
    // new begin.
    end = begin + pending;
  }
  // Received bytes may carry secrets: none stay behind in the buffer.
  if (rx_buffer_) explicit_bzero(rx_buffer_.get(), std::min(used, rx_capacity_));
}

bool TcpProtocolDecode::MakeReadRoom(uint64_t* begin, uint64_t pending, uint64_t wanted) {
  // With nothing pending the next frame starts at 0, and a buffer grown for a large frame is
  // zeroed and freed so the next one has the usual size.
  if (pending == 0) {
    *begin = 0;
    // A large frame's room is given back once it is handled.
    if (rx_capacity_ > kReadBufferSize) FreeReadBuffer();
  }
  const uint64_t need = pending + wanted;
  // Enough room behind begin: nothing moves.
  if (rx_buffer_ && rx_capacity_ - *begin >= need) return true;
  if (rx_buffer_ && rx_capacity_ >= need) {
    // The buffer is big enough but the room lies before begin: the pending bytes slide to the
    // front, with memmove since the ranges may overlap.
    std::memmove(rx_buffer_.get(), rx_buffer_.get() + *begin, pending);
    *begin = 0;
    return true;
  }
  // 10 KiB pending and 300 KiB wanted give a 310 KiB buffer; nothing pending and 16 KiB wanted
  // give the usual 256 KiB.
  const uint64_t capacity = std::max(kReadBufferSize, need);
  std::unique_ptr<char[]> grown(new (std::nothrow) char[capacity]);
  if (!grown) return false;
  if (pending > 0) std::memcpy(grown.get(), rx_buffer_.get() + *begin, pending);
  // The old buffer is zeroed before it is freed, after its pending bytes are copied out.
  FreeReadBuffer();
  rx_buffer_ = std::move(grown);
  rx_capacity_ = capacity;
  *begin = 0;
  return true;
}

void TcpProtocolDecode::FreeReadBuffer() {
  if (rx_buffer_) explicit_bzero(rx_buffer_.get(), rx_capacity_);
  rx_buffer_.reset();
  rx_capacity_ = 0;
}

void TcpProtocolDecode::DoHandleMessage(const char* frames, uint64_t length) {
  using namespace ozm::protocol::wjp;
  // One walk over the frame headers: each frame is counted just before its
  // items are handled, so the count includes every frame whose records the
  // application has been given, as when each read brings one frame. A
  // separate counting walk would wait on each header in turn, a dependent
  // load per frame.
  uint64_t cursor = 0;
  uint64_t next = 0;
  try {
    while (length - cursor >= kPushFrameHeaderSize) {
      const char* frame = frames + cursor;
      const uint64_t body_length = LoadLe32(frame + kBodyLengthOffset);
      // Buffers hold whole frames only; anything else is not read.
      if (body_length > length - cursor - kPushFrameHeaderSize) return;
      const auto major = static_cast<uint8_t>(frame[kMajorVersionOffset]);
      if (major != kPushMajorVersion) {
        OZM_LOG(wug::log::kError, 200048, "DoHandleMessage Error",
                "Version is wrong, current major <{1}>, receive major <{2}>",
                uint32_t{kPushMajorVersion}, uint32_t{major});
        return;
      }
      const auto minor = static_cast<uint8_t>(frame[kMinorVersionOffset]);
      if (minor != kPushMinorVersion) {
        OZM_LOG(wug::log::kError, 200049, "DoHandleMessage Error",
                "Version is wrong, current minor <{1}>, receive minor <{2}>",
                uint32_t{kPushMinorVersion}, uint32_t{minor});
        return;
      }
      // next is set before the items are handled so that the catch knows where the frames behind
      // this one start. With five frames and a throw in the second, two are counted in the loop
      // and three in the catch.
      next = cursor + kPushFrameHeaderSize + body_length;
      session_.AddFramesReceived(1);
      DoItemHeaderMessage(frame + kPushFrameHeaderSize, body_length);
      cursor = next;
    }
  } catch (...) {
    // The frames behind are not handled, but were received whole: they are
    // counted all the same.
    session_.AddFramesReceived(HandledFrames(frames + next, length - next));
    throw;
  }
}

void TcpProtocolDecode::DoItemHeaderMessage(const char* body, uint64_t body_length) {
  uint64_t cursor = 0;
  while (cursor < body_length) {
    ItemHeader header;
    // A header that cannot be read ends this body; DoHandleMessage goes on with the next frame.
    if (!ozm::protocol::wjp::ReadItemHeader(body, body_length, cursor, &header)) {
      OZM_LOG(wug::log::kError, 200045, "DoItemHeaderMessage Error",
              "Offset is wrong {1} buf_data size {2}", cursor + ozm::protocol::kItemHeaderSize,
              body_length);
      return;
    }
    cursor += ozm::protocol::kItemHeaderSize;
    if (header.msg_type == datatype::kFactorData) {
      decoder_->DoHandleMDFactor(header, body, cursor, body_length);
      continue;
    }
    if (IsMinuteKline(header.msg_type)) {
      decoder_->DoHandleMDMinKline(header, body, cursor, body_length, kChannelValue);
      continue;
    }
    if (header.msg_type == datatype::kSnapshotDerive) {
      decoder_->DoHandleMDSnapshotDerive(header, body, cursor, body_length, kChannelValue);
      continue;
    }
    if (header.msg_type == datatype::kUpdatePassWord) {
      OZM_LOG(wug::log::kInfo, 200047, "OnMessage",
              "<{1}>,tcp push client receive update password msg", remark_);
      DoHandleUpdatePWRsp(header, body, cursor, body_length);
      continue;
    }
    const uint64_t payload = ozm::protocol::wjp::ItemPayloadLength(header);
    const uint64_t present = body_length - cursor;
    if (header.msg_type == datatype::kPushLogonRsp) {
      // An answer cut short by its frame is read as far as it goes; too short
      // to hold a code, it counts as a refusal.
      OnLogonAck(body + cursor, payload < present ? payload : present);
    }
    // A payload running past the body ends this body after the logon answer was passed on.
    if (payload > present) {
      OZM_LOG(wug::log::kError, 200088, "DoItemHeaderMessage Error",
              "Offset is wrong {1} buf_data size {2}", cursor + payload, body_length);
      return;
    }
    if (header.msg_type == datatype::kPushLogout) {
      OnLogout();
    } else if (header.msg_type == datatype::kHeartbeat) {
      OZM_LOG(wug::log::kDebug, 200046, "OnMessage", "<{1}>,tcp push client receive heartbeat msg",
              remark_);
    }
    // Everything else is stepped over by its payload.
    cursor += payload;
  }
}

void TcpProtocolDecode::SendHBMsg(wug::io_engine::Endpoint* /*endpoint*/) {
  // Heartbeats go only once logged on; SendLoggedOn checks state 4 again under the lock, since the
  // state can change in between.
  if (session_.state() != kSessionLogon) return;
  char frame[ozm::protocol::wjp::kHeartbeatFrameSize];
  // Only the low byte of the compress setting goes into the frame.
  ozm::protocol::wjp::WriteHeartbeatFrame(frame, static_cast<uint8_t>(settings_.compress & 0xFF));
  if (session_.SendLoggedOn(frame, sizeof(frame))) {
    OZM_LOG(wug::log::kDebug, 200018, "Heartbeat",
            "Tcp push client send heartbeat successfully, session = {1}, remark = {2}",
            session_.GetRemark(), remark_);
  } else {
    OZM_LOG(wug::log::kError, 200019, "Heartbeat",
            "Tcp push client fail to send heartbeat, session = {1}, remark = {2}",
            session_.GetRemark(), remark_);
  }
}

uint32_t TcpProtocolDecode::GetPeriodMilli() {
  return static_cast<uint32_t>(common::ScaledMillis(kHeartbeatPeriodSeconds * 1000));
}

void TcpProtocolDecode::OnEvent(wug::io_engine::Endpoint* endpoint, wug::io_engine::Event* event) {
  const std::string error = event->error();
  switch (event->type()) {
    case wug::io_engine::kSessionClosed:
      // CloseEndpoint only posts the close; the endpoint-closed event that follows detaches the
      // session and wakes the reconnect thread.
      session_.CloseEndpoint();
      OZM_LOG(wug::log::kError, 200025, "Close",
              "Tcp push session closed, error = {1}, session <{2}>", error, session_.GetRemark());
      ReportEvent(kEventError, kChannelTCPSessionClosed, "session is closed");
      break;
    case wug::io_engine::kConnectFailed:
      OZM_LOG(wug::log::kInfo, 200021, "Connect Failed",
              "Receive event, event = Tcp push connect failed, session = {1}, remark = {2}",
              session_.GetRemark(), remark_);
      OZM_LOG(wug::log::kError, 200022, "Connect failed",
              "Tcp push connect failed, error = {1}, session <{2}>", error, session_.GetRemark());
      ReportEvent(kEventWarn, kChannelTCPConnectFailed,
                  "Tcp push connect failed, error = " + error);
      session_.CloseEndpoint();
      break;
    case wug::io_engine::kEndpointClosed:
      OZM_LOG(wug::log::kInfo, 200020, "Endpoint Close",
              "Receive event, event = Tcp push endpoint close, error = {1}, session = {2}, "
              "remark = {3}",
              error, session_.GetRemark(), remark_);
      // Detach refuses a stale endpoint, so a late close of an older connection neither wakes the
      // reconnect thread nor touches the newer connection; it is still reported.
      if (session_.Detach(endpoint)) reconnect_waiter_.Wake();
      ReportEvent(kEventWarn, kChannelTCPSessionClosed,
                  "Tcp push session is closed, error = " + error);
      break;
    case wug::io_engine::kHeartbeatTimeout:
      session_.CloseEndpoint();
      ReportEvent(kEventWarn, kChannelTCPHeartbeatTimeout, "Heartbeat timeout");
      break;
    case wug::io_engine::kNoResources:
      OZM_LOG(wug::log::kFatal, 200024, "wjp", "wug ioengine NoResources {1}",
              session_.GetRemark());
      break;
    default:
      break;
  }
}

void TcpProtocolDecode::OnConnect(wug::io_engine::Endpoint* endpoint, wug::Property& /*property*/) {
  session_.Attach(endpoint);
  const SessionSnapshot snapshot = session_.Snapshot();
  OZM_LOG(wug::log::kInfo, 200026, "OnConnect",
          "TCP push client connect successfully, local = [{1}:{2}], remote = [{3}:{4}], "
          "remark = {5}",
          snapshot.local_ip, snapshot.local_port, snapshot.remote_ip, snapshot.remote_port,
          remark_);
  ReportEvent(kEventInfo, kChannelTCPConnectSuccess, "Connect successfully");
  // The worker reads this connection from here on, before the first byte
  // can arrive. A stopping channel leaves the reads to the engine, which
  // drops them: the worker may already have left.
  if (running_.load()) {
    std::unique_ptr<wug::io_engine::SocketReader> reader = endpoint->TakeReader();
    // Without a reader the engine keeps delivering this connection's bytes through OnMessage.
    if (reader) {
      {
        std::lock_guard<std::mutex> lock(readers_mutex_);
        readers_.push_back(std::move(reader));
      }
      frames_.Wake();
    }
  }
  // The preamble goes through Send, which state 2 from Attach allows.
  NginxTransfer();
  // The relay answers nothing to the preamble: the logon follows at once.
  Logon();
}

void TcpProtocolDecode::NginxTransfer() {
  const auto preamble = ozm::protocol::ServiceTypeReqBytes(ozm::protocol::ServiceType::kPush);
  if (session_.Send(reinterpret_cast<const char*>(preamble.data()), preamble.size())) {
    OZM_LOG(wug::log::kInfo, 200031, "NginxTransfer",
            "Tcp push client send nginx request successfully, session = {1}", session_.GetRemark());
  } else {
    OZM_LOG(wug::log::kError, 200032, "NginxTransfer",
            "Tcp push client failed to send nginx request, session = {1}", session_.GetRemark());
  }
}

int32_t TcpProtocolDecode::OnMessage(wug::io_engine::Message* msg) {
  last_recv_time_.store(static_cast<int64_t>(std::time(nullptr)));
  const char* data = msg->const_data();
  const uint64_t length = msg->data_len();
  // Once stopping, received data is not decoded.
  if (!running_.load()) {
    msg->set_follow_up(0, -1);
    return 1;
  }
  const ozm::protocol::wjp::PushFrameScan scan = ozm::protocol::wjp::ScanPushFrames(data, length);
  // The no-copy path is taken only when no oversize frame follows the whole ones.
  if (scan.whole_bytes > 0 && !scan.oversize) {
    // The whole frames go to the worker in the engine's own receive buffer,
    // not copied on this core into memory that the worker's core touched
    // last; the engine reads on into a buffer the worker has finished with.
    uint64_t spare_capacity = 0;
    char* spare = frames_.TakeSpareBuffer(&spare_capacity);
    size_t taken_capacity = 0;
    char* taken = msg->TakeBuffer(static_cast<uint32_t>(scan.whole_bytes), scan.more, spare,
                                  spare_capacity, &taken_capacity);
    if (taken != nullptr) {
      session_.AddBytesReceived(scan.whole_bytes);
      frames_.PushReceive(taken, taken_capacity, data, scan.whole_bytes, running_,
                          [this] { WarnWorkerBehind(); });
      return 1;
    }
    // The engine kept its buffer: the spare is freed and the frames are copied through QueueFrames
    // instead.
    delete[] spare;
  }
  if (scan.whole_bytes > 0) {
    // When the copy cannot be made, the bytes are not counted.
    if (!QueueFrames(data, scan.whole_bytes)) return 1;
    session_.AddBytesReceived(scan.whole_bytes);
  }
  if (scan.oversize) {
    // The whole frames before the oversize one were already queued; the connection is then closed.
    LogOversizeFrame(data + scan.whole_bytes);
    session_.CloseEndpoint();
    msg->set_follow_up(static_cast<uint32_t>(length), -1);
    return 1;
  }
  msg->set_follow_up(static_cast<uint32_t>(scan.whole_bytes), scan.more);
  return 1;
}

void TcpProtocolDecode::LogOversizeFrame(const char* frame) {
  // The body length is widened to 64 bits before the header is added, so a body near the 32-bit
  // limit cannot wrap.
  const uint64_t length =
      kPushFrameHeaderSize +
      uint64_t{ozm::protocol::wjp::LoadLe32(frame + ozm::protocol::wjp::kBodyLengthOffset)};
  OZM_LOG(wug::log::kError, 200086, "Check frame",
          "Frame too long, length = {1}, limit = {2}, session = {3}, remark = {4}", length,
          ozm::protocol::wjp::kMaxPushFrameSize, session_.GetRemark(), remark_);
}

void TcpProtocolDecode::WarnWorkerBehind() {
  OZM_LOG_GATED(blocked_queue_logger_, wug::log::kWarn, 200028, "Check worker queue",
                "Maybe handle message blocked, queue_size = {1}", kQueueSize);
}

bool TcpProtocolDecode::QueueFrames(const char* data, uint64_t length) {
  const FrameHandOff::PushResult result =
      frames_.Push(data, length, running_, [this] { WarnWorkerBehind(); });
  // On kNoMemory the frames are dropped and OnMessage does not count their bytes.
  if (result == FrameHandOff::PushResult::kNoMemory) {
    OZM_LOG(wug::log::kError, 200027, "wjp", "Failure to new message");
    return false;
  }
  // kStopped: the channel stops, these frames are not wanted any more.
  return true;
}

bool TcpProtocolDecode::GetIndicator(boost::property_tree::ptree& tree) {
  const SessionSnapshot snapshot = session_.Snapshot();
  tree.put("RemoteIp", snapshot.remote_ip);
  tree.put("RemotePort", std::to_string(snapshot.remote_port));
  tree.put("LocalIp", snapshot.local_ip);
  tree.put("LocalPort", std::to_string(snapshot.local_port));
  tree.put("Status", std::string(SessionStateText(snapshot.state)));
  tree.put("RecvTotalBytes", std::to_string(snapshot.bytes_received));
  tree.put("RecvTotalPkg", std::to_string(snapshot.frames_received));
  tree.put("SendTotalBytes", std::to_string(snapshot.bytes_sent));
  tree.put("SendTotalPkg", std::to_string(snapshot.frames_sent));
  // Before anything is received the time is 0, which prints as the all-zero text.
  tree.put("LastRecvTime",
           ozm::Utils::convert_time_t_to_quote_refresh_string(last_recv_time_.load(), 0));
  tree.put("ConnectTime",
           ozm::Utils::convert_time_t_to_quote_refresh_string(snapshot.connect_time, 0));
  tree.put("LogonTime", ozm::Utils::convert_time_t_to_quote_refresh_string(snapshot.logon_time, 0));
  decoder_->GetIndicator(tree);
  return true;
}

}  // namespace ozm::wjp
