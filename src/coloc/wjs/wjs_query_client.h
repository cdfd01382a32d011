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

#include "coloc/channels/frame_hand_off.h"
#include "coloc/channels/reconnect_waiter.h"
#include "coloc/channels/session.h"
#include "coloc/wjs/wjs_query_protocol_deocder.h"
#include "coloc/wjs/wjs_query_req_sender.h"
#include "ozm/wjp/ozm_records.h"
#include "ozm/wjp/ozm_spi.h"
#include "wug/io_engine/tcp_engine.h"
#include "wug/log.h"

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
  // Bytes of received frames that may wait for the worker; at the bound the
  // client stops reading until the worker catches up.
  uint64_t receive_byte_limit = FrameHandOff::kDefaultByteLimit;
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
  // of this object) and sends it. 0 sent (or ended meanwhile by the link's
  // loss, with a failure status); -95 not sent, the request removed again.
  // A request stays registered until its answer comes, or its link closes
  // or refuses the answer: then it ends with a failure status (-100).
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
  // The most bytes of received frames that ever waited for the worker.
  uint64_t peak_queued_bytes() const { return frames_.peak_queued_bytes(); }

 private:
  void DoJob();
  void DoReConnect();
  // Writes the relay preamble; first thing on every connection.
  void NginxTransfer();
  // Walks the items of one frame body.
  void DoItemHeaderMessage(const char* body, uint64_t body_length, uint64_t task_id);
  // Copies whole frames into one heap buffer and queues it for the worker,
  // waiting while the worker is behind by the byte bound. Engine thread.
  // False when no buffer could be had.
  bool QueueFrames(const char* data, uint64_t length);
  void ReportEvent(uint32_t level, uint32_t code, const std::string& text);
  void ReportConnectStatus(bool up);
  // Ends every request still waiting on connection `link` (every
  // connection when `any_link`) with a failure status. Worker (behind the
  // frames of a closed connection) or the owner's thread (Release).
  void FailWaitingTasks(uint64_t link, bool any_link);

  std::atomic<bool> running_{false};
  std::string remark_;
  WjsClientSettings settings_;
  uint64_t next_task_id_ = 0;  // querying thread only
  // Serial of the current connection, counted up by every connect; tags the
  // requests sent on it.
  std::atomic<uint64_t> link_serial_{0};
  FrameHandOff frames_;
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
