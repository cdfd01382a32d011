// The internet query channel: its own TLS WebSocket link to the gateway's
// query path, started at the first query and released when idle, with the
// caches, decoders, request thread, reconnect thread, heartbeat and
// supervision that serve synchronous and asynchronous queries on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/auto_reset_event.h"
#include "common/millisecond_timer.h"
#include "common/thread_group.h"
#include "internet/core/session.h"
#include "internet/core/wire_conventions.h"
#include "internet/core/wss_client.h"
#include "internet/query/query_decoder.h"
#include "internet/query/query_status.h"
#include "wug/log.h"
#include "wug/variant/queue.h"

namespace ozm {
namespace tevn {

class IndicatorCollect;

#pragma pack(push, 1)
// One asynchronous query on the channel's request queue.
struct QueueStoreParam {
  int32_t type = 0;     // 0 K-line, 1 snapshot, 2 factor, 3 third-info, 5 ex-factor table
  void* spi = nullptr;  // the caller's callback object of the matching kind, not owned
  char body[336] = {};  // the request (ReqKline, ReqSnapshot, ReqFactor), the task id, or the
                        // security code with its NUL
};
#pragma pack(pop)
static_assert(sizeof(QueueStoreParam) == 348, "QueueStoreParam is 348 bytes");

// Always owned by a shared pointer (the session holds a weak one as the
// link's handler). The core's entry points are virtual so that tests of the
// core can stand in a recording channel.
//
// Threads: the core's callers (Init, Release, the queries, Push); the query
// link's I/O thread (OnMessage, OnClose, HandleHeartbeat); the reconnect
// thread (ReConnected); the request thread (Dojob and the handlers); the
// heartbeat timer and the supervision timer, each on a thread group of its
// own (the supervision may call Release itself); one thread per decoder.
//
// channel_mutex_ (recursive: a status callback run by Release may call Push)
// serialises Init, Release and Push's hand-over to the request queue, so an
// idle release never drops a request being queued. parts_mutex_ guards the
// pointers OnMessage reads (decoders). Flags and counters are atomics; the
// caches, the registry and the sessions guard themselves. No callback runs
// under parts_mutex_.
class QueryImpl : public WssConnectConnHandler, public std::enable_shared_from_this<QueryImpl> {
 public:
  static const std::string _module_name;
  static constexpr uint32_t kDecoderQueueTotal = 819200;
  static constexpr uint32_t kRequestQueueSize = 81920;

  QueryImpl();
  ~QueryImpl() override;
  QueryImpl(const QueryImpl&) = delete;
  QueryImpl& operator=(const QueryImpl&) = delete;

  // Starts the channel when it is not running: 0, -100, -92 (the push link
  // is exited for the flow limit) or a decoder's code. `indicator` may be
  // null.
  virtual int Init(std::shared_ptr<Session> push_session,
                   std::shared_ptr<IndicatorCollect> indicator, uint32_t decoders);
  // Stops everything; every asynchronous request still queued or
  // outstanding ends with one status -99 first, synchronous callers wake
  // with -99. On one of the channel's own threads (a callback must not
  // release the channel that runs it) it logs an error and stops nothing.
  virtual void Release();

  virtual int QueryKline(ReqKline req, QueryData& data);
  virtual int QuerySnapshot(ReqSnapshot req, QueryData& data);
  virtual int QueryFactor(ReqFactor req, std::vector<std::string>& data);
  // 0 queued; -100 for a kind that is not queued, a null callback object or
  // a channel that is not running.
  virtual int Push(const QueueStoreParam& param);
  // 0 with the task's function id in `function_id`, or -84.
  virtual int CheckThirdInfo(int64_t task_id, std::string& function_id);
  virtual int SetThirdInfoParam(int64_t task_id, const std::string& key, const std::string& value);

  void OnMessage(const std::string& payload) override;
  void OnClose() override;
  void HandleHeartbeat(const std::string& payload) override;

  // What OnMessage does with one frame before the decoder queues: a "Y" frame
  // is one zstd frame (declared content size known and at most 64 MiB),
  // anything else plain JSON; parsed by length with the iterative parser; the
  // request id read as a number or a text of digits. Each document that
  // passes goes to `route` with its id; every fault drops the frame with the
  // line "Decompress failed <{1}>". Nothing thrown leaves it.
  using Route = std::function<void(std::unique_ptr<QueryDecoder::Document>, uint64_t id)>;
  static void Intake(const char* data, size_t size, const Route& route);

  void ReConnected();
  void SendHeartbeat();
  void CheckTimeout();

  bool running() const { return inited_.load(); }
  uint64_t next_request_id() const { return request_id_.load(); }
  std::shared_ptr<Session> session() const { return session_; }
  // The request cache, kept over restarts (tests read it).
  std::shared_ptr<QueryRequestCache> request_cache() const { return request_cache_; }

 private:
  void ReleaseLocked(bool by_timer);
  // After a request entered the cache: the supervision ticks again.
  void WakeSupervision();
  void Dojob();
  void HandleRequest(const QueueStoreParam& param);
  void SubmitAsync(const QueueStoreParam& param);
  // Waits for the query link to be usable: 2 (true), or 4, or a stop (false).
  bool WaitLogon(bool need_slot);
  void ResendAll();
  bool Resend(uint64_t id, const CacheQueryReq& req);
  void DeliverRefusal(const QueueStoreParam& param, int32_t code, const std::string& text);
  template <typename Req, typename Line, typename Send, typename Take>
  int SyncQuery(const Req& req, uint32_t first_code, const char* title, const char* line_title,
                Line&& line, Send&& send, Take&& take);
  std::shared_ptr<std::vector<std::shared_ptr<QueryDecoder>>> decoders();
  QueryChannelParts Parts();

  wug::log::IntervalLogger logger_{10};
  std::atomic<bool> inited_{false};
  std::atomic<bool> release_by_timer_{false};
  std::atomic<bool> disconnected_{false};
  std::atomic<uint64_t> request_id_{1};
  HeartbeatWatch heartbeat_;
  uint32_t first_timeout_ = 30000;
  uint32_t final_timeout_ = 120000;
  uint32_t idle_timeout_ = 600000;
  std::mutex disconnect_mutex_;
  std::string disconnect_time_;  // under disconnect_mutex_

  std::recursive_mutex channel_mutex_;
  std::mutex parts_mutex_;
  std::unique_ptr<common::ThreadGroup> thread_group_ptr_;
  std::shared_ptr<common::MilliSecondTimer> timer_ptr_;
  std::unique_ptr<common::ThreadGroup> thread_group_timeout_ptr_;
  std::shared_ptr<common::MilliSecondTimer> timer_timeout_ptr_;
  std::shared_ptr<AutoResetEvent> event_;
  std::shared_ptr<AutoResetEvent> request_event_;
  std::shared_ptr<Session> push_session_;
  std::shared_ptr<Session> session_;
  std::shared_ptr<IndicatorCollect> indicator_collect_;
  std::shared_ptr<std::vector<std::shared_ptr<QueryDecoder>>> query_decoder_;
  std::shared_ptr<CacheSpiControl> cache_spi_control_;
  std::shared_ptr<QueryRequestCache> request_cache_;
  std::shared_ptr<QueryResponseCache> response_cache_;
  std::shared_ptr<QuerySendRequest> send_request_;
  std::thread reconnect_thread_;
  std::thread worker_thread_;
  wug::variant::MPSCQueueImpl* worker_queue_ = nullptr;
};

}  // namespace tevn
}  // namespace ozm
