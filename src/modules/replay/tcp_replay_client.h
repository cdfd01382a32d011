// The replay module's one TCP connection: through the relay (service type 3)
// it logs on with a JSON body, keeps the heartbeat, reconnects, sends the
// request frames, cuts the received bytes into 19-byte-header frames, handles
// the control frames and hands every task frame to the frame sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "coloc/channels/reconnect_waiter.h"
#include "modules/replay/replay_frame_sink.h"
#include "modules/replay/replay_req_sender.h"
#include "ozm/modules/replay/replay_service.h"
#include "ozm/modules/replay/replay_types.h"
#include "wug/io_engine/tcp_engine.h"

namespace ozm::modules::replay {

// Received frame header offsets (ReplayRspHeader).
constexpr uint64_t kRspHeaderSize = 19;
constexpr size_t kRspTypeOffset = 1;
constexpr size_t kRspTaskIdOffset = 3;
constexpr size_t kRspBodyLengthOffset = 11;
constexpr size_t kRspPacketCountOffset = 15;
constexpr size_t kRspPacketNumOffset = 17;
// A frame announcing a longer body closes the connection.
constexpr uint64_t kMaxRspBody = uint64_t{64} << 20;

// Threads:
//  - the owner: Init and Release (never from the client's own threads: such
//    a Release is refused), the senders from any thread;
//  - the io engine's threads: OnConnect, OnEvent, OnMessage, SendHBMsg, and
//    the spi's OnSocketStatus from them;
//  - the reconnect thread "tcp_ReConnect": every connection attempt, only in
//    state 2, at least 4 s apart (ReconnectWaiter), OnSocketStatus(3).
// Locks: session_ and reconnect_waiter_ lock themselves; service_, spi_ and
// sink_ are written by Init before the threads start and read until Release
// has joined them. No lock is held while the spi or the sink runs.
//
// Only the endpoint-closed event sets state 2, and only for the current
// endpoint: a refused logon closes the connection and waits for that event,
// so a late event can never clear a newer connection.
class TcpReplayClient : public wug::io_engine::HeartbeatHandler,
                        public wug::io_engine::EventHandler,
                        public wug::io_engine::ConnectHandler,
                        public wug::io_engine::MessageHandler {
 public:
  static const std::string _module_name;
  static constexpr uint32_t kHeartbeatPeriodSeconds = 10;
  static constexpr uint8_t kVersion = 2;

  TcpReplayClient();
  // Releases the client if it still runs.
  ~TcpReplayClient() override;
  TcpReplayClient(const TcpReplayClient&) = delete;
  TcpReplayClient& operator=(const TcpReplayClient&) = delete;

  // Starts the engine and the reconnect thread; the first attempt follows at
  // once. False when running already or the engine cannot be made.
  bool Init(ReplaySpi const* spi, const ReplayService& service,
            std::shared_ptr<ReplayFrameSink> sink);
  // Closes the connection, joins the reconnect thread, destroys the engine
  // and wipes the settings copy. False when not running, or when called on
  // the client's own threads (it would join itself): an error line, nothing
  // stopped.
  bool Release();

  // State 7 only, else a warning and -93; then 0 sent or -96.
  int SendReplayReq(const ReqReplayFields& req, uint16_t sub_num);
  int SendReplayKlineReq(const ReqReplayKlineFields& req, uint16_t sub_num);
  // Sent in states 4 and 7.
  bool SendCancelReplayTask(uint64_t task_id);
  SocketStatus GetSocketStatus() const;
  SessionSnapshot session_snapshot() const { return session_.Snapshot(); }
  // Whether the calling thread is the reconnect thread or runs one of the
  // client's engine handlers.
  bool OnOwnThread() const;

  // wug::io_engine handlers, on the engine's threads.
  void SendHBMsg(wug::io_engine::Endpoint* endpoint) override;
  uint32_t GetPeriodMilli() override;
  void OnEvent(wug::io_engine::Endpoint* endpoint, wug::io_engine::Event* event) override;
  void OnConnect(wug::io_engine::Endpoint* endpoint, wug::Property& property) override;
  int32_t OnMessage(wug::io_engine::Message* msg) override;

  // Cuts `length` received bytes into frames and handles the whole ones:
  // control frames here, task frames to `sink` (freed when null). Returns the bytes
  // consumed and sets `*more` to what the engine should wait for (-1: any);
  // `*close` when the connection must go (oversize frame, no block for a
  // copy). Engine thread; also called by the fuzz target on a client that
  // is not running.
  uint64_t HandleReceived(const char* data, uint64_t length, ReplayFrameSink* sink, int32_t* more,
                          bool* close);

 private:
  void DoReConnect();
  void NginxTransfer();
  void Logon();
  void DoHandleMessage(const char* frame, uint64_t length);
  void OnLogonAck(const char* body, uint64_t length);
  void OnLogout();
  void ReportStatus(SocketStatus status);

  std::atomic<bool> running_{false};
  ReplayService service_;
  ReplaySpi* spi_ = nullptr;
  std::shared_ptr<ReplayFrameSink> sink_;
  std::thread reconnect_thread_;
  wug::io_engine::TcpEngine* engine_ = nullptr;
  Session session_;
  ReplayReqSender sender_;
  wjp::ReconnectWaiter reconnect_waiter_;
};

}  // namespace ozm::modules::replay
