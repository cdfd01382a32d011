// The core of the colocation client: one object per process behind the
// static interface IOZMApi.
#pragma once

#include <atomic>
#include <boost/property_tree/ptree_fwd.hpp>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "coloc/core/events.h"
#include "coloc/core/monitor_hook.h"
#include "coloc/core/service_components.h"
#include "coloc/core/service_info.h"
#include "common/sync_event.h"
#include "ozm/modules/query/query_records.h"
#include "ozm/modules/replay/replay_service.h"
#include "ozm/ums/obx_client.h"
#include "ozm/wjp/ozm_api.h"
#include "ozm/wjp/ozm_records.h"
#include "ozm/wjp/ozm_spi.h"
#include "wug/log.h"

namespace ozm {
namespace wjp {

// Owns the lifecycle of the colocation mode: Init logs on to UMS and waits
// until the services of the service list have been started on the work
// thread; Release stops everything in a fixed order. It is also the process
// logger while initialised, the event reporter, the task-id source and the
// gate every request passes.
//
// Threads:
//   - Application threads: Init and Release (one thread, never concurrently,
//     never from inside a callback), the requests, GetTaskID.
//   - The work thread (OnRun): service release and start, MonitorInit, the
//     replacement of the UMS client after a restart request.
//   - The UMS client's engine threads: OnGetServiceInfo, OnError, OnLog,
//     OnEvent(code, text).
//   - Channel and engine threads: OnEvent(level, code, text), Log,
//     SetRestartSerivceState, GetUserChannels, GetCfg, GetToken,
//     SignalChannelEvent.
//   - The monitor's thread: the monitor hook's collection and Receive.
//
// Locks, in the order they may nest:
//   request_mutex_ (subscriptions, password, securities information, queries)
//   -> replay_mutex_ (replays, cancellation)
//   -> components_mutex_ (leaf; the monitor's way to the components).
// components_ changes only with all three held, so a request that holds its
// family's mutex uses its component without taking a reference, and the
// release of a detached component never overlaps a request on it. The
// request managers' and subscription table's mutexes come after
// request_mutex_. info_mutex_ (token, service information), authority_mutex_
// (logon summary, factor map) and work_mutex_ (the work thread's wake-up) are
// leaves. ums_mutex_ (the UMS client pointer) is held across the client's
// Start and Stop, which report through OnLog and OnEvent.
//
// The two process-wide delivery mutexes of IOZMSpi::OnLog and OnEvent come
// last: any lock above may be held when a line is logged or an event raised,
// nothing of the core is taken under them, and they are never held together.
// A delivery caused on the same thread by the application's own OnLog or
// OnEvent is not made (a log line goes to the console instead), so it cannot
// wait for itself.
//
// cfg_ is written only by Init before the UMS client and the work thread
// start, and read by everyone after; the state word orders the two.
class Impl : public wug::log::Logger, public ozm::ums::OBXClientSpi {
 public:
  static const std::string _module_name;

  // Lifecycle states.
  static constexpr int32_t kStateNew = 0;
  static constexpr int32_t kStateInitialising = 1;
  static constexpr int32_t kStateJoining = 2;
  static constexpr int32_t kStateJoined = 3;
  static constexpr int32_t kStateReleasing = 4;
  static constexpr int32_t kStateReleased = 5;
  static constexpr int32_t kStateUmsLogon = 7;
  static constexpr int32_t kStateServiceInfo = 8;
  static constexpr int32_t kStateRestart = 9;
  static constexpr int32_t kStateStarting = 10;
  static constexpr int32_t kStateRunning = 11;

  // Result codes of the client itself.
  static constexpr int kNullQuerySpi = -96;
  static constexpr int kNullSpi = -97;
  static constexpr int kNotStarted = -98;
  static constexpr int kAlreadyInitialised = -99;
  static constexpr int kFailed = -100;

  static Impl& GetRef();

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // ---- Lifecycle (application thread) ------------------------------------
  // 0, -97, -99 or -100; blocks up to 30 s, plus 30 s for the replay channel
  // when cfg.channel_mode has kChannelModeRtcp.
  int Init(const IOZMSpi* spi, const Cfg& cfg);
  // Always 0. At its end the core forgets the callback object and stops
  // being the process logger.
  int Release();
  int Join();
  bool UMSClientInit();
  bool ResetUMSClient();

  // ---- For the components ------------------------------------------------
  // The configuration copy of the last Init.
  const Cfg& GetCfg() const { return cfg_; }
  // The token of the last service information (empty before one).
  std::string GetToken() const;
  uint64_t GetUserChannels() const { return user_channels_.load(); }
  int32_t state() const { return state_.load(); }
  // A push channel's logon answer asked for a new UMS logon; only while
  // running.
  void SetRestartSerivceState();
  // The query or replay client has logged on.
  void SignalChannelEvent();
  // Reports an event to IOZMSpi::OnEvent on the calling thread.
  void OnEvent(uint32_t level, uint32_t code, const std::string& text);
  void OnEvent(EventLevel level, EventCode code, const std::string& text) {
    OnEvent(static_cast<uint32_t>(level), static_cast<uint32_t>(code), text);
  }

  // MMDDhhmmss * 10^6 + sequence, strictly increasing in the process.
  int64_t GetTaskID();
  // The next id after `last` for the time key MMDDhhmmss: the key's first id
  // when that is larger, else last + 1.
  static int64_t TaskIdAfter(int64_t last, int64_t key);

  // ---- The process log sink ----------------------------------------------
  void Log(uint32_t level, uint32_t code, const std::string& module, const std::string& function,
           uint32_t line, const std::string& title, const std::string& text) override;

  // ---- UMS client callbacks (engine threads) -----------------------------
  void OnGetServiceInfo(const std::string& token, const std::string& service_info) override;
  void OnError(uint32_t code, const std::string& text) override;
  void OnLog(const std::string& level, const std::string& text) override;
  void OnEvent(uint32_t code, const std::string& text) override;

  // ---- Service start (work thread) ---------------------------------------
  // True when every step ran, false after a parse error or an exception.
  bool StartService(const std::string& service_info);
  void ReleaseService();
  int MonitorInit();
  int MonitorRelease();

  // ---- Requests (any application thread) ---------------------------------
  int Subscribe(const SubscribeItem* items, uint32_t count);
  int UnSubscribe(const SubscribeItem* items, uint32_t count);
  int SubFactor(const SubFactorItem* items, uint32_t count);
  int UnSubFactor(const SubFactorItem* items, uint32_t count);
  int UpdatePassWord(const UpdatePassWordItem& item);
  int QuerySecuritiesInfo(const ISecuritiesInfoSpi* spi, const SubCodeTableItem* items,
                          uint32_t count);

  int QueryKline(const IKlineSpi* spi, ReqKline req);
  int QueryTick(const ISnapshotSpi* spi, ReqQueryDefault req);
  int QueryOrderQueue(const IOrderQueueSpi* spi, ReqQueryDefault req);
  int QueryTickExecution(const ITickExecutionSpi* spi, ReqQueryDefault req);
  int QueryTickOrder(const ITickOrderSpi* spi, ReqQueryDefault req);
  int QueryCodeTable(const ICodeTableSpi* spi);
  int QueryStockInfo(const IStockInfoSpi* spi, const char* code);
  int QueryExFactorTable(const IExFactorSpi* spi, const char* code);
  int QueryFactor(const IFactorSpi* spi, const ReqQueryFactor& req);
  int QueryThirdInfo(const IThirdInfoSpi* spi, int64_t task_id);
  int SetThirdInfoParam(int64_t task_id, std::string key, std::string value);

  // Function-object forms; not exported.
  int QueryKline(const ReqKline& req, QueryEngine::RecordsFn fn);
  int QueryTick(const ReqDefault& req, QueryEngine::RecordsFn fn);
  int QueryOrderQueue(const ReqDefault& req, QueryEngine::RecordsFn fn);
  int QueryTickExecution(const ReqDefault& req, QueryEngine::RecordsFn fn);
  int QueryTickOrder(const ReqDefault& req, QueryEngine::RecordsFn fn);
  int QueryCodeTable(QueryEngine::RecordsFn fn);
  int QueryStockInfo(const char* code, QueryEngine::RecordsFn fn);
  int QueryExFactorTable(const char* code, QueryEngine::RecordsFn fn);
  int QueryFutureTick(const ReqDefault& req, QueryEngine::RecordsFn fn);
  int QueryFactor(const ReqQueryFactor& req, QueryEngine::FactorTextsFn fn);

  int ReplayKline(const IHistorySpi* spi, const ReqReplayKline& req);
  int ReplayRequest(const IHistorySpi* spi, const ReqReplay& req);
  int CancelTask(const int64_t& task_id);

  // ---- Inspection and test seams -----------------------------------------
  // Copies of the running components, taken under the components' guard.
  ServiceComponents GetComponents() const;
  LogonResponse GetLogonResponse() const;
  FactorMap GetFactorMap() const;
  uint16_t started_services() const { return started_services_.load(); }
  bool securities_info_switch() const { return securities_info_switch_.load(); }
  // Replaces the component factories (BuiltInComponentFactories at
  // construction). Call it while no service start runs.
  void SetComponentFactoriesForTesting(const ComponentFactories& factories);
  // Settings the last start filled; the password and token fields are wiped
  // at Release.
  ozm::modules::query::QueryService GetQuerySettingsForTesting() const;
  ozm::modules::replay::ReplayService GetReplaySettingsForTesting() const;

 private:
  Impl();
  ~Impl() override;

  void OnRun();
  // Wakes the work thread at once instead of at its next one-second check.
  void WakeWorkThread();

  // The service start proper (steps after the first log line); fills
  // `fresh` with what it created. False after a parse error (logged).
  bool RunServiceStart(const std::string& service_info, ServiceComponents* fresh);
  bool InitTcpImpl(const std::vector<AuthService>& list, ServiceComponents* fresh);
  bool InitQueryImpl(const ozm::modules::query::QueryService& settings, ServiceComponents* fresh);
  bool InitTcpReplayImpl(const ozm::modules::replay::ReplayService& settings,
                         ServiceComponents* fresh);
  bool InitWjsQueryTcpImpl(const std::vector<AuthService>& list, ServiceComponents* fresh);

  // Swap the running components under the request, replay and components
  // mutexes; nothing else happens under them.
  ServiceComponents DetachComponents();
  void AttachComponents(ServiceComponents fresh);

  // Delivers an indicator report to IOZMSpi::OnIndicator.
  void DeliverIndicator(const std::string& text);
  // Forgets the callback object once no delivery is in flight, and stops
  // being the process logger.
  void ForgetApplication();
  void WipeSecrets();

  mutable std::mutex request_mutex_;
  mutable std::mutex replay_mutex_;
  mutable std::mutex components_mutex_;
  ServiceComponents components_;
  ComponentFactories factories_;

  std::atomic<IOZMSpi*> spi_{nullptr};

  // Work thread only, and Join after the thread has ended; the getters for
  // tests take components_mutex_.
  ozm::modules::replay::ReplayService replay_settings_;
  ozm::modules::query::QueryService query_settings_;
  std::vector<AuthService> push_list_;
  std::vector<AuthService> query_list_;
  std::vector<AuthService> replay_list_;

  std::atomic<uint64_t> user_channels_{0};
  std::atomic<bool> write_log_{true};
  std::atomic<uint16_t> started_services_{0};
  Cfg cfg_;

  std::thread work_thread_;
  std::mutex work_mutex_;
  std::condition_variable work_cv_;
  bool work_wake_ = false;  // guarded by work_mutex_

  mutable std::mutex ums_mutex_;
  std::unique_ptr<ozm::ums::OBXClient> ums_client_;  // guarded by ums_mutex_

  mutable std::mutex info_mutex_;
  std::string service_info_;  // guarded by info_mutex_
  std::string token_;         // guarded by info_mutex_

  std::atomic<int32_t> state_{kStateNew};

  // A restart asked for while the services are starting; taken up as soon

  // as the start has ended (the push channel usually logs on during it).

  std::atomic<bool> restart_pending_{false};
  SyncEvent channel_event_{true};
  SyncEvent start_event_{true};

  mutable std::mutex authority_mutex_;
  FactorMap factor_map_;          // guarded by authority_mutex_
  LogonResponse logon_response_;  // guarded by authority_mutex_

  std::atomic<bool> logon_failed_{false};
  std::atomic<bool> securities_info_switch_{false};

  MonitorHook monitor_hook_;
};

}  // namespace wjp
}  // namespace ozm
