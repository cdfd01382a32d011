/*
 * Serves securities-information queries through one client that is made only when needed. Init
 * starts the idle watcher thread. Each QuerySecuritiesInfo checks its arguments and the 1000 ms
 * spacing, then, under start_mutex_, makes the client if none exists and waits for its connection
 * before sending. The client's status callback carries the generation it was created with, so
 * SetConnectStatus ignores a client that DetachClientLocked has already replaced. The watcher
 * detaches and releases the client once the last query is older than the idle limit, and Release
 * detaches it, wakes the watcher and joins it.
 */
#include "coloc/wjs/wjs_query_impl.h"

#include <cstring>
#include <exception>
#include <utility>

#include "coloc/core/impl.h"
#include "coloc/core/utils.h"
#include "coloc/wjs/wjs_frame.h"
#include "common/log_call.h"
#include "common/time_scale.h"

namespace ozm::wjp {
namespace {

using Clock = std::chrono::steady_clock;

// Steady-clock milliseconds, used here only as the watcher's log values; they have no relation to
// wall-clock time.
int64_t ToMillis(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

}  // namespace

const std::string WjsQueryImpl::_module_name = "WjsQueryImpl";

WjsQueryImpl::WjsQueryImpl(WjsQuerySettings settings) : settings_(std::move(settings)) {}

WjsQueryImpl::~WjsQueryImpl() { Release(); }

bool WjsQueryImpl::Init(const std::vector<AuthService>& services) {
  {
    std::lock_guard<std::mutex> lock(start_mutex_);
    // A second Init returns false before touching services_ or assigning watcher_; assigning to a
    // still-joinable std::thread would call std::terminate.
    if (initialised_) return false;
    services_ = services;
    market_checker_.Init();
    // An earlier Release left this true, and without the reset a re-initialised watcher would
    // leave its loop at once.
    stop_watcher_ = false;
    try {
      // The new thread's first act in Check is to lock start_mutex_, so it blocks until Init
      // leaves this scope.
      watcher_ = std::thread(&WjsQueryImpl::Check, this);
    } catch (const std::exception& e) {
      OZM_LOG(wug::log::kError, 246309, "WjsQueryImpl init",
              "create idle watcher failed, error = {1}", e.what());
      // initialised_ stays false, so a later Init may try again.
      return false;
    }
    initialised_ = true;
  }
  OZM_LOG(wug::log::kInfo, 246300, "WjsQueryImpl init", "WjsQueryImpl init success.");
  return true;
}

void WjsQueryImpl::Release() {
  std::shared_ptr<WjsQueryClient> client;
  std::thread watcher;
  {
    std::lock_guard<std::mutex> lock(start_mutex_);
    // Release without Init, or a second Release, does nothing, which also makes the destructor's
    // call harmless.
    if (!initialised_) return;
    initialised_ = false;
    stop_watcher_ = true;
    // The client is only taken out here and released after the lock is let go, because
    // SetConnectStatus, called from the client's threads, takes start_mutex_.
    if (connect_started_) client = DetachClientLocked();
    // Moved out so the join below happens without start_mutex_, which the watcher needs in order
    // to leave its loop.
    watcher = std::move(watcher_);
  }
  // Wakes the watcher from either of its waits so it sees stop_watcher_ and ends.
  watch_cv_.notify_all();
  if (client) client->Release();
  // The watcher may be releasing an idle client of its own; it needs
  // start_mutex_ on the way out, which is free here.
  if (watcher.joinable()) watcher.join();
}

// Codes without their own text, such as -92 or -100, give "Unknown error".
std::string WjsQueryImpl::GetErrorMsg(int16_t code) {
  switch (code) {
    case kParamError:
      return "Query request param is error";
    case kSendFailed:
      return "Query request send failed";
    case kConnectTimeout:
      return "QTCP channel failed to logon successfully";
    default:
      return "Unknown error";
  }
}

bool WjsQueryImpl::connect_started() const {
  std::lock_guard<std::mutex> lock(start_mutex_);
  return connect_started_;
}

bool WjsQueryImpl::connect_status() const {
  std::lock_guard<std::mutex> lock(start_mutex_);
  return connect_status_;
}

int64_t WjsQueryImpl::NowSteadyMillis() const {
  // A clock from the settings lets tests drive the 1000 ms rule without sleeping.
  return settings_.steady_millis ? settings_.steady_millis() : Utils::GetMilliseconds();
}

int WjsQueryImpl::QuerySecuritiesInfo(const ISecuritiesInfoSpi* spi, const SubCodeTableItem* items,
                                      uint32_t count) {
  // Held for the whole query, including the connect wait, so a second querying thread waits here
  // instead of racing on has_requested_ and last_request_time_.
  std::lock_guard<std::mutex> query_lock(query_mutex_);
  bool initialised = false;
  {
    std::lock_guard<std::mutex> lock(start_mutex_);
    initialised = initialised_;
  }
  if (!initialised) {
    OZM_LOG(wug::log::kWarn, 246306, "QuerySecuritiesInfo", "WjsQueryImpl is not initialised.");
    return kNotInitialised;
  }

  const int64_t now = NowSteadyMillis();
  // Unsigned, so that no pair of clock readings can overflow.
  const uint64_t since_last =
      static_cast<uint64_t>(now) - static_cast<uint64_t>(last_request_time_);
  // Example: previous query at 5000, now 5999 gives since_last 999, so the call is rejected; at
  // 6000 it passes. The first query always passes because has_requested_ is still false.
  if (has_requested_ && since_last < uint64_t{kMinQueryIntervalMillis}) {
    OZM_LOG(wug::log::kWarn, 246301, "QuerySecuritiesInfo",
            "Query securitiesInfo data too frequently, the query interval is at least {1}ms",
            kMinQueryIntervalMillis);
    return kTooFrequent;
  }
  // From here on the call counts for the rule, whatever its outcome.
  has_requested_ = true;
  last_request_time_ = now;

  if (spi == nullptr) {
    OZM_LOG(wug::log::kError, 246302, "WjsQueryImpl", "spi is nullptr");
    return kParamError;
  }
  // A count of 0 with null items is allowed and goes on as an empty request.
  if (count > 0 && items == nullptr) {
    OZM_LOG(wug::log::kError, 246307, "WjsQueryImpl", "items is nullptr, count = {1}", count);
    return kParamError;
  }
  // More entries would overflow the request's 16-bit record length and the
  // pool block the frame is built in.
  if (count > ozm::protocol::wjs::kMaxRequestEntries) {
    OZM_LOG(wug::log::kError, 246308, "WjsQueryImpl",
            "too many securities in one query, count = {1}, limit = {2}", count,
            ozm::protocol::wjs::kMaxRequestEntries);
    return kParamError;
  }
  for (uint32_t i = 0; i < count; ++i) {
    // One entry with an unaccepted market rejects the whole query before any connection is opened.
    if (!market_checker_.CheckMarket(items[i].market)) return kParamError;
  }

  std::shared_ptr<WjsQueryClient> client;
  bool timed_out = false;
  bool released = false;
  {
    std::unique_lock<std::mutex> lock(start_mutex_);
    // Released since the check above: no client may start that nobody
    // would release.
    if (!initialised_) return kNotInitialised;
    if (!StartConnectLocked()) return kClientNotCreated;
    // Refreshing the idle timestamp before waiting keeps the watcher from detaching the client
    // this query is about to use.
    last_query_time_ = Clock::now();
    // The local shared_ptr keeps the client object alive for the send, even if the watcher or
    // Release detaches it after the lock is let go.
    client = client_;
    if (!connect_status_) {
      // Remembering the generation lets the wait end early when this client is detached, instead
      // of running on to the deadline.
      const uint64_t generation = generation_;
      const Clock::time_point deadline =
          Clock::now() + common::Scaled(std::chrono::milliseconds(kConnectWaitMillis),
                                        common::DurationKind::kSetUp);
      // wait_until lets start_mutex_ go while sleeping, so SetConnectStatus and DetachClientLocked
      // can notify connect_cv_; it returns false only if the predicate is still false at the
      // deadline.
      if (!connect_cv_.wait_until(lock, deadline,
                                  [&] { return connect_status_ || generation_ != generation; })) {
        timed_out = true;
      } else if (generation_ != generation) {
        // Released while waiting (stop, or the watcher).
        released = true;
      }
    }
  }
  if (timed_out) {
    // The attempts go on in the background; the next query waits again.
    OZM_LOG(wug::log::kError, 246303, "QueryImpl", GetErrorMsg(kConnectTimeout));
    return kConnectTimeout;
  }
  if (released) return kSendFailed;
  // The interface hands the callback object as const; calling it is what it
  // is for.
  return client->QuerySecuritiesInfo(const_cast<ISecuritiesInfoSpi*>(spi), items, count);
}

bool WjsQueryImpl::StartConnectLocked() {
  // An existing client, connected or still connecting, is reused; only a missing one is made anew.
  if (connect_started_) return true;
  std::shared_ptr<WjsQueryClient> client;
  try {
    client = std::make_shared<WjsQueryClient>();
  } catch (const std::exception&) {
    OZM_LOG(wug::log::kError, 246305, "WjsQueryImpl StartConnect", "create wjs client failed.");
    return false;
  }
  // Example: with generation_ at 4 this client reports as 5; after a detach raises generation_ to
  // 6, its reports are dropped.
  const uint64_t generation = ++generation_;
  WjsClientSettings client_settings;
  client_settings.relay_ip = settings_.relay_ip;
  client_settings.relay_port = settings_.relay_port;
  client_settings.on_event = settings_.on_event;
  client_settings.on_connect_status = [this, generation](bool up) {
    SetConnectStatus(generation, up);
  };
  // The state is set before client->Init, so a status report arriving during Init finds
  // connect_started_ set and a matching generation once it gets the lock.
  connect_started_ = true;
  connect_status_ = false;
  client_ = client;
  // A client that fails to start never connects: queries then end with -93
  // until the watcher lets it go.
  client->Init(client_settings);
  last_query_time_ = Clock::now();
  // Wakes the watcher from its wait for a connect so it starts timing the idle limit.
  watch_cv_.notify_all();
  return true;
}

std::shared_ptr<WjsQueryClient> WjsQueryImpl::DetachClientLocked() {
  connect_started_ = false;
  connect_status_ = false;
  // Late status reports of the outgoing client no longer match.
  ++generation_;
  // Also ends any query waiting in QuerySecuritiesInfo, whose predicate sees the new generation.
  connect_cv_.notify_all();
  return std::move(client_);
}

void WjsQueryImpl::SetConnectStatus(uint64_t generation, bool up) {
  {
    std::lock_guard<std::mutex> lock(start_mutex_);
    // A report from a detached or replaced client changes nothing.
    if (generation != generation_ || !connect_started_) return;
    connect_status_ = up;
  }
  connect_cv_.notify_all();
}

void WjsQueryImpl::Check() {
  // The watcher holds start_mutex_ at all times except while waiting or while releasing an idle
  // client.
  std::unique_lock<std::mutex> lock(start_mutex_);
  while (!stop_watcher_) {
    if (!connect_started_) {
      // Spurious wake-ups are harmless: the loop checks stop_watcher_ and connect_started_ again.
      watch_cv_.wait(lock);
      continue;
    }
    const Clock::time_point now = Clock::now();
    // Example: unscaled, a last query at time t gives a deadline of t + 600 s, and the client is
    // detached on the first wake-up after it.
    const Clock::time_point deadline =
        last_query_time_ +
        common::Scaled(std::chrono::milliseconds(int64_t{kIdleLimitSeconds} * 1000));
    if (now <= deadline) {
      // A query meanwhile moves the deadline; the wait then just starts over.
      watch_cv_.wait_until(lock, deadline);
      continue;
    }
    const int64_t now_ms = ToMillis(now);
    const int64_t last_ms = ToMillis(last_query_time_);
    // The lock is let go around the client's Release so status reports and queries can proceed,
    // and it is taken again before the loop reads stop_watcher_.
    std::shared_ptr<WjsQueryClient> idle = DetachClientLocked();
    lock.unlock();
    OZM_LOG(wug::log::kInfo, 246304, "Check",
            "now time_point is <{1}>, last query time_point is <{2}>", now_ms, last_ms);
    if (idle) idle->Release();
    idle.reset();
    lock.lock();
  }
}

std::shared_ptr<SecuritiesInfoService> NewWjsQueryServiceForCore() {
  // Any exception while reading the configuration or building the settings yields null instead of
  // reaching the core.
  try {
    const Cfg& cfg = Impl::GetRef().GetCfg();
    WjsQuerySettings settings;
    // cfg.ip may fill its array with no terminator, so strnlen bounds the copy by the array's
    // size.
    settings.relay_ip.assign(cfg.ip, strnlen(cfg.ip, sizeof(cfg.ip)));
    settings.relay_port = cfg.port;
    settings.on_event = [](uint32_t level, uint32_t code, const std::string& text) {
      // Looks the core up at each event instead of keeping a reference to it.
      Impl::GetRef().OnEvent(level, code, text);
    };
    return std::make_shared<WjsQueryImpl>(std::move(settings));
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace ozm::wjp
