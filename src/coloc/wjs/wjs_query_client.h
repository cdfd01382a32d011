// The securities-information client's connection: one TCP connection
// through the colocation relay to the securities-information service. It
// connects and reconnects by itself, writes the relay preamble (there is no
// logon), sends requests and heartbeats, cuts the received bytes into whole
// answer frames and hands them to its worker thread, which delivers the
// records to the callback object of each request.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "coloc/channels/reconnect_waiter.h"
#include "coloc/channels/session.h"
#include "coloc/wjs/wjs_query_protocol_deocder.h"
#include "coloc/wjs/wjs_query_req_sender.h"
#include "common/auto_reset_event.h"
#include "ozm/wjp/ozm_records.h"
#include "ozm/wjp/ozm_spi.h"
#include "wug/io_engine/tcp_engine.h"
#include "wug/log.h"
#include "wug/variant/queue.h"

namespace ozm::wjp {

// What the client needs from its owner.
struct WjsClientSettings {
  std::string relay_ip;
  uint16_t relay_port = 0;
  // The core's event report (level, code, text); may be empty. Called on
  // the engine's threads with no lock of the client held.
  std::function<void(uint32_t level, uint32_t code, const std::string& text)> on_event;
  // The connection came up (true: the preamble has been written, requests
  // may follow) or went down (false). Engine threads, no lock of the client
  // held; may be empty.
  std::function<void(bool up)> on_connect_status;
};

// Threads:
//  - the owner: Init, Release, and QuerySecuritiesInfo from the querying
//    thread (the owner serialises queries; the task-id counter relies on it);
//  - the io engine's threads: OnConnect, OnEvent, OnMessage, SendHBMsg;
//  - the worker thread (DoJob): pops frame buffers, decodes, and calls the
//    application's callback objects;
//  - the reconnect thread (DoReConnect): connects whenever the state is 3,
//    at least 4 s after the previous attempt.
// Locks: session_ and reconnect_waiter_ have their own locks (see Session,
// ReconnectWaiter). settings_ is written by Init before the threads
// start and only read until Release has joined them. running_ is atomic.
// The frame queue has one producer (the engine thread delivering this
// connection's bytes) and one consumer (the worker). No lock of the client
// is held while the owner's callbacks or the core's event report run.
//
// An object serves one connect cycle of its owner: started once, released
// once. Release must not be called from the client's own threads or
// handlers.
class WjsQueryClient : public wug::io_engine::HeartbeatHandler,
                       public wug::io_engine::EventHandler,
                       public wug::io_engine::ConnectHandler,
                       public wug::io_engine::MessageHandler {
 public:
  static const std::string _module_name;

  static constexpr uint32_t kHeartbeatPeriodSeconds = 10;
  static constexpr uint32_t kQueueSize = 81920;
  static constexpr uint8_t kVersion = 1;

  WjsQueryClient();
  // Stops the client if it still runs.
  ~WjsQueryClient() override;
  WjsQueryClient(const WjsQueryClient&) = delete;
  WjsQueryClient& operator=(const WjsQueryClient&) = delete;

  // Starts the engine, the worker and the reconnect thread; the first
  // connection attempt follows at once. 1 started; 0 already running, or the
  // engine, the frame queue or a thread could not be made (Release undoes
  // what was made).
  int Init(const WjsClientSettings& settings);
  // Closes the connection, joins both threads, destroys the engine and frees
  // the frames still queued. Does nothing when not running.
  void Release();

  // Registers the request under the next task id (0 for the first request
  // of this object) and sends it. 0 sent; -95 not sent, the request staying
  // registered.
  int QuerySecuritiesInfo(ISecuritiesInfoSpi* spi, const SubCodeTableItem* items, uint32_t count);

  // wug::io_engine handlers, on the engine's threads.
  void SendHBMsg(wug::io_engine::Endpoint* endpoint) override;
  uint32_t GetPeriodMilli() override;
  void OnEvent(wug::io_engine::Endpoint* endpoint, wug::io_engine::Event* event) override;
  void OnConnect(wug::io_engine::Endpoint* endpoint, wug::Property& property) override;
  int32_t OnMessage(wug::io_engine::Message* msg) override;

  // Handles one frame buffer: `length` bytes of whole answer frames back to
  // back, as OnMessage queues them; bytes of an incomplete frame at the end
  // are not read. Worker thread; also called directly, on a client that is
  // not running, by the fuzz target and tests.
  void DoHandleMessage(const char* frames, uint64_t length);

  uint8_t state() const { return session_.state(); }
  SessionSnapshot session_snapshot() const { return session_.Snapshot(); }

 private:
  void DoJob();
  void DoReConnect();
  // Writes the relay preamble; first thing on every connection.
  void NginxTransfer();
  // Walks the items of one frame body.
  void DoItemHeaderMessage(const char* body, uint64_t body_length, uint64_t task_id);
  // Copies whole frames into one heap buffer and queues it for the worker.
  // Engine thread. False when no buffer could be had.
  bool QueueFrames(const char* data, uint64_t length);
  void DrainFrameQueue();
  void ReportEvent(uint32_t level, uint32_t code, const std::string& text);
  void ReportConnectStatus(bool up);

  std::atomic<bool> running_{false};
  std::string remark_;
  WjsClientSettings settings_;
  uint64_t next_task_id_ = 0;  // querying thread only
  wug::variant::SPSCQueueImpl* frame_queue_ = nullptr;
  AutoResetEvent frames_ready_;
  std::thread worker_thread_;
  std::thread reconnect_thread_;
  wug::io_engine::TcpEngine* engine_ = nullptr;
  Session session_;
  wug::log::IntervalLogger interval_logger_{3};
  WjsQueryReqSender sender_{kVersion};
  WjsQueryProtocolDeocder decoder_;
  ReconnectWaiter reconnect_waiter_;
};

}  // namespace ozm::wjp
