// One push channel of the colocation client: a TCP connection through the
// colocation relay to one push service. It connects and reconnects by
// itself, writes the relay preamble and its logon, keeps the heartbeat once
// logged on, cuts the received bytes into whole frames and hands them to its
// worker thread, which walks their items, handles the session messages
// (logon answer, logout, password answer) and decodes the market data. The
// application's subscriptions, factor subscriptions and password changes go
// out on its connection, and every saved request is sent again after each
// logon.
#pragma once

#include <algorithm>
#include <atomic>
#include <boost/property_tree/ptree_fwd.hpp>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "coloc/channels/frame_hand_off.h"
#include "coloc/channels/ozm_protocol_decoder.h"
#include "coloc/channels/reconnect_waiter.h"
#include "coloc/channels/session.h"
#include "coloc/channels/wjp_requests.h"
#include "wug/io_engine/tcp_engine.h"
#include "wug/log.h"

namespace ozm::wjp {

// What one push channel needs from the client core and from its push service
// record; the channel set fills it in.
struct PushChannelSettings {
  std::string remark;  // "[TCP|<service name>|]": the channel's name in logs and indicators
  std::string relay_ip;
  uint16_t relay_port = 0;
  std::string username;
  std::string password;   // secret: never logged, wiped when the channel stops
  std::string token;      // the UMS token; secret like the password
  uint32_t compress = 0;  // Cfg.compress
  // The service's permitted data-type codes ("1%2%14%") and factor authority
  // ("type:sub{name;name}|sub{name}%..."), as in the service record.
  std::string permitted_codes;
  std::string factor_authority;
  // The core's event report (level, code, text). Called on the engine's
  // threads and on the worker without any lock of the channel held; may be
  // empty.
  std::function<void(uint32_t level, uint32_t code, const std::string& text)> on_event;
  // Asks the core to log on to UMS again (a logon answer with code 4). Called
  // on the worker without any lock of the channel held; must not block; may
  // be empty.
  std::function<void()> on_restart;
  // Bytes of received frames that may wait for the worker when the engine
  // reads the connection; at the bound the channel stops reading until the
  // worker catches up. When the worker reads the connection itself it reads
  // no further ahead than one buffer (256 KiB, or one larger frame).
  uint64_t receive_byte_limit = FrameHandOff::kDefaultByteLimit;
};

// Factor type -> sub-type -> permitted factor names.
using FactorPermissions = std::map<std::string, std::map<std::string, std::set<std::string>>>;

// Threads:
//  - the channel set's thread: Init, Release, GetIndicator (GetIndicator also
//    from the monitor's thread), AbortPasswordWait;
//  - the io engine's thread: OnConnect (preamble and logon), OnEvent,
//    OnMessage, SendHBMsg;
//  - the worker thread (DoJob): reads each connection through its reader
//    (ReadConnection) or pops the frame buffers the engine queued,
//    DoHandleMessage, the session messages, the replay of the saved
//    requests after a logon, and the decoder's delivery to the application;
//  - the reconnect thread (DoReConnect): connects whenever the state is 3,
//    at least 4 s after the previous attempt;
//  - application threads: the Add* requests, inside the request managers'
//    calls (so under a manager's mutex).
// Locks: session_ and reconnect_waiter_ have their own locks (see Session,
// ReconnectWaiter). replay_mutex_ guards replaying_ and deferred_.
// answer_mutex_ guards the password answer (password_code_,
// password_answered_, password_aborted_). settings_, factor_permissions_ and
// logon_authority_text_ are written by Init before the threads start and by
// Release after they are joined; in between they are only read. running_ and
// last_recv_time_ are atomics. The frame queue has one producer (the engine
// thread delivering this connection's bytes) and one consumer (the worker).
// readers_mutex_ guards readers_ (the connect handler adds, the worker
// takes); rx_buffer_ and rx_capacity_ belong to the worker.
// Lock order: a request manager's mutex, then replay_mutex_ or
// answer_mutex_ (never both), then the session lock. No lock of the channel
// is held while the core's event report or restart request runs, nor while
// the saved lists are copied out of the managers.
//
// A channel is started once and stopped once; Release must not be called
// from the channel's own threads or handlers.
class TcpProtocolDecode : public wug::io_engine::HeartbeatHandler,
                          public wug::io_engine::EventHandler,
                          public wug::io_engine::ConnectHandler,
                          public wug::io_engine::MessageHandler {
 public:
  static const std::string _module_name;

  static constexpr uint32_t kHeartbeatPeriodSeconds = 10;
  static constexpr uint32_t kQueueSize = 81920;
  // Channel bit 33, the push channel's bit of Cfg.channel_mode.
  static constexpr uint64_t kChannelValue = 0x200000000ULL;

  TcpProtocolDecode();
  // Stops the channel if it still runs.
  ~TcpProtocolDecode() override;
  TcpProtocolDecode(const TcpProtocolDecode&) = delete;
  TcpProtocolDecode& operator=(const TcpProtocolDecode&) = delete;

  // Starts the engine, the worker and the reconnect thread; the first
  // connection attempt follows at once. False when already running or when
  // the engine or the frame queue cannot be made; the owner then calls
  // Release, which undoes what was made.
  bool Init(const PushChannelSettings& settings);
  // Closes the connection, joins both threads, destroys the engine, and frees
  // the frames still queued. Does nothing when not running.
  void Release();
  // Adds the connection's and the decoder's indicators to `tree`. Always true.
  bool GetIndicator(boost::property_tree::ptree& tree);

  // Requests of the application. Logged on: sent at once. While the saved
  // requests are being replayed after a logon: queued and sent behind them,
  // so that the service ends with the latest state. Otherwise dropped; the
  // request managers keep them and the replay after the next logon sends
  // them.
  void AddSubReq(const ozm::protocol::wjp::WJPSubscriptionReq* req);
  void AddUnSubReq(const ozm::protocol::wjp::WJPSubscriptionReq* req);
  void AddFactorSubReq(const ozm::protocol::wjp::WJPFactorSubscriptionReq* req);
  void AddFactorUnSubReq(const ozm::protocol::wjp::WJPFactorSubscriptionReq* req);
  // Sends the password change and waits up to 40 s for the service's answer:
  // true only for an answer with code 0. False at once when not logged on,
  // when the send fails, when the answer is too short to hold a code, or once
  // AbortPasswordWait has been called.
  bool AddUpdatePassWordReq(const ozm::protocol::wjp::WJPUpdatePassWordReq* req);
  // Ends a password change waiting for its answer (it reports false) and
  // refuses every later one: the channel is about to stop. Any thread.
  void AbortPasswordWait();

  // wug::io_engine handlers, on the engine's threads.
  void SendHBMsg(wug::io_engine::Endpoint* endpoint) override;
  uint32_t GetPeriodMilli() override;
  void OnEvent(wug::io_engine::Endpoint* endpoint, wug::io_engine::Event* event) override;
  void OnConnect(wug::io_engine::Endpoint* endpoint, wug::Property& property) override;
  int32_t OnMessage(wug::io_engine::Message* msg) override;

  // Handles one frame buffer: `length` bytes of whole frames back to back, as
  // OnMessage queues them. Worker thread; also called directly, on a channel
  // that is not running, by the fuzz target and the decoding benchmark.
  void DoHandleMessage(const char* frames, uint64_t length);

  // The factor permission check of factor requests: the wildcard rows are
  // decided by their pattern alone, a request without "all" must be listed
  // in the service's factor authority.
  bool CheckFactorPermisson(const ozm::protocol::wjp::WJPFactorSubscriptionReq& req) const;

  uint8_t state() const { return session_.state(); }
  // "[TCP|<service name>|]"; set by Init.
  const std::string& remark() const { return remark_; }
  const FactorPermissions& factor_permissions() const { return factor_permissions_; }
  const std::string& logon_authority_text() const { return logon_authority_text_; }
  DecoderCounters decoder_counters() const { return decoder_->counters(); }
  // The most bytes of received frames that ever waited for the worker: in
  // the frame queue, or in the worker's read buffer.
  uint64_t peak_queued_bytes() const {
    return std::max(frames_.peak_queued_bytes(), peak_read_ahead_.load(std::memory_order_relaxed));
  }

  // Tests only: runs on the worker after a logon was accepted, right before
  // the saved lists are copied for the replay. Set while no channel runs.
  static std::function<void()> before_replay_copy_for_test_;

 private:
  void DoJob();
  // Worker: reads one connection through `reader` until it ends or the
  // channel stops, handing every whole frame to DoHandleMessage.
  void ReadConnection(wug::io_engine::SocketReader& reader);
  // Worker: makes room in the read buffer for `pending` bytes at `*begin`
  // and the `wanted` bytes expected behind them; moves them to the front
  // when that is enough. False when no memory could be had.
  bool MakeReadRoom(uint64_t* begin, uint64_t pending, uint64_t wanted);
  void FreeReadBuffer();
  void DoReConnect();
  // Writes the relay preamble; first thing on every connection.
  void NginxTransfer();
  // Writes the logon request, right behind the preamble.
  void Logon();
  // Walks the items of one frame body.
  void DoItemHeaderMessage(const char* body, uint64_t body_length);

  // Session messages, on the worker.
  void OnLogonAck(const char* payload, uint64_t length);
  void OnLogout();
  void DoHandleUpdatePWRsp(const ozm::protocol::ItemHeader& header, const char* body,
                           uint64_t& cursor, uint64_t body_length);
  void DeliverPasswordAnswer(int32_t code);

  // A request that arrived while the saved requests were being replayed.
  struct DeferredRequest {
    uint16_t msg_type = 0;
    ozm::protocol::wjp::WJPSubscriptionReq subscription{};
    ozm::protocol::wjp::WJPFactorSubscriptionReq factor{};
  };
  enum class Admission { kSend, kDeferred, kRefused };
  Admission Admit(const DeferredRequest& request);
  void SendRequest(const DeferredRequest& request);

  // The request writers: one frame in a block of the record pool, sent in
  // state 4 only. SendSubReq and SendUnSubReq always answer true; the factor
  // writers answer the permission check's result.
  bool SendSubReq(const ozm::protocol::wjp::WJPSubscriptionReq& req);
  bool SendUnSubReq(const ozm::protocol::wjp::WJPSubscriptionReq& req);
  bool SendFactorSubReq(const ozm::protocol::wjp::WJPFactorSubscriptionReq& req);
  bool SendFactorUnSubReq(const ozm::protocol::wjp::WJPFactorSubscriptionReq& req);
  bool SendUpdatePassWordReq(const ozm::protocol::wjp::WJPUpdatePassWordReq& req);
  // Sends every saved request again: the subscriptions, then the factor
  // requests, each in the order accepted, then what arrived meanwhile. Runs
  // on the worker right after a logon. Always true.
  bool SendPreSubReq();
  // Copies whole frames into one buffer and queues it for the worker,
  // waiting while the worker is behind by the byte bound. Engine thread.
  // False when no buffer could be had.
  bool QueueFrames(const char* data, uint64_t length);
  // Logs a frame announcing more than the largest frame, at `frame` (its
  // header at least).
  void LogOversizeFrame(const char* frame);
  // The rate-limited warning of a push waiting for the worker.
  void WarnWorkerBehind();
  void ReportEvent(uint32_t level, uint32_t code, const std::string& text);
  void BuildFactorPermissions(const std::string& factor_authority);
  void WipeSecrets();

  std::atomic<bool> running_{false};
  std::string remark_;
  PushChannelSettings settings_;
  FrameHandOff frames_;
  std::mutex readers_mutex_;
  std::deque<std::unique_ptr<wug::io_engine::SocketReader>> readers_;
  std::unique_ptr<char[]> rx_buffer_;
  uint64_t rx_capacity_ = 0;
  std::atomic<uint64_t> peak_read_ahead_{0};
  std::thread worker_thread_;
  std::thread reconnect_thread_;
  wug::io_engine::TcpEngine* engine_ = nullptr;
  Session session_;
  std::atomic<int64_t> last_recv_time_{0};  // seconds since 1970, for the indicator
  wug::log::IntervalLogger blocked_queue_logger_{1};
  std::unique_ptr<OzmProtocolDecoder> decoder_;
  ReconnectWaiter reconnect_waiter_;
  std::string logon_authority_text_;
  FactorPermissions factor_permissions_;

  std::mutex replay_mutex_;
  bool replaying_ = false;
  std::vector<DeferredRequest> deferred_;

  std::mutex answer_mutex_;
  std::condition_variable answer_cv_;
  int32_t password_code_ = -1;  // -1: no answer
  bool password_answered_ = false;
  bool password_aborted_ = false;
};

}  // namespace ozm::wjp
