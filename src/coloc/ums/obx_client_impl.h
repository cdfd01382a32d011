// The UMS authentication client behind ozm::ums::OBXClient: one logon, on an
// io engine of its own, with fail-over between the server entries.
//
// Threads:
//  - Start (once per object: OBXClient makes a new object for every start),
//    Stop and the destructor run on the caller's thread; Stop also
//    runs on the engine threads (from OnMessage, OnEvent and any callback
//    that calls OBXClient::Stop).
//  - OnConnect, OnMessage, OnEvent (with Handover and Connect), SendHBMsg and
//    GetPeriodMilli run on the engine's threads.
// Locks, outermost first:
//  - control_mu_ serialises Start (with its first Connect), Stop and the
//    switch-and-connect step of Handover. Handover takes it only by short
//    timed attempts and gives up once stopped_ is set, so a Stop ends a
//    fail-over loop. Callbacks made under it (OnLog of Start, events 0 and 2
//    of Connect, events 4 and 5 of Stop) must not call Start or Stop.
//  - endpoint_mu_ guards endpoint_. It is held across TcpEngine::Connect, so
//    that events 1 and 2 of a connect that fails at once find the endpoint
//    stored, and across Endpoint::Close, so that an endpoint is never closed
//    after its event-2 handler has forgotten it.
//  - token_mu_ guards token_.
//  - pause_mu_ with pause_cv_ lets Stop cut the 2 s fail-over pause short.
// stopped_, logged_on_, server_index_ and start_id_ are atomics read
// without a lock. spi_, config_ and auth_info_ are written by Start before
// the engine (and so any engine thread) exists, and only read afterwards.
// No lock is held while an engine handler calls back into the spi, except
// the control mutex in the cases above.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "coloc/ums/timed_lock.h"
#include "coloc/ums/ums_codec.h"
#include "ozm/ums/obx_client.h"
#include "wug/io_engine/tcp_engine.h"
#include "wug/property.h"

namespace ozm::ums {

class OBXClientImpl : public wug::io_engine::EventHandler,
                      public wug::io_engine::MessageHandler,
                      public wug::io_engine::HeartbeatHandler,
                      public wug::io_engine::ConnectHandler {
 public:
  OBXClientImpl();
  // Stops, destroys the engine (joining its threads) and wipes the copies of
  // the password and the token. Not from an engine thread.
  ~OBXClientImpl() override;

  OBXClientImpl(const OBXClientImpl&) = delete;
  OBXClientImpl& operator=(const OBXClientImpl&) = delete;

  void OnEvent(wug::io_engine::Endpoint* endpoint, wug::io_engine::Event* event) override;
  int32_t OnMessage(wug::io_engine::Message* msg) override;
  void SendHBMsg(wug::io_engine::Endpoint* endpoint) override;
  uint32_t GetPeriodMilli() override;
  void OnConnect(wug::io_engine::Endpoint* endpoint, wug::Property& property) override;

  bool Start(OBXClientSpi* spi, const Config& config, const OBXAuthInfo& auth_info);
  void Stop();

 private:
  // Called with control_mu_ held.
  bool Connect();
  // Moves to the next server entry after a pause; true when done (connecting
  // or stopped), false when the engine refused to connect.
  bool Handover();
  void CloseEndpoint();
  // Closes `endpoint` (the endpoint of the running handler) and forgets it
  // when it is the current one.
  void CloseEndpoint(wug::io_engine::Endpoint* endpoint);
  void ForgetEndpoint(wug::io_engine::Endpoint* endpoint);

  // One whole frame; false when the bytes behind it are not to be read (the
  // connection closes or the client stopped).
  bool HandleFrame(wug::io_engine::Endpoint* endpoint, const char* frame, const FrameScan& scan);
  bool HandleAuthAnswer(wug::io_engine::Endpoint* endpoint, const char* frame, uint32_t len);

  // Sends `len` bytes as one message; a message not taken is wiped and
  // returned to the endpoint.
  static bool SendBytes(wug::io_engine::Endpoint* endpoint, const char* data, size_t len);
  bool SendAuthRequest(wug::io_engine::Endpoint* endpoint);

  const ServerEntry& CurrentServer() const;
  // "host:port" of the current server entry.
  std::string ServerText() const;
  // The current entry's heartbeat interval in seconds; 3 when it is 0.
  uint32_t IntervalSeconds() const;
  // True when stopped before `ms` (scaled) passed.
  bool PauseUnlessStopped(int64_t ms);

  void Log(const char* level, const std::string& text);
  void Report(uint32_t code, const std::string& text);
  void Error(uint32_t code, const std::string& text);

  OBXClientSpi* spi_ = nullptr;
  Config config_{};
  OBXAuthInfo auth_info_{};
  wug::io_engine::TcpEngine* tcp_engine_ = nullptr;

  std::mutex endpoint_mu_;
  wug::io_engine::Endpoint* endpoint_ = nullptr;

  std::mutex token_mu_;
  std::string token_;

  std::atomic<uint32_t> server_index_{0};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> logged_on_{false};
  // StartID of the last service information passed on.
  std::atomic<uint64_t> start_id_{0};

  TimedLock control_mu_;
  std::mutex pause_mu_;
  std::condition_variable pause_cv_;
};

}  // namespace ozm::ums
