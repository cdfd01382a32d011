// The securities-information service: checks and rate-limits queries,
// opens the connection at the first query and waits for it, and closes it
// again after 600 s without queries.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "coloc/core/service_components.h"
#include "coloc/core/service_info.h"
#include "coloc/wjs/wjs_check_param.h"
#include "coloc/wjs/wjs_query_client.h"
#include "ozm/wjp/ozm_records.h"
#include "ozm/wjp/ozm_spi.h"

namespace ozm::wjp {

// Where the service connects and reports.
struct WjsQuerySettings {
  std::string relay_ip;
  uint16_t relay_port = 0;
  // The core's event report; may be empty.
  std::function<void(uint32_t level, uint32_t code, const std::string& text)> on_event;
  // Milliseconds of a monotonic clock for the 1000 ms rule between queries;
  // empty: Utils::GetMilliseconds (the steady clock). Tests put a clock of
  // their own here.
  std::function<int64_t()> steady_millis;
};

// Threads:
//  - the core's work thread (or the application's, at stop): Init, Release;
//  - the querying thread: QuerySecuritiesInfo (the core serialises the
//    calls under its subscription-and-query mutex; query_mutex_ does it too,
//    for callers that come without the core);
//  - the client's engine threads: the connection status (SetConnectStatus);
//  - the idle watcher (Check), started by Init and ended by Release; it
//    waits for the idle limit on the steady clock, or for a connect while
//    none is open.
// Locks, in the order they nest: query_mutex_ (rate rule and whole query)
// -> start_mutex_ (initialised_, stop_watcher_, connect_started_,
// connect_status_, generation_, client_, watcher_, last_query_time_; Init
// also fills services_ and market_checker_ under it, before any query). The
// connection's threads are never joined under start_mutex_: a client is
// taken out under it and released after it is let go, and the watcher is
// joined only without it. No query callback object is called under either;
// the one event reported under start_mutex_ (a client that fails to start)
// goes through the core's event delivery, whose mutex is a leaf.
//
// Every client object gets a generation number; a status report of a client
// that is no longer the current one (released, or replaced by a newer
// connect) is ignored.
class WjsQueryImpl : public SecuritiesInfoService {
 public:
  static const std::string _module_name;

  // Result codes of QuerySecuritiesInfo.
  static constexpr int kClientNotCreated = -92;
  static constexpr int kConnectTimeout = -93;
  static constexpr int kSendFailed = -95;
  static constexpr int kParamError = -96;
  static constexpr int kTooFrequent = -100;
  static constexpr int kNotInitialised = -100;

  static constexpr int64_t kMinQueryIntervalMillis = 1000;
  static constexpr int64_t kConnectWaitMillis = 10000;
  static constexpr uint32_t kIdleLimitSeconds = 600;

  explicit WjsQueryImpl(WjsQuerySettings settings);
  // Releases the connection and joins the watcher if Release was not called.
  ~WjsQueryImpl() override;
  WjsQueryImpl(const WjsQueryImpl&) = delete;
  WjsQueryImpl& operator=(const WjsQueryImpl&) = delete;

  // Keeps the list (the core's push services; the connection goes to the
  // relay all the same) and prepares the market check. False when already
  // initialised.
  bool Init(const std::vector<AuthService>& services) override;
  // Closes the connection and ends the watcher; a later Init starts over.
  // Harmless when not initialised.
  void Release() override;

  // 0 sent; -100 less than 1000 ms after the previous query (or not
  // initialised); -96 no callback object, entries missing, more than 1819
  // entries or an illegal market; -92 no client; -93 no connection within
  // 10 s; -95 not sent. The callback object receives the answer on the
  // client's worker thread.
  int QuerySecuritiesInfo(const ISecuritiesInfoSpi* spi, const SubCodeTableItem* items,
                          uint32_t count) override;

  // The text of a result code: -96, -95 and -93 have their own.
  static std::string GetErrorMsg(int16_t code);

  bool connect_started() const;
  bool connect_status() const;

 private:
  // Opens the connection if it is not open; under start_mutex_. False when
  // no client could be made.
  bool StartConnectLocked();
  // Takes the current client out; under start_mutex_. The caller releases
  // it once the lock is let go.
  std::shared_ptr<WjsQueryClient> DetachClientLocked();
  // A client's connection came up or went down.
  void SetConnectStatus(uint64_t generation, bool up);
  // Body of the idle watcher.
  void Check();
  int64_t NowSteadyMillis() const;

  const WjsQuerySettings settings_;
  WjsCheckParam market_checker_;
  std::vector<AuthService> services_;

  std::mutex query_mutex_;
  bool has_requested_ = false;     // guarded by query_mutex_
  int64_t last_request_time_ = 0;  // guarded by query_mutex_; settings_' clock

  mutable std::mutex start_mutex_;
  std::condition_variable connect_cv_;  // connect_status_ or generation_ changed
  std::condition_variable watch_cv_;    // the watcher's wake-up
  bool initialised_ = false;
  bool stop_watcher_ = false;
  bool connect_started_ = false;
  bool connect_status_ = false;
  uint64_t generation_ = 0;
  std::shared_ptr<WjsQueryClient> client_;
  std::thread watcher_;
  std::chrono::steady_clock::time_point last_query_time_;
};

// The service as the colocation core starts it: the relay of the core's
// configuration, events to the core's event report. The core's factory of
// the securities-information component.
std::shared_ptr<SecuritiesInfoService> NewWjsQueryServiceForCore();

}  // namespace ozm::wjp
