/*
 * Runs one query channel. Init builds the shared parts (session, request and response caches,
 * callback registry, decoders), a worker thread that drains the asynchronous request queue, a
 * reconnect thread, a heartbeat timer and a supervision timer. Synchronous queries register a
 * request, send it and block on the request cache until it has a status. Asynchronous ones go
 * through Push into a multi-producer queue; Dojob pops them and SubmitAsync sends them, and the
 * result reaches the caller's callback object. OnMessage parses answers and routes each one to the
 * decoder recorded for its request id; CheckTimeout resends or fails overdue requests and releases
 * an idle channel. channel_mutex_ serializes Init, Push and the release.
 */
#include "internet/query/query_impl.h"

#include <chrono>
#include <cstring>
#include <sstream>

#include "common/log_call.h"
#include "common/time_scale.h"
#include "internet/convert/utils.h"
#include "internet/core/indicator_collect.h"
#include "internet/core/memory_pool.h"
#include "internet/core/thread_control.h"
#include "ozm/tevn/tevn_spi.h"

namespace ozm {
namespace tevn {
namespace {

// Slice for the logon and slot waits in WaitLogon.
constexpr int64_t kPollMs = 100;
// Pause between two failed reconnect attempts.
constexpr int64_t kReconnectSpacingMs = 100;
// Supervision tick interval, and the retry wait when an idle pass could not take the channel.
constexpr int64_t kSupervisionPeriodMs = 100;
const char* const kNotInitText = "The program is exit or not init";

// Every wait in this file passes its duration through common::Scaled or common::ScaledMillis
// first.
void SleepMs(int64_t ms) {
  std::this_thread::sleep_for(common::Scaled(std::chrono::milliseconds(ms)));
}

// Copies a fixed char array up to its first NUL, or all N bytes when none is present. For example,
// a char[32] holding "600000" gives six characters, and a fully filled field gives all 32 without
// reading past it.
template <size_t N>
std::string Field(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// For example, begin_date 1, end_date 2, begin_time 930 and end_time 1500 give "date_range:[1,2],
// time_range[930,1500]".
std::string RangeText(uint32_t begin_date, uint32_t end_date, uint32_t begin_time,
                      uint32_t end_time) {
  return "date_range:[" + std::to_string(begin_date) + "," + std::to_string(end_date) +
         "], time_range[" + std::to_string(begin_time) + "," + std::to_string(end_time) + "]";
}

// Debug line for one kline request, used by both the synchronous path and the asynchronous one.
std::string KlineLine(uint64_t id, const ReqKline& r) {
  return "id:<" + std::to_string(id) + ">, security_code:<" + Field(r.security_code) +
         ">, market_type:<" + std::to_string(r.market_type) + ">, cq_flag:<" +
         std::to_string(r.cq_flag) + ">, auto_complete:<" + std::to_string(r.auto_complete) +
         ">, period_type:<" + std::to_string(r.period_type) + ">, time:<" +
         RangeText(r.begin_date, r.end_date, r.begin_time, r.end_time) + ">";
}

std::string SnapshotLine(uint64_t id, const ReqSnapshot& r) {
  return "id:<" + std::to_string(id) + ">, security_code:<" + Field(r.security_code) +
         ">, market_type:<" + std::to_string(r.market_type) +
         ">, time:<date:" + std::to_string(r.date) + ", time_range[" +
         std::to_string(r.begin_time) + "," + std::to_string(r.end_time) + "]>";
}

std::string FactorLine(uint64_t id, const ReqFactor& r) {
  return "Request id:<" + std::to_string(id) + ">, factor_type:<" + Field(r.factor_type) +
         ">, factor_sub_type:<" + Field(r.factor_sub_type) + ">, factor_name:<" +
         Field(r.factor_name) + ">,  time:<" +
         RangeText(r.begin_date, r.end_date, r.begin_time, r.end_time) + ">";
}

// The task's keys only: applications may put credentials in task values.
std::string ThirdInfoLine(uint64_t id, int64_t task_id, const QueryRequestCache::ThirdInfoMap& p) {
  // For task 7 with keys a and b this builds "third_info_query_msg: 7 [{a,<hidden>}{b,<hidden>}]".
  std::string text = "third_info_query_msg: " + std::to_string(task_id) + " [";
  for (const auto& entry : p) text += "{" + entry.first + ",<hidden>}";
  text += "]";
  return "Request id:<" + std::to_string(id) + ">, third_info_query_msg:<" + text + ">";
}

// Log titles and codes of the asynchronous handlers, by kind.
struct AsyncLog {
  const char* title;
  const char* line_title;
  // not_inited is logged when the channel stopped during the wait, flow when WaitLogon refused,
  // and line with the request's debug text.
  uint32_t not_inited;
  uint32_t flow;
  uint32_t line;
};

// Any type other than the four named cases gets the ExFactor entry. HandleRequest only sends
// kQueryExFactor that way.
AsyncLog AsyncLogOf(int32_t type) {
  switch (type) {
    case kQueryKline:
      return {"HandleKlineReq", "Query kline", 20940, 20941, 20942};
    case kQuerySnapshot:
      return {"HandleSnapshotReq", "Query snapshot", 20943, 20944, 20945};
    case kQueryFactor:
      return {"HandleFactorReq", "Query factor", 20946, 20947, 20948};
    case kQueryThirdInfo:
      return {"HandleThirdInfoReq", "Query third_info", 20949, 20950, 20951};
    default:
      return {"HandleExFactorReq", "Query ExFactor", 20952, 20953, 20954};
  }
}

// The pointer is swapped atomically: a query thread may be waking the
// supervision timer meanwhile (WakeSupervision).
void StopTimer(std::shared_ptr<common::MilliSecondTimer>& timer,
               std::unique_ptr<common::ThreadGroup>& group) {
  // After the exchange the member is empty, so WakeSupervision and later StopTimer calls find no
  // timer. A second call on members that are already stopped does nothing.
  std::shared_ptr<common::MilliSecondTimer> stopped =
      std::atomic_exchange(&timer, std::shared_ptr<common::MilliSecondTimer>());
  if (stopped) stopped->Stop();
  if (group) group->Stop();
  // The timer goes before the io context it waits on.
  stopped.reset();
  group.reset();
}

}  // namespace

const std::string QueryImpl::_module_name = "QueryImpl";

QueryImpl::QueryImpl() = default;

QueryImpl::~QueryImpl() {
  // Release does nothing on one of the channel's own threads, or when the channel is not inited.
  // The timer stop below runs either way.
  Release();
  // An idle release leaves the supervision timer running.
  StopTimer(timer_timeout_ptr_, thread_group_timeout_ptr_);
}

// Copies the shared pointers as they are at the time of the call. Decoders and FailRequest get
// these copies, so this must run after Init has created the parts.
QueryChannelParts QueryImpl::Parts() {
  QueryChannelParts parts;
  parts.request_cache = request_cache_;
  parts.response_cache = response_cache_;
  parts.cache_spi_control = cache_spi_control_;
  parts.indicator_collect = indicator_collect_;
  return parts;
}

// Hands out the list under parts_mutex_. OnMessage and the release keep their copy alive even when
// Init publishes a new list.
std::shared_ptr<std::vector<std::shared_ptr<QueryDecoder>>> QueryImpl::decoders() {
  std::lock_guard<std::mutex> lock(parts_mutex_);
  return query_decoder_;
}

int QueryImpl::Init(std::shared_ptr<Session> push_session,
                    std::shared_ptr<IndicatorCollect> indicator, uint32_t decoders) {
  std::lock_guard<std::recursive_mutex> lock(channel_mutex_);
  // A second Init while inited returns 0 and changes nothing.
  if (inited_.load()) return 0;
  // The timers of a previous start (an idle release leaves the supervision
  // running) go before anything they read is replaced.
  StopTimer(timer_timeout_ptr_, thread_group_timeout_ptr_);
  StopTimer(timer_ptr_, thread_group_ptr_);
  inited_ = true;
  disconnected_ = false;
  heartbeat_.OnReceived();
  // Zero decoders is treated as one.
  const uint32_t n = decoders == 0 ? 1 : decoders;
  push_session_ = std::move(push_session);
  indicator_collect_ = std::move(indicator);
  if (!push_session_) {
    OZM_LOG(wug::log::kError, 20900, "Init check", "push_session_ create failed, Init failed");
    return Failure;
  }
  try {
    event_ = std::make_shared<AutoResetEvent>();
    request_event_ = std::make_shared<AutoResetEvent>();
    session_ = std::make_shared<Session>();
    // The request cache is created once, sized by the decoder count of that first start, and later
    // starts reuse it.
    if (!request_cache_) request_cache_ = std::make_shared<QueryRequestCache>(n);
    cache_spi_control_ = std::make_shared<CacheSpiControl>();
    response_cache_ = std::make_shared<QueryResponseCache>();
    send_request_ = std::make_shared<QuerySendRequest>();
  } catch (const std::exception&) {
    OZM_LOG(wug::log::kError, 20900, "Init check", "query parts create failed, Init failed");
    return Failure;
  }
  request_cache_->UpdateEndTime();
  release_by_timer_ = false;
  if (!session_->Init(push_session_->GetCfg())) return Failure;
  session_->SetStatus(kSessionDisconnected);

  // The list is published before each decoder's Init. If a later Init fails and returns early, the
  // release still finds and releases every decoder created so far.
  auto list = std::make_shared<std::vector<std::shared_ptr<QueryDecoder>>>();
  for (uint32_t i = 0; i < n; ++i) {
    auto decoder = std::make_shared<QueryDecoder>(session_, Parts(), event_);
    list->push_back(decoder);
    {
      std::lock_guard<std::mutex> parts_lock(parts_mutex_);
      query_decoder_ = list;
    }
    // The total queue size is split evenly and any remainder is dropped. For example, a total of
    // 10 over 3 decoders gives 3 each.
    const int32_t result = decoder->Init(i, static_cast<int32_t>(kDecoderQueueTotal / n));
    if (result != 0) return result;
  }

  // Each slot holds one QueueStoreParam pointer. The queue owns the object until Dojob, or the
  // release, pops it.
  worker_queue_ = wug::variant::MPSCQueueImpl::Create("query_async", kRequestQueueSize,
                                                      sizeof(QueueStoreParam*));
  if (worker_queue_ == nullptr) {
    OZM_LOG(wug::log::kError, 20900, "Init check", "worker_queue_ create failed, Init failed");
    return Failure;
  }
  try {
    // The worker waits on request_event_, so it may start before the timers exist.
    worker_thread_ = std::thread([this] { Dojob(); });
    thread_group_ptr_ = std::make_unique<common::ThreadGroup>(1);
    timer_ptr_ = std::make_shared<common::MilliSecondTimer>(thread_group_ptr_->GetIOService());
    thread_group_timeout_ptr_ = std::make_unique<common::ThreadGroup>(1);
    std::atomic_store(&timer_timeout_ptr_, std::make_shared<common::MilliSecondTimer>(
                                               thread_group_timeout_ptr_->GetIOService()));
    reconnect_thread_ = std::thread([this] { ReConnected(); });
  } catch (const std::exception&) {
    OZM_LOG(wug::log::kError, 20900, "Init check", "query threads create failed, Init failed");
    return Failure;
  }
  // Wakes the reconnect thread for the first connection. The session was set to disconnected
  // above.
  event_->signal();
  // The supervision timer starts before the flow check, so a start that returns FlowOverLimit is
  // still supervised and can idle-release.
  thread_group_timeout_ptr_->Start();
  timer_timeout_ptr_->set_interval(kSupervisionPeriodMs);
  timer_timeout_ptr_->set_tick_callback(
      [this](const boost::posix_time::ptime&) { CheckTimeout(); });
  // Ticks only while a request is outstanding (adding one wakes it); with
  // none, one tick just past the idle limit releases the channel, and a
  // released channel's timer sleeps until the next Init stops it.
  const std::shared_ptr<QueryRequestCache> cache = request_cache_;
  timer_timeout_ptr_->set_busy_check([cache] { return cache->size() > 0; });
  timer_timeout_ptr_->set_idle_wait([this, cache]() -> int64_t {
    if (!inited_.load()) return -1;
    // Time left before the idle limit. For example, last activity at 1000, a scaled idle limit of
    // 60000 and now at 50000 give 11000 left, so the timer sleeps 11001. A negative value retries
    // after the period.
    const int64_t left = cache->last_active_time() + common::ScaledMillis(idle_timeout_) -
                         QueryRequestCache::NowMillis();
    // The release needs more than the limit; a pass that could not take
    // the channel tries again after the period.
    return left >= 0 ? left + 1 : common::ScaledMillis(kSupervisionPeriodMs);
  });
  timer_timeout_ptr_->Start();
  // An exit status on the push session returns FlowOverLimit with inited_ set and the heartbeat
  // timer never started.
  if (push_session_->EqualStatus(kSessionExit)) {
    OZM_LOG(wug::log::kInfo, 20901, "Init check", "WeekFlow over max imit");
    return FlowOverLimit;
  }
  // The heartbeat timer runs only on a start that passed the flow check.
  thread_group_ptr_->Start();
  timer_ptr_->set_interval(kHeartbeatPeriodMs);
  timer_ptr_->set_tick_callback([this](const boost::posix_time::ptime&) { SendHeartbeat(); });
  timer_ptr_->Start();
  OZM_LOG(wug::log::kInfo, 20902, "Init check", "QueryImpl Init success");
  return 0;
}

void QueryImpl::Release() {
  // Joining the worker or reconnect thread from inside one of them would wait on itself.
  if (OnQueryChannelThread()) {
    OZM_LOG(wug::log::kError, 20958, "Release status",
            "QueryImpl Release called on one of its own threads, nothing stopped");
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(channel_mutex_);
  ReleaseLocked(false);
}

// by_timer is true when the call comes from the supervision tick. That pass cannot stop its own
// timer, so the timer is left for the next Init or the destructor.
void QueryImpl::ReleaseLocked(bool by_timer) {
  // Only the caller that flips inited_ from true goes on; concurrent or repeated releases return
  // here.
  if (!inited_.exchange(false)) return;
  OZM_LOG(wug::log::kInfo, 20903, "Release status", "Start to release QueryImpl");
  if (!by_timer) StopTimer(timer_timeout_ptr_, thread_group_timeout_ptr_);
  // Wakes Dojob so it sees inited_ false and exits. Only after the join is the queue without a
  // consumer, so draining it here is single-threaded.
  if (request_event_) request_event_->signal();
  if (worker_thread_.joinable()) worker_thread_.join();
  std::vector<std::unique_ptr<QueueStoreParam>> dropped;
  if (worker_queue_ != nullptr) {
    QueueStoreParam* param = nullptr;
    while (worker_queue_->TryPop(&param) == wug::variant::kQueueOk) dropped.emplace_back(param);
    wug::variant::MPSCQueueImpl::Delete(worker_queue_);
    worker_queue_ = nullptr;
  }
  // Wakes the reconnect thread, which releases the session on its way out. If that thread never
  // started, the session is released here instead.
  if (event_) event_->signal();
  if (reconnect_thread_.joinable()) {
    reconnect_thread_.join();
  } else if (session_) {
    session_->Release("Query connection will exit");
  }
  StopTimer(timer_ptr_, thread_group_ptr_);
  // Decoders are released after the link is stopped. A PushMsg arriving later returns false and
  // frees its document.
  if (auto list = decoders()) {
    for (auto& decoder : *list) decoder->Release();
  }
  // Every asynchronous request ends with one status; synchronous callers
  // wake with the same code and find the channel stopped.
  if (request_cache_) {
    // Each outstanding request, synchronous or asynchronous, is ended with UnInited before the
    // caches are emptied.
    QueryRequestCache::RequestMap outstanding;
    request_cache_->GetTotalRequest(outstanding);
    const QueryChannelParts parts = Parts();
    for (const auto& entry : outstanding) {
      FailRequest(parts, entry.first, UnInited, kNotInitText);
    }
  }
  // Requests still queued had no id yet, so they get a status record built from their body
  // instead.
  for (const auto& param : dropped) DeliverRefusal(*param, UnInited, kNotInitText);
  if (request_cache_) request_cache_->Release();
  if (response_cache_) response_cache_->Release();
  OZM_LOG(wug::log::kInfo, 20904, "Release status", "Release QueryImpl succesful");
}

// Runs when the link closes. It stamps the time for the connect report, reloads the push link's
// config and wakes the reconnect thread. An exit status is kept, so the reconnect loop stops
// instead.
void QueryImpl::OnClose() {
  OZM_LOG(wug::log::kError, 20905, "Onclose", "QueryImpl OnClose");
  disconnected_ = true;
  {
    std::lock_guard<std::mutex> lock(disconnect_mutex_);
    disconnect_time_ = Utils::get_string_local_time();
  }
  std::shared_ptr<Session> session = session_;
  if (!session || !push_session_) return;
  // Takes over a renewed token and server list of the push link.
  session->Init(push_session_->GetCfg());
  if (!session->EqualStatus(kSessionExit)) session->SetStatus(kSessionDisconnected);
  if (event_) event_->signal();
}

// Each wake retries ReConnect every kReconnectSpacingMs until it succeeds or the channel is
// released.
void QueryImpl::ReConnected() {
  OnQueryChannelThread() = true;
  OZM_LOG(wug::log::kInfo, 20906, "QueryImpl thread", "QueryImpl reconnect thread start");
  std::weak_ptr<WssConnectConnHandler> handler = weak_from_this();
  const std::shared_ptr<Session> session = session_;
  const std::shared_ptr<AutoResetEvent> event = event_;
  while (inited_.load()) {
    event->wait();
    if (!inited_.load() || session->EqualStatus(kSessionExit)) break;
    while (inited_.load()) {
      if (session->ReConnect(handler, false)) break;
      SleepMs(kReconnectSpacingMs);
    }
    if (!inited_.load()) break;
    // Only a reconnect after a reported close sends the connect info, resets the heartbeat and
    // resends. The first connection after Init skips this, because disconnected_ starts false.
    if (disconnected_.exchange(false)) {
      std::string at;
      {
        std::lock_guard<std::mutex> lock(disconnect_mutex_);
        at = disconnect_time_;
      }
      if (indicator_collect_) indicator_collect_->SendConnectInfo(at, false);
      heartbeat_.OnReceived();
      ResendAll();
    }
  }
  session->Release("Query connection will exit");
  OZM_LOG(wug::log::kInfo, 20907, "QueryImpl thread", "QueryImpl reconnect thread exit");
}

// A third-info request stores its task id in the first 8 bytes of req.request. When the task's
// parameter map is gone the request counts as sent and is left to the timeout.
bool QueryImpl::Resend(uint64_t id, const CacheQueryReq& req) {
  if (req.type == kQueryThirdInfo) {
    int64_t task_id = 0;
    std::memcpy(&task_id, req.request, sizeof(task_id));
    QuerySendRequest::Params params;
    if (!request_cache_->GetThirdInfoMap(static_cast<uint64_t>(task_id), params)) return true;
    return send_request_->SendThirdInfoRequest(id, params, session_);
  }
  return send_request_->SendRequest(id, req, session_);
}

// Ended requests are skipped. The request time is refreshed before the resend, so the timeout
// counts from the resend. A failed resend ends the request with LostConnection.
void QueryImpl::ResendAll() {
  QueryRequestCache::RequestMap outstanding;
  request_cache_->GetTotalRequest(outstanding);
  const QueryChannelParts parts = Parts();
  for (const auto& entry : outstanding) {
    if (entry.second.ended) continue;
    request_cache_->UpdateRequestTime(entry.first);
    if (Resend(entry.first, entry.second)) continue;
    OZM_LOG(wug::log::kWarn, 20908, "Check status", "Request id <{1}> send failed", entry.first);
    if (indicator_collect_) indicator_collect_->AddQueryFailed();
    FailRequest(parts, entry.first, LostConnection, "The request connection is break");
  }
}

// Runs on the heartbeat timer's thread. A failed send means the session is not logged on, and the
// stale-link check is skipped for that period.
void QueryImpl::SendHeartbeat() {
  OnQueryChannelThread() = true;
  if (!inited_.load()) return;
  std::shared_ptr<Session> session = session_;
  if (!session->SendHeartbeat(kHeartbeatPayload)) {
    OZM_LOG(wug::log::kDebug, 20910, "Query Heartbeat Check", "Session isn't logon!");
    return;
  }
  if (heartbeat_.OnPingSent()) {
    // Three periods with nothing received at all: a half-open link is
    // closed and reconnects; the outstanding requests go again.
    OZM_LOG(wug::log::kWarn, 20909, "Query Heartbeat Check", kHeartbeatTimeoutText);
    session->CloseAsLost(kHeartbeatTimeoutText);
  }
}

void QueryImpl::HandleHeartbeat(const std::string& payload) {
  heartbeat_.OnReceived();
  OZM_LOG(wug::log::kDebug, 20911, "Query Heartbeat Check", "Receive <{1}> from RAZ!", payload);
}

// Unpacks the frame into answer texts. Each text that parses and carries headers.id goes to route
// together with ownership of its document; the others are logged and dropped. Anything thrown
// while unpacking is logged and goes no further.
void QueryImpl::Intake(const char* data, size_t size, const Route& route) {
  const UnpackLog& log = kQueryUnpackLog;
  try {
    UnpackFrame(data, size, false, [&](const char* text, size_t length) {
      std::string error;
      std::unique_ptr<QueryDecoder::Document> doc = QueryDecoder::ParseAnswer(text, length, error);
      uint64_t id = 0;
      if (doc && !QueryDecoder::ReadRequestId(*doc, id)) {
        doc.reset();
        error = "headers.id missing or not an unsigned number";
      }
      if (!doc) {
        OZM_LOG_FOR(log.module, wug::log::kWarn, log.code, log.title, log.text, error);
        return;
      }
      route(std::move(doc), id);
    });
  } catch (const std::exception& e) {
    OZM_LOG_FOR(log.module, wug::log::kWarn, log.code, log.title, log.text, std::string(e.what()));
  } catch (...) {
    OZM_LOG_FOR(log.module, wug::log::kWarn, log.code, log.title, log.text, "unknown failure");
  }
}

void QueryImpl::OnMessage(const std::string& payload) {
  // Any received message, answer or not, counts as link activity for the heartbeat.
  heartbeat_.OnReceived();
  const auto list = decoders();
  const std::shared_ptr<QueryRequestCache> cache = request_cache_;
  if (!list || list->empty() || !cache) return;
  Intake(payload.data(), payload.size(),
         [&](std::unique_ptr<QueryDecoder::Document> doc, uint64_t id) {
           uint32_t index = cache->GetThreadId(id);
           // An id that the cache maps outside the list goes to decoder 0. PushMsg takes the
           // released pointer and frees it itself when it refuses the document.
           if (index >= list->size()) index = 0;
           (*list)[index]->PushMsg(doc.release());
         });
}

void QueryImpl::WakeSupervision() {
  // atomic_load pairs with StopTimer's exchange, so a query thread never wakes a timer that is
  // being destroyed.
  if (const auto timer = std::atomic_load(&timer_timeout_ptr_)) timer->Wake();
}

void QueryImpl::CheckTimeout() {
  OnQueryChannelThread() = true;
  if (!inited_.load()) return;
  const std::shared_ptr<QueryRequestCache> cache = request_cache_;
  std::unordered_map<uint64_t, int16_t> classes;
  const int64_t first = common::ScaledMillis(first_timeout_);
  const int64_t final_limit = common::ScaledMillis(final_timeout_);
  const int64_t idle = common::ScaledMillis(idle_timeout_);
  // A false result means nothing is outstanding and the channel is past its idle limit; otherwise
  // classes lists the overdue requests.
  if (!cache->TimeoutStatus(first, final_limit, idle, classes)) {
    // Init or Push holding the channel: not idle after all, try next pass.
    std::unique_lock<std::recursive_mutex> lock(channel_mutex_, std::try_to_lock);
    if (!lock.owns_lock() || !inited_.load()) return;
    std::unordered_map<uint64_t, int16_t> again;
    // Rechecked under the lock: a request added between the two checks keeps the channel alive.
    if (cache->TimeoutStatus(first, final_limit, idle, again)) return;
    OZM_LOG(wug::log::kInfo, 20912, "Time check", "QueryImpl is free, will release");
    if (indicator_collect_) indicator_collect_->SendQueryReleaseInfo();
    release_by_timer_ = true;
    ReleaseLocked(true);
    return;
  }
  const QueryChannelParts parts = Parts();
  for (const auto& entry : classes) {
    const uint64_t id = entry.first;
    try {
      // Class -1 asks for recovery. Result 0 resends the whole request, and result -1 gives the
      // missing pack numbers as a comma list. Other results do nothing this pass.
      if (entry.second == -1) {
        std::string missing;
        const int32_t result = parts.response_cache->GetRecoveryInfo(id, missing);
        if (result == 0) {
          CacheQueryReq req;
          if (cache->GetRequest(id, req) && !req.ended) {
            if (indicator_collect_) indicator_collect_->AddQueryRecoveryBigpack();
            Resend(id, req);
          }
        } else if (result == -1) {
          // The pack count is the number of commas plus one; for example, "3,5,9" counts 3.
          uint32_t n = 1;
          for (char c : missing) n += c == ',' ? 1 : 0;
          if (indicator_collect_) {
            indicator_collect_->AddQueryRecoverySmallpack();
            indicator_collect_->AddQueryRecoverySmallpackNumber(n);
          }
          send_request_->SendRecoveryRequest(id, missing, session_);
        }
      } else {
        if (indicator_collect_) indicator_collect_->AddQueryTimeout();
        OZM_LOG(wug::log::kWarn, 20914, "Query check", "Request id <{1}> is timeout", id);
        // Any other class ends the request with TimeoutExit: the status, the count out and the
        // removals.
        FailRequest(parts, id, TimeoutExit, "The request is timeout");
      }
    } catch (const std::exception& e) {
      OZM_LOG(wug::log::kWarn, 20913, "QueryImpl check", "CheckTimeout error <{1}>",
              std::string(e.what()));
    }
  }
}

// True only when the session is logged on and, with need_slot, Counter has room. False on exit
// status or release. A logged-on session without a free slot is polled every kPollMs.
bool QueryImpl::WaitLogon(bool need_slot) {
  while (inited_.load()) {
    const SessionStatus status = session_->GetStatus();
    if (status == kSessionExit) return false;
    if (status == kSessionLogon && (!need_slot || Counter::GetInstance().IsAble())) return true;
    if (status == kSessionLogon) {
      SleepMs(kPollMs);  // a free slot has no event of its own
      continue;
    }
    // Woken by the connection itself; the slice bounds noticing a Release.
    session_->WaitStatus(
        [](SessionStatus now) { return now == kSessionLogon || now == kSessionExit; },
        std::chrono::steady_clock::now() +
            std::chrono::milliseconds(common::ScaledMillis(kPollMs)));
  }
  return false;
}

// Shared by the three synchronous queries. It registers the request, sends it, blocks until the
// request has a status, then lets take copy the answer out. Both cache entries are removed on
// every path past the send.
template <typename Req, typename Line, typename Send, typename Take>
int QueryImpl::SyncQuery(const Req& req, uint32_t first_code, const char* title,
                         const char* line_title, Line&& line, Send&& send, Take&& take) {
  if (indicator_collect_) indicator_collect_->AddQueryTotal();
  // The result is not used: both the release and the exit status are checked separately below.
  WaitLogon(false);
  if (!inited_.load()) {
    OZM_LOG(wug::log::kError, first_code, title, "Program is not inited");
    return UnInited;
  }
  const uint64_t id = request_id_.fetch_add(1);
  OZM_LOG(wug::log::kDebug, first_code + 1, line_title, "{1}", line(id, req));
  auto failed = [this] {
    if (indicator_collect_) indicator_collect_->AddQueryFailed();
  };
  if (session_->EqualStatus(kSessionExit)) {
    OZM_LOG(wug::log::kWarn, first_code + 2, line_title, "Request id:<{1}>, flow over limit", id);
    failed();
    return FlowOverLimit;
  }
  // Registered before the send, so a fast answer finds its request.
  request_cache_->AddRequest(id, req);
  WakeSupervision();
  if (!send(id)) {
    request_cache_->SubRequest(id);
    failed();
    return LostConnection;
  }
  // Blocks until the request has a status or the channel is released.
  request_cache_->Wait(id);
  if (!inited_.load()) {
    OZM_LOG(wug::log::kError, first_code + 3, title, "Program is not inited");
    return UnInited;
  }
  int result = request_cache_->GetStatus(id);
  bool taken = false;
  if (result != 0) {
    failed();
  } else if (take(id)) {
    taken = true;
    if (indicator_collect_) indicator_collect_->AddQuerySuccess();
  } else {
    failed();
    result = Failure;
  }
  response_cache_->SubResponse(id);
  request_cache_->SubRequest(id);
  if (session_->EqualStatus(kSessionExit)) {
    OZM_LOG(wug::log::kWarn, first_code + 4, line_title, "Request id:<{1}>, flow over limit", id);
    failed();
    // Take with id 0 frees an answer that was already handed over, because the call reports
    // FlowOverLimit instead.
    if (taken) take(0);  // gives the joined answer back
    return FlowOverLimit;
  }
  return result;
}

int QueryImpl::QueryKline(ReqKline req, QueryData& data) {
  return SyncQuery(
      req, 20921, "QueryKline", "Query kline", KlineLine,
      [&](uint64_t id) { return send_request_->SendKlineRequest(id, req, session_); },
      [&](uint64_t id) {
        // Id 0 means give back: the pooled block is freed and data is cleared.
        if (id == 0) {
          MemoryPool::DeleteMemory(data.data);
          data = QueryData{};
          return true;
        }
        return response_cache_->GetResponse(id, data);
      });
}

int QueryImpl::QuerySnapshot(ReqSnapshot req, QueryData& data) {
  return SyncQuery(
      req, 20926, "QuerySnapshot", "Query snapshot", SnapshotLine,
      [&](uint64_t id) { return send_request_->SendSnapshotRequest(id, req, session_); },
      [&](uint64_t id) {
        if (id == 0) {
          MemoryPool::DeleteMemory(data.data);
          data = QueryData{};
          return true;
        }
        return response_cache_->GetResponse(id, data);
      });
}

int QueryImpl::QueryFactor(ReqFactor req, std::vector<std::string>& data) {
  return SyncQuery(
      req, 20931, "QueryFactor", "Query factor", FactorLine,
      [&](uint64_t id) { return send_request_->SendFactorRequest(id, req, session_); },
      [&](uint64_t id) {
        if (id == 0) return true;  // the texts are the caller's strings
        return response_cache_->GetFactorResponse(id, data);
      });
}

// Accepts types 0 to 5 except 4, and only with a callback object. The body is copied into a
// queue-owned param; the known structs are rebuilt field by field, so their text fields are cut at
// their first NUL (32 or 64 bytes) and padding is zeroed.
int QueryImpl::Push(const QueueStoreParam& param) {
  const uint32_t type = static_cast<uint32_t>(param.type);
  if (type > 5 || type == 4) return Failure;
  if (param.spi == nullptr) {
    OZM_LOG(wug::log::kError, 20957, "Push", "QueryImpl push refused a null callback object");
    return Failure;
  }
  auto copy = std::make_unique<QueueStoreParam>();
  copy->type = param.type;
  copy->spi = param.spi;
  switch (param.type) {
    case kQueryKline: {
      ReqKline in;
      std::memcpy(&in, param.body, sizeof(in));
      ReqKline out{};
      std::memcpy(out.security_code, in.security_code, strnlen(in.security_code, 32));
      out.market_type = in.market_type;
      out.cq_flag = in.cq_flag;
      out.auto_complete = in.auto_complete;
      out.period_type = in.period_type;
      out.begin_date = in.begin_date;
      out.end_date = in.end_date;
      out.begin_time = in.begin_time;
      out.end_time = in.end_time;
      std::memcpy(copy->body, &out, sizeof(out));
      break;
    }
    case kQuerySnapshot: {
      ReqSnapshot in;
      std::memcpy(&in, param.body, sizeof(in));
      ReqSnapshot out{};
      std::memcpy(out.security_code, in.security_code, strnlen(in.security_code, 32));
      out.market_type = in.market_type;
      out.date = in.date;
      out.begin_time = in.begin_time;
      out.end_time = in.end_time;
      std::memcpy(copy->body, &out, sizeof(out));
      break;
    }
    case kQueryFactor: {
      ReqFactor in;
      std::memcpy(&in, param.body, sizeof(in));
      ReqFactor out{};
      std::memcpy(out.factor_type, in.factor_type, strnlen(in.factor_type, 64));
      std::memcpy(out.factor_sub_type, in.factor_sub_type, strnlen(in.factor_sub_type, 64));
      std::memcpy(out.factor_name, in.factor_name, strnlen(in.factor_name, 64));
      out.begin_date = in.begin_date;
      out.end_date = in.end_date;
      out.begin_time = in.begin_time;
      out.end_time = in.end_time;
      std::memcpy(copy->body, &out, sizeof(out));
      break;
    }
    case kQueryThirdInfo:
      // A third-info body carries only its task id.
      std::memcpy(copy->body, param.body, sizeof(int64_t));
      break;
    default:
      // Any remaining accepted type carries a 32-byte code.
      std::memcpy(copy->body, param.body, 32);
      break;
  }
  // The lock keeps a release from deleting the queue during the push. When the queue is full it is
  // dropped for a yield so a release can get in, and the next pass then returns Failure.
  std::unique_lock<std::recursive_mutex> lock(channel_mutex_);
  while (true) {
    if (!inited_.load() || worker_queue_ == nullptr) {
      OZM_LOG_GATED(logger_, wug::log::kError, 20937, "Push", "QueryImpl push request failed");
      return Failure;
    }
    request_cache_->UpdateEndTime();
    QueueStoreParam* raw = copy.get();
    if (worker_queue_->TryPush(&raw) == wug::variant::kQueueOk) {
      // Ownership passes to the queue only after the push succeeded; on a failed return copy frees
      // the param.
      copy.release();
      request_event_->signal();
      return 0;
    }
    OZM_LOG_GATED(logger_, wug::log::kWarn, 20936, "Push", "QueryImpl push request failed");
    lock.unlock();
    std::this_thread::yield();
    lock.lock();
  }
}

// The queue's one consumer. It drains everything queued after each wake and stops popping once
// released, leaving the rest to ReleaseLocked.
void QueryImpl::Dojob() {
  OnQueryChannelThread() = true;
  OZM_LOG(wug::log::kInfo, 20938, "QueryImpl check", "PopQueryRequest thread is start");
  while (inited_.load()) {
    request_event_->wait();
    QueueStoreParam* param = nullptr;
    while (inited_.load() && worker_queue_->TryPop(&param) == wug::variant::kQueueOk) {
      std::unique_ptr<QueueStoreParam> owned(param);
      if (owned) HandleRequest(*owned);
    }
  }
  OZM_LOG(wug::log::kInfo, 20939, "QueryImpl check", "PopQueryRequest thread is exit");
}

// The record is built from the type and body alone. A queued request has no id yet, so 0 is logged
// when the build fails.
void QueryImpl::DeliverRefusal(const QueueStoreParam& param, int32_t code,
                               const std::string& text) {
  void* record =
      BuildStatusRecord(param.type, reinterpret_cast<const uint8_t*>(param.body), code, text);
  if (record == nullptr) {
    OZM_LOG(wug::log::kError, 20956, "FailRequest",
            "Request id <{1}> status record <{2}> could not be built", 0, code);
    return;
  }
  CacheSpiControl::DeliverStatus(CacheSpi{param.type, param.spi}, record);
}

void QueryImpl::HandleRequest(const QueueStoreParam& param) {
  // Push already refused other types. Anything outside the five is dropped here without a status.
  switch (param.type) {
    case kQueryKline:
    case kQuerySnapshot:
    case kQueryFactor:
    case kQueryThirdInfo:
    case kQueryExFactor:
      SubmitAsync(param);
      return;
    default:
      return;
  }
}

// Waits for logon and a free slot, takes an id, registers the callback object and the request,
// then sends. Each refusal before the id is taken delivers one status record and counts one
// failure.
void QueryImpl::SubmitAsync(const QueueStoreParam& param) {
  const AsyncLog log = AsyncLogOf(param.type);
  if (indicator_collect_) indicator_collect_->AddQueryTotal();
  auto failed = [this] {
    if (indicator_collect_) indicator_collect_->AddQueryFailed();
  };
  const bool usable = WaitLogon(true);
  if (!inited_.load()) {
    OZM_LOG(wug::log::kError, log.not_inited, log.title, "Program is not inited");
    DeliverRefusal(param, UnInited, kNotInitText);
    failed();
    return;
  }
  if (!usable) {
    OZM_LOG(wug::log::kWarn, log.flow, log.title, "flow over limit");
    DeliverRefusal(param, FlowOverLimit,
                   "The total week flow for this user is over the week flow limit");
    failed();
    return;
  }
  const uint64_t id = request_id_.fetch_add(1);
  QuerySendRequest::Params params;
  int64_t task_id = 0;
  if (param.type == kQueryThirdInfo) {
    std::memcpy(&task_id, param.body, sizeof(task_id));
    if (!request_cache_->GetThirdInfoMap(static_cast<uint64_t>(task_id), params)) {
      DeliverRefusal(param, Failure, "cann't find task_id");
      failed();
      return;
    }
  }
  // Registered before the send so the decoder can find the callback for an early answer.
  cache_spi_control_->AddSpi(id, CacheSpi{param.type, param.spi});
  bool sent = false;
  // Counted in before the send: a fast answer may end the request (and count
  // it out) before the send returns.
  Counter::GetInstance()++;
  switch (param.type) {
    case kQueryKline: {
      ReqKline req;
      std::memcpy(&req, param.body, sizeof(req));
      OZM_LOG(wug::log::kDebug, log.line, log.line_title, "{1}", KlineLine(id, req));
      request_cache_->AddRequest(id, req);
      sent = send_request_->SendKlineRequest(id, req, session_);
      break;
    }
    case kQuerySnapshot: {
      ReqSnapshot req;
      std::memcpy(&req, param.body, sizeof(req));
      OZM_LOG(wug::log::kDebug, log.line, log.line_title, "{1}", SnapshotLine(id, req));
      request_cache_->AddRequest(id, req);
      sent = send_request_->SendSnapshotRequest(id, req, session_);
      break;
    }
    case kQueryFactor: {
      ReqFactor req;
      std::memcpy(&req, param.body, sizeof(req));
      OZM_LOG(wug::log::kDebug, log.line, log.line_title, "{1}", FactorLine(id, req));
      request_cache_->AddRequest(id, req);
      sent = send_request_->SendFactorRequest(id, req, session_);
      break;
    }
    case kQueryThirdInfo: {
      // The request cache keeps only the task id; Resend looks the map up again.
      request_cache_->AddRequest(id, task_id);
      // The send gets its own copy, and params stays for the log line.
      QuerySendRequest::Params copy = params;
      sent = send_request_->SendThirdInfoRequest(id, copy, session_);
      if (sent) {
        OZM_LOG(wug::log::kDebug, log.line, log.line_title, "{1}",
                ThirdInfoLine(id, task_id, params));
      }
      break;
    }
    default: {
      // One extra byte keeps the 32-byte code terminated for the log text and the cache.
      char code[33] = {0};
      std::memcpy(code, param.body, 32);
      OZM_LOG(wug::log::kDebug, log.line, log.line_title, "id:<{1}>, security_code:<{2}>", id,
              std::string(code));
      request_cache_->AddRequest(id, code);
      sent = send_request_->SendExFactorRequest(id, code, session_);
      break;
    }
  }
  WakeSupervision();
  if (!sent) {
    failed();
    // Ends it once: the status, the count out and the removals.
    FailRequest(Parts(), id, LostConnection, "The connection is break");
  }
}

// UnInited before the first Init creates the request cache. The parameters live in that cache,
// which outlives later releases and starts.
int QueryImpl::SetThirdInfoParam(int64_t task_id, const std::string& key,
                                 const std::string& value) {
  if (!request_cache_) return UnInited;
  return request_cache_->SetThirdInfoParam(task_id, key, value);
}

int QueryImpl::CheckThirdInfo(int64_t task_id, std::string& function_id) {
  // FunctionIdNull when no request cache exists yet.
  if (!request_cache_) return FunctionIdNull;
  return request_cache_->CheckThirdInfo(task_id, function_id);
}

}  // namespace tevn
}  // namespace ozm
