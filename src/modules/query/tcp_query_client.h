// The one TCP connection of the query module: connects through the relay,
// sends the preamble and the logon, keeps the heartbeat, reconnects after
// every loss, cuts the received bytes into frames, handles the control
// messages on a thread of its own and hands every answer to the decode pool.
// Every request passes through one of its forwarders, which takes a request
// id, caches the request and writes it.
#pragma once

#include <atomic>
#include <boost/property_tree/ptree_fwd.hpp>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "coloc/channels/reconnect_waiter.h"
#include "common/auto_reset_event.h"
#include "common/millisecond_timer.h"
#include "common/thread_group.h"
#include "modules/query/buf_item.h"
#include "modules/query/query_client_owner.h"
#include "modules/query/query_req_sender.h"
#include "modules/query/session.h"
#include "ozm/modules/query/query_records.h"
#include "ozm/modules/query/query_spi.h"
#include "wug/io_engine/tcp_engine.h"
#include "wug/log.h"
#include "wug/variant/queue.h"

namespace ozm::modules::query {

// Threads: the engine's (OnConnect, OnEvent, OnMessage, SendHBMsg), the
// reconnect thread (DoReConnect), the control thread (DoJob: logon answers,
// logout, heartbeats), the timer thread (supervision tick), the request
// worker (forwarders) and the callers of Init, Release, GetIndicator and
// GetQtcpLoginStatus. The session's mutex is the client's only lock; the
// request cache, the in-flight counter and the owner guard themselves and are
// called without it. running_ and the status are atomics.
//
// One client per connection period of the module: Init once, Release once,
// then it is replaced by a new one.
class TcpQueryClient : public wug::io_engine::HeartbeatHandler,
                       public wug::io_engine::EventHandler,
                       public wug::io_engine::ConnectHandler,
                       public wug::io_engine::MessageHandler {
 public:
  static const std::string _module_name;
  static constexpr uint32_t kControlQueueCapacity = 8192;
  static constexpr uint32_t kHeartbeatPeriodSeconds = 10;
  static constexpr uint32_t kRetryDelaySeconds = 3;
  static constexpr std::chrono::milliseconds kReconnectInterval{3000};
  // A frame announcing more than this closes the connection.
  static constexpr uint64_t kMaxFrameSize = 64ull << 20;

  TcpQueryClient();
  ~TcpQueryClient() override;
  TcpQueryClient(const TcpQueryClient&) = delete;
  TcpQueryClient& operator=(const TcpQueryClient&) = delete;

  bool Init(const QueryService& service, std::shared_ptr<QueryClientOwner> owner);
  void Release();

  // Forwarders: take a request id, cache the request, write it. The writer's
  // result is returned (0, -93, -95, -86); the request stays cached whatever
  // it is. The code-table forwarder alone refuses with -93 before caching
  // while not logged on.
  // `request_id`, when given, receives the id the request was cached under
  // (0 when it was not cached).
  int QueryUnionReq(const ReqDefault* req, uint16_t type, const QueryDataFunction& handle,
                    const void* spi, uint64_t* request_id = nullptr);
  int QueryKlineReq(const ReqKline* req, uint16_t type, const QueryDataFunction& handle,
                    const IKlineSpi* spi, uint64_t* request_id = nullptr);
  int QueryCodeTableReq(const ReqQueryCodeDefualt* req, uint16_t type,
                        const QueryDataFunction& handle, const ICodeTableSpi* spi,
                        uint64_t* request_id = nullptr);
  int QueryStockInfoReq(const ReqQueryCodeDefualt* req, uint16_t type,
                        const QueryDataFunction& handle, const IStockInfoSpi* spi,
                        uint64_t* request_id = nullptr);
  int QueryExFactorTableReq(const ReqQueryCodeDefualt* req, uint16_t type,
                            const QueryDataFunction& handle, const IExFactorSpi* spi,
                            uint64_t* request_id = nullptr);
  int QueryFutureTickReq(const ReqDefault* req, uint16_t type, const QueryDataFunction& handle,
                         uint64_t* request_id = nullptr);
  int QueryFactorReq(const ReqQueryFactor* req, uint16_t type, const QueryFactorFunction& handle,
                     const IFactorSpi* spi, uint64_t* request_id = nullptr);
  int QueryThirdInfo(const ReqQueryThirdInfoDefualt* req, uint16_t type, const IThirdInfoSpi* spi,
                     uint64_t* request_id = nullptr);

  // 0 not started, 1 connecting, 2 connected, 3 disconnected, 4 logged on,
  // -1 anything else.
  int GetQtcpLoginStatus() const;
  bool GetIndicator(boost::property_tree::ptree& tree) const;
  void LogoutReq();

  void SendHBMsg(wug::io_engine::Endpoint* endpoint) override;
  uint32_t GetPeriodMilli() override;
  void OnEvent(wug::io_engine::Endpoint* endpoint, wug::io_engine::Event* event) override;
  void OnConnect(wug::io_engine::Endpoint* endpoint, wug::Property& property) override;
  int32_t OnMessage(wug::io_engine::Message* msg) override;

  // Reads the "code" of a logon answer as text ("" when absent). False, with
  // the parser's message in `error`, when the body is not JSON.
  static bool ParseLogonAnswer(const char* body, uint32_t length, std::string* code,
                               std::string* error);

  Session& session() { return session_; }
  uint16_t timeout_minutes() const { return timeout_minutes_; }
  // The next request id of the process; ids start at 1 and never repeat, so
  // a late answer or a time-out entry of an earlier client never names a
  // request of a later one.
  static uint64_t NextRequestId();

 private:
  void DoReConnect();
  void DoJob();
  void DoHandleMessage(const char* data, uint64_t length);
  void DoHandleBodyMessage(const char* body, uint32_t length, uint64_t id, uint16_t type);
  void OnLogonAck(const char* body, uint32_t length);
  void OnLogout();
  void NginxTransfer();
  void Logon();
  // The 10 ms supervision tick.
  void CheckQueryReqTimeout();
  // Re-arms the time-out scan after a request has been cached.
  void WakeTimer();
  // Queues a control frame for the control thread; false once stopped.
  bool PushControl(BufItem* item);
  void DrainControlQueue();
  void SignalLimit();
  bool OnOwnThread() const;

  std::atomic<bool> running_{false};
  std::shared_ptr<QueryReqSender> sender_;
  Session session_;
  std::string remark_;
  uint16_t timeout_minutes_ = 10;
  wug::io_engine::TcpEngine* engine_ = nullptr;
  std::thread reconnect_thread_;
  std::thread control_thread_;
  std::unique_ptr<common::ThreadGroup> timer_group_;
  // The time-out scan, every 10 ms while a request is cached. timer_mutex_
  // guards the pointer (requests wake it while Release drops it).
  std::mutex timer_mutex_;
  std::shared_ptr<common::MilliSecondTimer> timer_;
  std::atomic<int64_t> last_recv_time_{0};
  mutable wug::log::IntervalLogger gate_{1};
  wug::log::IntervalLogger repeat_gate_{1};
  wug::variant::SPMCQueueImpl* control_queue_ = nullptr;
  AutoResetEvent control_event_;
  std::string user_;
  std::string password_;
  uint8_t logon_flag_ = 0;
  std::shared_ptr<QueryClientOwner> owner_;
  QueryService service_;
  wjp::ReconnectWaiter waiter_{kReconnectInterval};
  // Requests of this client that finally timed out; their time-out entries go
  // when the client is released. Guarded by timed_out_mutex_ (the timer
  // thread adds, Release takes).
  std::mutex timed_out_mutex_;
  std::vector<uint64_t> timed_out_ids_;
};

}  // namespace ozm::modules::query
