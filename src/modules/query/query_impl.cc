/*
 * Accepts query requests through several intake forms, some with a callback object and some with a
 * handler function, and hands them to a TCP query client one at a time. Each intake checks state,
 * starts the connection on demand, waits for logon, validates the parameters, then copies the
 * request into a pool block and pushes its pointer onto a multi-producer queue. A single worker
 * thread pops the blocks, waits until the QueryCounter has a free slot, and passes each request to
 * the client. A checker thread drops the connection after an idle period. Init must come before
 * any intake, and Release stops the worker, the connection and the checker, then ends every query
 * still open with a status. Failures reach the application through OnStatus, and each ended query
 * also through OnResponseStatus.
 */
#include "modules/query/query_impl.h"

#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <cstring>
#include <new>
#include <type_traits>

#include "common/exit_stop.h"
#include "common/log_call.h"
#include "common/time_scale.h"
#include "facade/task_id.h"
#include "modules/query/cacha_impl.h"
#include "modules/query/memory_pool.h"
#include "modules/query/query_counter.h"
#include "modules/query/query_utils.h"

namespace ozm::modules::query {
namespace {

// Uses the monotonic clock, so the idle timing in Check does not move when the wall clock is
// changed.
int64_t SteadyMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Pieces of `text` between runs of `separator`; a trailing separator leaves
// an empty last piece, as the settings texts expect.
std::vector<std::string> SplitRuns(const std::string& text, char separator) {
  // Consecutive separators collapse into one. For example, "a%%b%" gives "a", "b" and "". A
  // leading separator gives an empty first piece, and empty text gives one empty piece.
  std::vector<std::string> pieces;
  std::string piece;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != separator) {
      piece += text[i];
      continue;
    }
    while (i + 1 < text.size() && text[i + 1] == separator) ++i;
    pieces.push_back(piece);
    piece.clear();
  }
  pieces.push_back(piece);
  return pieces;
}

// Copies up to the first NUL, or all N bytes when there is none, so a fixed-size field that fills
// its array is never read past its end.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// Log codes of one intake form, in the order: null callback object, logon
// wait, parameter check, pool block, queue full (0: the form has none).
struct IntakeCodes {
  // The function forms log neither a missing callback object nor a failed check, so their null_spi
  // and check entries go unused.
  uint32_t null_spi, logon, check, block, queue_full;
  const char* logon_title;
};
constexpr IntakeCodes kSpiCodes{40420, 40421, 40422, 40423, 40424, "AddReq"};
constexpr IntakeCodes kCodeSpiCodes{40415, 40416, 40417, 40418, 40419, "AddReq"};
constexpr IntakeCodes kFunctionCodes{0, 40406, 0, 40407, 40408, "QueryImpl"};
constexpr IntakeCodes kFactorFunctionCodes{0, 40409, 0, 40410, 40411, "QueryImpl"};
constexpr IntakeCodes kCodeFunctionCodes{0, 40412, 0, 40413, 40414, "QueryImpl"};

// The task id a request record carries.
uint64_t TaskIdOf(uint16_t type, const char* request) {
  // The char buffer is copied into the typed record with memcpy rather than cast, so its alignment
  // does not matter. The buffer must hold at least sizeof of the record that matches the type, and
  // any type not listed is read with the ReqDefault layout.
  if (data_type::IsKline(type)) {
    ReqKline req;
    std::memcpy(&req, request, sizeof(req));
    return req.task_id;
  }
  switch (type) {
    case data_type::kCodeTable:
    case data_type::kStockInfo:
    case data_type::kExFactorTable: {
      ReqQueryCodeDefualt req;
      std::memcpy(&req, request, sizeof(req));
      return req.task_id;
    }
    case data_type::kFactor: {
      ReqQueryFactor req;
      std::memcpy(&req, request, sizeof(req));
      return req.task_id;
    }
    case data_type::kThirdInfo: {
      ReqQueryThirdInfoDefualt req;
      std::memcpy(&req, request, sizeof(req));
      return req.task_id;
    }
    default: {
      ReqDefault req;
      std::memcpy(&req, request, sizeof(req));
      return req.task_id;
    }
  }
}

}  // namespace

namespace {

// Set while this thread runs Release.
thread_local bool t_in_release = false;

// Sets the flag for the rest of Release, on any return path. It makes Init and Release refuse
// calls made from the callbacks that EndOpenQueries runs on this thread, which already holds
// lifecycle_mutex_.
struct ReleaseScope {
  ReleaseScope() { t_in_release = true; }
  ~ReleaseScope() { t_in_release = false; }
};

}  // namespace

const std::string QueryImpl::_module_name = "QueryImpl";
// Message text passed with the kReleased status to every query that Release ends.
const char* const QueryImpl::kReleasedText = "The program is exit or not init";

// Counts the intake calls in progress in intakes_. Release waits for this count to reach 0 before
// it drains the queue, so no request can be pushed after the drain.
class QueryImpl::IntakeGuard {
 public:
  explicit IntakeGuard(QueryImpl* impl) : impl_(impl) { ++impl_->intakes_; }
  ~IntakeGuard() { --impl_->intakes_; }

 private:
  QueryImpl* impl_;
};

// Initialisation of the function-local static is thread-safe. Each call returns a copy of the same
// shared_ptr, and that ownership is what lets StartConnect call shared_from_this.
std::shared_ptr<QueryImpl> QueryImpl::GetInstance() {
  // Never destroyed: session threads may still report to it at exit.
  static auto* instance = new std::shared_ptr<QueryImpl>(new QueryImpl());
  return *instance;
}

// Maps the module's negative result codes to texts. Any other code, including -98 and -92, gives
// "Unknown error".
std::string QueryImpl::GetErrMsg(int16_t code) {
  switch (code) {
    case -96:
      return "Query request param is error";
    case -95:
      return "Query request send failed";
    case -94:
      return "Query request data type is not permission";
    case -93:
      return "QTCP channel failed to logon successfully";
    case -91:
      return "Query request Channel Error";
    case -89:
      return "ThirdInfo request not set function id";
    default:
      return "Unknown error";
  }
}

// The flag initialised_ is set just before the worker starts, because PopReq loops only while it
// is true; set any later, the worker could exit at once. A second Init while initialised returns
// false and changes nothing.
bool QueryImpl::Init(const QueryService& service, QuerySpi* spi, const uint32_t& api_points) {
  if (t_in_release) {
    OZM_LOG(wug::log::kError, 40432, "QueryImpl init",
            "Init called from a callback of Release, refused");
    return false;
  }
  // Serialises Init against Release, so neither can see the other half done.
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  if (initialised_.load()) return false;
  if (spi == nullptr) {
    OZM_LOG(wug::log::kError, 40401, "QueryImpl init", "QuerySpi is nullptr");
    return false;
  }
  // An exit without Release stops the module as Release would.
  ::ozm::common::StopAtExit([] { GetInstance()->Release(); });
  if (!MemoryPool::Init()) return false;
  // Each queue element is one Buf pointer. The intake threads are the producers and the worker is
  // the only consumer.
  queue_ = wug::variant::MPSCQueueImpl::Create("", kQueueSize, sizeof(Buf*));
  if (queue_ == nullptr) {
    OZM_LOG(wug::log::kError, 40400, "QueryImpl init", "create queue failed, queue_size = {1}",
            kQueueSize);
    return false;
  }
  service_ = service;
  api_points_ = api_points;
  spi_ = spi;
  limit_event_ = std::make_shared<AutoResetEvent>();
  logon_event_ = std::make_shared<SyncEvent>(true);
  // Cleared so that an Init after an earlier Release starts with no logon and no pending requests.
  logged_on_.store(false);
  pending_.store(0);

  checker_params_ = std::make_shared<CheckParam>(service.user_channels);
  std::vector<std::string> union_types;
  // Empty pieces are dropped. For example, "A%B%" gives the two codes A and B.
  for (const std::string& code : SplitRuns(service.union_types, '%')) {
    if (!code.empty()) union_types.push_back(code);
  }
  checker_params_->SetUnionTypes(union_types);
  QueryUtils::SetUnionTypesPermisson(union_types);
  checker_params_->SetThirdinfoTypes(service.thirdinfo_function_ids);
  FactorTypes factor_types;
  const std::vector<std::string> groups = SplitRuns(service.factor_permissions, '%');
  // Reads every group except the last, which is the empty piece a trailing separator leaves. For
  // "g1:x,y%g2:z%" the groups are "g1:x,y", "g2:z" and "", so g1 and g2 are read. With a single
  // group, nothing is read.
  for (size_t i = 0; groups.size() > 1 && i + 1 < groups.size(); ++i) {
    const size_t colon = groups[i].find(':');
    if (colon == std::string::npos) continue;  // no list to read
    // The key is the text before the first colon. operator[] creates the entry that
    // SplitFactorPermission fills from the text after the colon.
    QueryUtils::SplitFactorPermission(groups[i].substr(colon + 1),
                                      factor_types[groups[i].substr(0, colon)]);
  }
  checker_params_->SetFactorTypes(std::move(factor_types));
  QueryCounter::GetRef()->Init(api_points, static_cast<uint32_t>(service.query_max_points));

  initialised_.store(true);
  try {
    worker_ = std::thread([this] { PopReq(); });
  } catch (const std::exception&) {
    initialised_.store(false);
    wug::variant::MPSCQueueImpl::Delete(queue_);
    queue_ = nullptr;
    OZM_LOG(wug::log::kError, 40400, "QueryImpl init", "create queue failed, queue_size = {1}",
            kQueueSize);
    return false;
  }
  OZM_LOG(wug::log::kInfo, 40402, "QueryImpl init", "QueryImpl init success");
  return true;
}

void QueryImpl::Release() {
  // Release ends open queries with callbacks on this thread; one of them
  // calling Release or Init again must not wait for itself.
  if (t_in_release) {
    OZM_LOG(wug::log::kError, 40433, "Release",
            "Release called from a callback of Release, ignored");
    return;
  }
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  if (!initialised_.load()) return;
  ReleaseScope scope;
  initialised_.store(false);
  { std::lock_guard<std::mutex> logon_lock(logon_mutex_); }
  logon_cv_.notify_all();
  // Wakes the worker, whether it waits for a slot or for an empty queue to fill; either way it
  // then sees initialised_ false and leaves.
  limit_event_->signal();
  queue_event_.signal();
  // Intakes in progress see the cleared flag and return -98; the queue is
  // drained only once none can push any more.
  while (intakes_.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The worker must be gone before the drain, because it may still end the request it has just
  // popped.
  if (worker_.joinable()) worker_.join();
  // Stops the session, after which the checker wakes, sees connect_started_ false and returns, so
  // the join does not block for long.
  ReleaseConnect();
  if (checker_.joinable()) checker_.join();
  {
    // Reset under connect_mutex_ because HandleReq, GetIndicator and GetQtcpLoginStatus copy
    // tcp_client_ under the same lock.
    std::lock_guard<std::mutex> connect_lock(connect_mutex_);
    tcp_client_.reset();
  }
  // No thread of the session runs any more: every query still open ends
  // here, once, before Release returns.
  EndOpenQueries();
  // The queue is deleted only after EndOpenQueries has emptied it.
  wug::variant::MPSCQueueImpl::Delete(queue_);
  queue_ = nullptr;
}

void QueryImpl::EndOpenQueries() {
  // Sent requests first, in the order they went out; their slots go with
  // them.
  CachaImpl* cache = CachaImpl::GetInstance();
  std::vector<FinalTimeOut> ended;
  // TakeAll moves every cached sent request into ended. Each one then gets its kReleased status
  // from the cache and a response status from here.
  cache->TakeAll(kReleasedText, ended);
  for (const FinalTimeOut& request : ended) {
    cache->DeliverStatus(request, kReleased);
    OnResponseStatus(static_cast<int64_t>(request.item.task_id));
  }
  QueryCounter* counter = QueryCounter::GetRef();
  // Passes the current limit back, so Reset keeps the configured limit.
  counter->Reset(counter->limit());
  // Then the requests that were still waiting for the worker.
  size_t queued = ended_by_worker_.exchange(0);
  Buf* buf = nullptr;
  while (queue_ != nullptr && queue_->TryPop(&buf) == wug::variant::kQueueOk) {
    EndQueued(buf);
    ++queued;
  }
  if (!ended.empty() || queued != 0) {
    OZM_LOG(wug::log::kInfo, 40431, "Release",
            "Open queries ended at release, sent = {1}, queued = {2}", ended.size(), queued);
  }
}

// For the function forms spi is null, so OnStatus gives only the response status. The decrement
// pairs with the increment in Enqueue.
void QueryImpl::EndQueued(Buf* buf) {
  OnStatus(buf->spi, buf->request(), buf->data_type, kReleased, kReleasedText);
  FreeBuf(buf);
  --pending_;
}

bool QueryImpl::connect_started() {
  std::lock_guard<std::mutex> lock(connect_mutex_);
  return connect_started_;
}

// Each intake calls this. Once the connection is started it only takes the lock and returns true.
// A new client is made only after the checker has dropped the previous connection or Release has
// run.
bool QueryImpl::StartConnect() {
  std::lock_guard<std::mutex> lock(connect_mutex_);
  if (connect_started_) return true;
  // The previous checker has released the previous client (and with it the
  // decode pool) before a new one starts.
  if (checker_.joinable()) checker_.join();
  std::shared_ptr<TcpQueryClient> client;
  try {
    // A constructor failure or bad_alloc is caught here, and the intake then returns -92.
    client = std::make_shared<TcpQueryClient>();
  } catch (const std::exception&) {
    OZM_LOG(wug::log::kError, 40403, "QueryImpl StartConnect", "create tcp_client_ failed");
    return false;
  }
  connect_started_ = true;
  tcp_client_ = client;
  // The client receives shared ownership of this singleton.
  tcp_client_->Init(service_, shared_from_this());
  // Restarts the idle count, so the new checker does not measure from the last query sent before
  // the previous connection was dropped.
  FlushQueryReqTime();
  checker_ = std::thread([this] { Check(); });
  return true;
}

// The client is copied under the lock and released outside it, so connect_mutex_ is not held
// during client->Release(). The copy keeps the client alive even if tcp_client_ is reset
// meanwhile.
void QueryImpl::ReleaseConnect() {
  std::shared_ptr<TcpQueryClient> client;
  {
    std::lock_guard<std::mutex> lock(connect_mutex_);
    if (!connect_started_) return;
    connect_started_ = false;
    client = tcp_client_;
  }
  connect_cv_.notify_all();
  if (client) client->Release();
  logon_event_->Reset();
}

void QueryImpl::FlushQueryReqTime() { last_request_ms_.store(SteadyMillis()); }

// Runs for one connection. It returns either when ReleaseConnect clears connect_started_ or when
// it drops an idle connection itself.
void QueryImpl::Check() {
  // A test may shorten the idle limit while this thread sleeps through it.
  const common::TimeScaleWatch watch([this] {
    std::lock_guard<std::mutex> lock(connect_mutex_);
    connect_cv_.notify_all();
  });
  std::unique_lock<std::mutex> lock(connect_mutex_);
  while (connect_started_) {
    // Nothing to look at before the idle limit (a query sent meanwhile moves
    // it on, which the next wake sees); past it, a query still open is looked
    // at again each second until it has ended.
    const int64_t idle_left =
        last_request_ms_.load() + common::ScaledMillis(kIdleMillis) - SteadyMillis();
    // Worked example: with a scaled idle limit of 60000 ms and the last request 20000 ms ago,
    // idle_left is 40000 and the wait is 40001 ms. The extra 1 ms puts the wake strictly past the
    // limit, as the test below (now - last greater than the limit) requires. Once past the limit,
    // the checker looks again every scaled second.
    const int64_t wait_ms = idle_left >= 0 ? idle_left + 1 : common::ScaledMillis(1000);
    connect_cv_.wait_for(lock, std::chrono::milliseconds(wait_ms));
    if (!connect_started_) return;
    const int64_t now = SteadyMillis();
    const int64_t last = last_request_ms_.load();
    // The connection stays up while the limit has not passed, while requests are still queued or
    // with the worker (pending_), or while sent requests still wait in the cache for their
    // answers.
    if (now - last <= common::ScaledMillis(kIdleMillis) || pending_.load() != 0 ||
        !CachaImpl::GetInstance()->CacheEmpty()) {
      continue;
    }
    OZM_LOG(wug::log::kInfo, 40404, "Check",
            "now time_point is <{1}>, last query time_point is <{2}>", now, last);
    // Cleared under the lock, so the next StartConnect makes a new client and joins this thread.
    // The client is released after unlocking.
    connect_started_ = false;
    std::shared_ptr<TcpQueryClient> client = tcp_client_;
    lock.unlock();
    if (client) client->Release();
    logon_event_->Reset();
    return;
  }
}

// Returns true only when logged on. A timeout, or Release clearing initialised_, gives false.
bool QueryImpl::WaitForLogon() {
  std::unique_lock<std::mutex> lock(logon_mutex_);
  // The flag decides; the wake-ups only make the waiter look again.
  return logon_cv_.wait_for(lock,
                            common::Scaled(std::chrono::milliseconds(kLogonWaitMillis),
                                           common::DurationKind::kSetUp),
                            [this] { return logged_on_.load() || !initialised_.load(); }) &&
         logged_on_.load();
}

// Stored under logon_mutex_ so a waiter cannot miss the change between testing its predicate and
// blocking. The notify comes after the unlock.
void QueryImpl::SetLogonStatus(bool logged_on) {
  {
    std::lock_guard<std::mutex> lock(logon_mutex_);
    logged_on_.store(logged_on);
  }
  logon_cv_.notify_all();
}

void QueryImpl::OnSocketStatus(SocketStatus status) {
  // Once the process exits, the application's objects may be gone.
  if (spi_ == nullptr || common::ExitStarted()) return;
  const SocketStatus copy = status;
  spi_->OnSocketStatus(copy);
}

// Task ids travel as int64_t inside the module and are cast back to unsigned for the callback.
void QueryImpl::OnResponseStatus(int64_t task_id) {
  if (spi_ != nullptr && !common::ExitStarted()) {
    spi_->OnResponseStatus(static_cast<uint64_t>(task_id));
  }
}

// The task id is read first, so the response status is still reported when spi is null, exit has
// begun, or the status conversion fails. spi is the untyped pointer the intake stored. It is cast
// back to the interface that its data type pairs with in the explicit instantiations at the end.
void QueryImpl::OnStatus(const void* spi, const char* request, uint16_t type, int code,
                         const std::string& msg) {
  const uint64_t task_id = TaskIdOf(type, request);
  if (spi != nullptr && !common::ExitStarted()) {
    bool delivered = true;
    // These records carry a security code and a market. K-line records use the ReqKline layout,
    // and the rest use ReqDefault.
    if (data_type::IsUnion(type) || data_type::IsKline(type) || type == data_type::kFutureTick) {
      std::string text;
      uint8_t market = 0;
      if (data_type::IsKline(type)) {
        ReqKline req;
        std::memcpy(&req, request, sizeof(req));
        text = FieldText(req.security_code);
        market = req.market;
      } else {
        ReqDefault req;
        std::memcpy(&req, request, sizeof(req));
        text = FieldText(req.security_code);
        market = req.market;
      }
      RspQueryStatus* status = QueryUtils::ConvertStatus(type, text, market, code, msg);
      if (status == nullptr) {
        delivered = false;
      } else if (type == data_type::kSnapshot) {
        const_cast<ISnapshotSpi*>(static_cast<const ISnapshotSpi*>(spi))->OnStatus(status);
      } else if (type == data_type::kTickOrder) {
        const_cast<ITickOrderSpi*>(static_cast<const ITickOrderSpi*>(spi))->OnStatus(status);
      } else if (type == data_type::kTickExecution) {
        const_cast<ITickExecutionSpi*>(static_cast<const ITickExecutionSpi*>(spi))
            ->OnStatus(status);
      } else if (type == data_type::kOrderQueue) {
        const_cast<IOrderQueueSpi*>(static_cast<const IOrderQueueSpi*>(spi))->OnStatus(status);
      } else if (data_type::IsKline(type)) {
        const_cast<IKlineSpi*>(static_cast<const IKlineSpi*>(spi))->OnStatus(status);
      } else {
        MemoryPool::DeleteMemory(status);  // future ticks have no callback object
      }
    } else if (type == data_type::kCodeTable || type == data_type::kStockInfo ||
               type == data_type::kExFactorTable) {
      ReqQueryCodeDefualt req;
      std::memcpy(&req, request, sizeof(req));
      // The code table status carries an empty code text, and every code-type status gets market
      // 255.
      const std::string code_text =
          type == data_type::kCodeTable ? "" : FieldText(req.security_code);
      RspQueryStatus* status = QueryUtils::ConvertStatus(type, code_text, 255, code, msg);
      if (status == nullptr) {
        delivered = false;
      } else if (type == data_type::kCodeTable) {
        const_cast<ICodeTableSpi*>(static_cast<const ICodeTableSpi*>(spi))->OnStatus(status);
      } else if (type == data_type::kStockInfo) {
        const_cast<IStockInfoSpi*>(static_cast<const IStockInfoSpi*>(spi))->OnStatus(status);
      } else {
        const_cast<IExFactorSpi*>(static_cast<const IExFactorSpi*>(spi))->OnStatus(status);
      }
    } else if (type == data_type::kFactor) {
      ReqQueryFactor req;
      std::memcpy(&req, request, sizeof(req));
      RspFactorStatus* status = QueryUtils::ConvertStatus(type, req, code, msg);
      if (status == nullptr) {
        delivered = false;
      } else {
        const_cast<IFactorSpi*>(static_cast<const IFactorSpi*>(spi))->OnStatus(status);
      }
    } else if (type == data_type::kThirdInfo) {
      ReqQueryThirdInfoDefualt req;
      std::memcpy(&req, request, sizeof(req));
      RspThirdInfoStatus* status = QueryUtils::ConvertStatus(req, code, msg);
      if (status == nullptr) {
        delivered = false;
      } else {
        const_cast<IThirdInfoSpi*>(static_cast<const IThirdInfoSpi*>(spi))->OnStatus(status);
      }
    } else {
      // An unknown type with a callback object returns here, so no response status is reported for
      // it.
      OZM_LOG(wug::log::kWarn, 40425, "OnStatus", "data type error");
      return;
    }
    if (!delivered) {
      OZM_LOG(wug::log::kError, 40430, "OnStatus",
              "new msg failed, status {1} of task {2} not delivered", code, task_id);
    }
  }
  OnResponseStatus(static_cast<int64_t>(task_id));
}

// Results: -98 when not initialised or when Release interrupts the logon wait, -96 for a null
// callback object, -92 when the connection cannot start or the pool is exhausted, -93 when logon
// fails, the checker's code when the check fails, otherwise the result of Enqueue. Only -93, a
// failed check and -92 from Enqueue also produce a status.
template <typename Spi, typename Req>
int QueryImpl::AddReq(const Spi* spi, const Req& req, uint16_t type) {
  IntakeGuard guard(this);
  if (!initialised_.load()) return -98;
  const IntakeCodes& codes = kSpiCodes;
  const char* request = reinterpret_cast<const char*>(&req);
  if (spi == nullptr) {
    OZM_LOG(wug::log::kError, codes.null_spi, "QueryImpl", "spi is nullptr");
    return -96;
  }
  if (!StartConnect()) return -92;
  // Refreshes the idle clock before a possibly long logon wait, so the checker does not drop the
  // connection meanwhile.
  FlushQueryReqTime();
  // Reading the atomic first skips the lock on the usual logged-on path.
  if (!logged_on_.load() && !WaitForLogon()) {
    if (!initialised_.load()) return -98;
    OnStatus(spi, request, type, -93, GetErrMsg(-93));
    OZM_LOG(wug::log::kError, codes.logon, codes.logon_title,
            "QTCP channel failed to logon successfully");
    return -93;
  }
  const int checked = checker_params_->CheckAllParam(type, req);
  if (checked != 0) {
    OnStatus(spi, request, type, checked, GetErrMsg(static_cast<int16_t>(checked)));
    OZM_LOG(wug::log::kError, codes.check, "AddReq", "{1}",
            GetErrMsg(static_cast<int16_t>(checked)));
    return checked;
  }
  // The callback object is stored untyped, and OnStatus and HandleReq cast it back by data type.
  const int queued = Enqueue(type, request, sizeof(Req), {}, {}, static_cast<const void*>(spi));
  if (queued == -92) {
    OnStatus(spi, request, type, -92, "new msg failed");
    OZM_LOG(wug::log::kError, codes.block, "AddReq", "new msg failed");
  }
  return queued;
}

// Follows the same steps and results as the callback form of AddReq, except that the checker sees
// only the security code.
template <typename Spi>
int QueryImpl::AddCodeReq(const Spi* spi, const ReqQueryCodeDefualt& req, uint16_t type) {
  IntakeGuard guard(this);
  if (!initialised_.load()) return -98;
  const IntakeCodes& codes = kCodeSpiCodes;
  const char* request = reinterpret_cast<const char*>(&req);
  if (spi == nullptr) {
    OZM_LOG(wug::log::kError, codes.null_spi, "QueryImpl", "spi is nullptr");
    return -96;
  }
  if (!StartConnect()) return -92;
  FlushQueryReqTime();
  if (!logged_on_.load() && !WaitForLogon()) {
    if (!initialised_.load()) return -98;
    OnStatus(spi, request, type, -93, GetErrMsg(-93));
    OZM_LOG(wug::log::kError, codes.logon, codes.logon_title,
            "QTCP channel failed to logon successfully");
    return -93;
  }
  const int checked = checker_params_->CheckAllParam(type, req.security_code);
  if (checked != 0) {
    OnStatus(spi, request, type, checked, GetErrMsg(static_cast<int16_t>(checked)));
    OZM_LOG(wug::log::kError, codes.check, "AddReq", "{1}",
            GetErrMsg(static_cast<int16_t>(checked)));
    return checked;
  }
  const int queued = Enqueue(type, request, sizeof(req), {}, {}, static_cast<const void*>(spi));
  if (queued == -92) {
    OnStatus(spi, request, type, -92, "new msg failed");
    OZM_LOG(wug::log::kError, codes.block, "AddReq", "new msg failed");
  }
  return queued;
}

namespace {

// The function forms share one body; their log codes differ.
template <typename Req>
const IntakeCodes& FunctionCodes() {
  // Chosen at compile time. ReqDefault and ReqKline get kFunctionCodes, and the code-table form
  // reached through AddCodeReq gets kCodeFunctionCodes.
  if constexpr (std::is_same_v<Req, ReqQueryFactor>) return kFactorFunctionCodes;
  if constexpr (std::is_same_v<Req, ReqQueryCodeDefualt>) return kCodeFunctionCodes;
  return kFunctionCodes;
}

}  // namespace

// A null handler returns -96 without a log. Every status here is sent with a null callback object,
// so only the response status reaches the application, and the message texts are empty.
template <typename Req>
int QueryImpl::AddReq(const Req& req, uint16_t type, const QueryDataFunction& handle) {
  IntakeGuard guard(this);
  if (!initialised_.load()) return -98;
  const IntakeCodes& codes = FunctionCodes<Req>();
  const char* request = reinterpret_cast<const char*>(&req);
  if (!handle) return -96;
  if (!StartConnect()) return -92;
  FlushQueryReqTime();
  if (!logged_on_.load() && !WaitForLogon()) {
    if (!initialised_.load()) return -98;
    OZM_LOG(wug::log::kError, codes.logon, codes.logon_title,
            "QTCP channel failed to logon successfully");
    OnStatus(nullptr, request, type, -93, "");
    return -93;
  }
  int checked = 0;
  if constexpr (std::is_same_v<Req, ReqQueryCodeDefualt>) {
    checked = checker_params_->CheckAllParam(type, req.security_code);
  } else {
    checked = checker_params_->CheckAllParam(type, req);
  }
  if (checked != 0) {
    OnStatus(nullptr, request, type, checked, "");
    return checked;
  }
  const int queued = Enqueue(type, request, sizeof(Req), handle, {}, nullptr);
  if (queued == -92) {
    OZM_LOG(wug::log::kError, codes.block, "AddReq", "new msg failed");
    OnStatus(nullptr, request, type, -92, "");
  }
  return queued;
}

// Same steps as the function form, but the factor handler goes into factor_handle and the data
// handler stays empty; HandleReq passes factor_handle to the client.
int QueryImpl::AddReq(const ReqQueryFactor& req, uint16_t type, const QueryFactorFunction& handle) {
  IntakeGuard guard(this);
  if (!initialised_.load()) return -98;
  const IntakeCodes& codes = kFactorFunctionCodes;
  const char* request = reinterpret_cast<const char*>(&req);
  if (!handle) return -96;
  if (!StartConnect()) return -92;
  FlushQueryReqTime();
  if (!logged_on_.load() && !WaitForLogon()) {
    if (!initialised_.load()) return -98;
    OZM_LOG(wug::log::kError, codes.logon, codes.logon_title,
            "QTCP channel failed to logon successfully");
    OnStatus(nullptr, request, type, -93, "");
    return -93;
  }
  const int checked = checker_params_->CheckAllParam(type, req);
  if (checked != 0) {
    OnStatus(nullptr, request, type, checked, "");
    return checked;
  }
  const int queued = Enqueue(type, request, sizeof(req), {}, handle, nullptr);
  if (queued == -92) {
    OZM_LOG(wug::log::kError, codes.block, "AddReq", "new msg failed");
    OnStatus(nullptr, request, type, -92, "");
  }
  return queued;
}

int QueryImpl::AddCodeReq(const ReqQueryCodeDefualt& req, uint16_t type,
                          const QueryDataFunction& handle) {
  // The template's if constexpr branch passes only the security code to the checker, and
  // FunctionCodes picks the code-table log codes.
  return AddReq<ReqQueryCodeDefualt>(req, type, handle);
}

int QueryImpl::Enqueue(uint16_t type, const void* req, uint32_t length,
                       const QueryDataFunction& handle, const QueryFactorFunction& factor_handle,
                       const void* spi) {
  // One pool block holds the Buf header followed by the length bytes of the request, which
  // request() addresses.
  void* block = MemoryPool::NewMemory(sizeof(Buf) + length);
  if (block == nullptr) return -92;
  // Placement new on pool memory. The Buf must therefore be destroyed explicitly by FreeBuf, never
  // with delete.
  Buf* buf = new (block) Buf();
  buf->data_type = type;
  buf->request_length = length;
  buf->handle = handle;
  buf->factor_handle = factor_handle;
  buf->spi = spi;
  std::memcpy(buf->request(), req, length);
  // A full queue is retried every millisecond until there is room, or until Release clears
  // initialised_; the block is then freed and -98 returned.
  while (queue_->TryPush(&buf) != wug::variant::kQueueOk) {
    if (!initialised_.load()) {
      FreeBuf(buf);
      return -98;
    }
    OZM_LOG_GATED(queue_gate_, wug::log::kWarn, 40424, "Check req queue",
                  "Maybe handle message blocked, queue_size = {1}", kQueueSize);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Counted only after a successful push, then the event wakes the worker if it waits on an empty
  // queue.
  ++pending_;
  queue_event_.signal();
  return 0;
}

// Pairs with the placement new in Enqueue: the destructor runs first, then the block goes back to
// the pool.
void QueryImpl::FreeBuf(Buf* buf) {
  buf->~Buf();
  MemoryPool::DeleteMemory(buf);
}

// The slot is taken before the hand-over. HandleReq gives it back when the hand-over fails;
// otherwise it stays taken while the answer is awaited. pending_ drops only after the hand-over,
// so Check keeps the connection up until then.
void QueryImpl::PopReq() {
  QueryCounter* counter = QueryCounter::GetRef();
  while (initialised_.load()) {
    Buf* buf = nullptr;
    if (queue_->TryPop(&buf) != wug::variant::kQueueOk) {
      // After each wake-up the outer loop tests initialised_ again, which is how the signal from
      // Release ends this thread.
      queue_event_.wait();
      continue;
    }
    // Re-test the count after every wake-up: a signal may belong to a slot
    // another request has taken meanwhile.
    while (initialised_.load() && !counter->GetReady()) limit_event_->wait(100);
    if (!initialised_.load()) {
      // Release is waiting for this thread; the request never went out.
      EndQueued(buf);
      ++ended_by_worker_;
      break;
    }
    counter->AddCount();
    HandleReq(buf);
    FreeBuf(buf);
    --pending_;
  }
  OZM_LOG(wug::log::kInfo, 40405, "Worker thread", "TCP query impl thread PopReq exit");
}

// With no client the result stays -93 and the request ends as a failed hand-over. The client may
// set id even on failure, and it is then used to remove the cache entry.
void QueryImpl::HandleReq(Buf* buf) {
  std::shared_ptr<TcpQueryClient> client;
  {
    std::lock_guard<std::mutex> lock(connect_mutex_);
    client = tcp_client_;
  }
  const uint16_t type = buf->data_type;
  const char* request = buf->request();
  uint64_t id = 0;
  int result = -93;
  if (client) {
    if (data_type::IsUnion(type)) {
      ReqDefault req;
      std::memcpy(&req, request, sizeof(req));
      result = client->QueryUnionReq(&req, type, buf->handle, buf->spi, &id);
    } else if (data_type::IsKline(type)) {
      ReqKline req;
      std::memcpy(&req, request, sizeof(req));
      result = client->QueryKlineReq(&req, type, buf->handle,
                                     static_cast<const IKlineSpi*>(buf->spi), &id);
    } else if (type == data_type::kCodeTable || type == data_type::kStockInfo ||
               type == data_type::kExFactorTable) {
      ReqQueryCodeDefualt req;
      std::memcpy(&req, request, sizeof(req));
      if (type == data_type::kCodeTable) {
        result = client->QueryCodeTableReq(&req, type, buf->handle,
                                           static_cast<const ICodeTableSpi*>(buf->spi), &id);
      } else if (type == data_type::kStockInfo) {
        result = client->QueryStockInfoReq(&req, type, buf->handle,
                                           static_cast<const IStockInfoSpi*>(buf->spi), &id);
      } else {
        result = client->QueryExFactorTableReq(&req, type, buf->handle,
                                               static_cast<const IExFactorSpi*>(buf->spi), &id);
      }
    } else if (type == data_type::kFutureTick) {
      ReqDefault req;
      std::memcpy(&req, request, sizeof(req));
      result = client->QueryFutureTickReq(&req, type, buf->handle, &id);
    } else if (type == data_type::kFactor) {
      ReqQueryFactor req;
      std::memcpy(&req, request, sizeof(req));
      result = client->QueryFactorReq(&req, type, buf->factor_handle,
                                      static_cast<const IFactorSpi*>(buf->spi), &id);
    } else if (type == data_type::kThirdInfo) {
      ReqQueryThirdInfoDefualt req;
      std::memcpy(&req, request, sizeof(req));
      result = client->QueryThirdInfo(&req, data_type::kThirdInfo,
                                      static_cast<const IThirdInfoSpi*>(buf->spi), &id);
    } else {
      OZM_LOG(wug::log::kWarn, 40427, "HandleReq", "data type error");
      // An unknown type returns its slot and ends without any status.
      QueryCounter::GetRef()->SubCount();
      return;
    }
  }
  if (result == 0) return;
  // The hand-over failed: the query ends here, once. It leaves the cache
  // first, so the supervision can never reach its callback again, and its
  // slot is given back.
  if (id != 0) CachaImpl::GetInstance()->DelReqById(id, type);
  QueryCounter::GetRef()->SubCount();
  limit_event_->signal();
  // No callback status is sent for the function forms (spi null), for future ticks, or for result
  // -86. OnStatus still reports the response status in each case.
  const bool with_status = buf->spi != nullptr && type != data_type::kFutureTick && result != -86;
  OnStatus(with_status ? buf->spi : nullptr, request, type, result,
           GetErrMsg(static_cast<int16_t>(result)));
}

// Returns -94 (no permission) when a function_id is not permitted, or when any other key is set
// for a task whose CheckThirdInfo result is non-zero. Otherwise it returns what the cache's
// SetThirdInfoParam returns.
int QueryImpl::SetThirdInfoParam(uint64_t third_task_id, const std::string& key,
                                 const std::string& value) {
  if (key == "function_id") {
    if (checker_params_->CheckThirdinfoPermission(value)) {
      return CachaImpl::GetInstance()->SetThirdInfoParam(third_task_id, key, value);
    }
    OZM_LOG(wug::log::kWarn, 40428, "QueryImpl",
            "The function_id has no permission, task_id is {1}, function_id is {2}.", third_task_id,
            value);
    return -94;
  }
  if (CachaImpl::GetInstance()->CheckThirdInfo(static_cast<int64_t>(third_task_id)) == 0) {
    return CachaImpl::GetInstance()->SetThirdInfoParam(third_task_id, key, value);
  }
  OZM_LOG(wug::log::kWarn, 40429, "QueryImpl",
          "The task_id does not have a corresponding function_id, task_id is {1}, key is {2}.",
          third_task_id, key);
  return -94;
}

// Returns false while no connection exists. The client is copied under the lock so it stays alive
// during the call.
bool QueryImpl::GetIndicator(boost::property_tree::ptree& tree) {
  std::shared_ptr<TcpQueryClient> client;
  {
    std::lock_guard<std::mutex> lock(connect_mutex_);
    client = tcp_client_;
  }
  return client ? client->GetIndicator(tree) : false;
}

// Returns 0 while no connection exists.
int QueryImpl::GetQtcpLoginStatus() {
  std::shared_ptr<TcpQueryClient> client;
  {
    std::lock_guard<std::mutex> lock(connect_mutex_);
    client = tcp_client_;
  }
  return client ? client->GetQtcpLoginStatus() : 0;
}

// On failure, compare_exchange_weak reloads last, so next is recomputed from the latest counter
// value. Each successful caller therefore derives its id from a different previous value.
uint64_t QueryImpl::GetTaskID() {
  const int64_t key = orvane::zyl::ZylTaskIdManager::TimeKey(std::time(nullptr));
  int64_t last = task_counter_.load();
  int64_t next = 0;
  do {
    next = orvane::zyl::ZylTaskIdManager::ReplayIdAfter(last, key);
  } while (!task_counter_.compare_exchange_weak(last, next));
  return static_cast<uint64_t>(next);
}

// Defines the templates here, one per callback interface and request record. This pairing is the
// one OnStatus and HandleReq rely on when they cast the stored pointer back.
template int QueryImpl::AddReq<ISnapshotSpi, ReqDefault>(const ISnapshotSpi*, const ReqDefault&,
                                                         uint16_t);
template int QueryImpl::AddReq<ITickOrderSpi, ReqDefault>(const ITickOrderSpi*, const ReqDefault&,
                                                          uint16_t);
template int QueryImpl::AddReq<ITickExecutionSpi, ReqDefault>(const ITickExecutionSpi*,
                                                              const ReqDefault&, uint16_t);
template int QueryImpl::AddReq<IOrderQueueSpi, ReqDefault>(const IOrderQueueSpi*, const ReqDefault&,
                                                           uint16_t);
template int QueryImpl::AddReq<IKlineSpi, ReqKline>(const IKlineSpi*, const ReqKline&, uint16_t);
template int QueryImpl::AddReq<IFactorSpi, ReqQueryFactor>(const IFactorSpi*, const ReqQueryFactor&,
                                                           uint16_t);
template int QueryImpl::AddReq<IThirdInfoSpi, ReqQueryThirdInfoDefualt>(
    const IThirdInfoSpi*, const ReqQueryThirdInfoDefualt&, uint16_t);
template int QueryImpl::AddCodeReq<ICodeTableSpi>(const ICodeTableSpi*, const ReqQueryCodeDefualt&,
                                                  uint16_t);
template int QueryImpl::AddCodeReq<IStockInfoSpi>(const IStockInfoSpi*, const ReqQueryCodeDefualt&,
                                                  uint16_t);
template int QueryImpl::AddCodeReq<IExFactorSpi>(const IExFactorSpi*, const ReqQueryCodeDefualt&,
                                                 uint16_t);
template int QueryImpl::AddReq<ReqDefault>(const ReqDefault&, uint16_t, const QueryDataFunction&);
template int QueryImpl::AddReq<ReqKline>(const ReqKline&, uint16_t, const QueryDataFunction&);

}  // namespace ozm::modules::query
