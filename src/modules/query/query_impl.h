// The engine behind QueryApi: accepts queries from any application thread,
// checks them, copies each into a pool block on a multi-producer queue; one
// worker hands them to the session client within the in-flight limit. The
// session opens at the first query and closes after 600 s without queries.
#pragma once

#include <atomic>
#include <boost/property_tree/ptree_fwd.hpp>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/auto_reset_event.h"
#include "common/sync_event.h"
#include "modules/query/check_param.h"
#include "modules/query/query_client_owner.h"
#include "modules/query/tcp_query_client.h"
#include "ozm/modules/query/query_records.h"
#include "ozm/modules/query/query_spi.h"
#include "wug/log.h"
#include "wug/variant/queue.h"

namespace ozm::modules::query {

// One queued request: a block of the module pool holding this header and a
// copy of the request record behind it.
struct Buf {
  uint16_t data_type = 0;
  uint32_t request_length = 0;
  QueryDataFunction handle;
  QueryFactorFunction factor_handle;
  const void* spi = nullptr;
  char* request() { return reinterpret_cast<char*>(this + 1); }
};

// Threads: application threads (intake, SetThirdInfoParam, Init, Release,
// GetIndicator), the worker (PopReq), the idle checker (Check), and the
// session client's threads (the QueryClientOwner calls). lifecycle_mutex_
// serialises Init and Release; connect_mutex_ guards tcp_client_ and
// connect_started_ (StartConnect, ReleaseConnect, GetIndicator); logon_mutex_
// guards the logon wait. Application callbacks are never called with any of
// them held, except that Release ends the open queries (their decoded
// answers, -99 statuses and ends) on its own thread under lifecycle_mutex_,
// once every other thread of the module has stopped; Init and Release
// called from those callbacks are refused.
class QueryImpl : public QueryClientOwner, public std::enable_shared_from_this<QueryImpl> {
 public:
  static const std::string _module_name;
  static constexpr uint32_t kQueueSize = 81920;
  static constexpr int64_t kLogonWaitMillis = 10000;
  static constexpr int64_t kIdleMillis = 600000;
  // The final status of a query still open at Release.
  static constexpr int32_t kReleased = -99;
  static const char* const kReleasedText;

  static std::shared_ptr<QueryImpl> GetInstance();

  bool Init(const QueryService& service, QuerySpi* spi, const uint32_t& api_points);
  void Release();
  bool IsInit() const { return initialised_.load(); }

  // Intake, one member per form.
  template <typename Spi, typename Req>
  int AddReq(const Spi* spi, const Req& req, uint16_t type);
  template <typename Spi>
  int AddCodeReq(const Spi* spi, const ReqQueryCodeDefualt& req, uint16_t type);
  template <typename Req>
  int AddReq(const Req& req, uint16_t type, const QueryDataFunction& handle);
  int AddReq(const ReqQueryFactor& req, uint16_t type, const QueryFactorFunction& handle);
  int AddCodeReq(const ReqQueryCodeDefualt& req, uint16_t type, const QueryDataFunction& handle);

  int SetThirdInfoParam(uint64_t third_task_id, const std::string& key, const std::string& value);
  bool GetIndicator(boost::property_tree::ptree& tree);
  int GetQtcpLoginStatus();
  uint64_t GetTaskID();
  static std::string GetErrMsg(int16_t code);

  // QueryClientOwner
  void OnSocketStatus(SocketStatus status) override;
  void SetLogonStatus(bool logged_on) override;
  void OnResponseStatus(int64_t task_id) override;
  std::shared_ptr<AutoResetEvent> GetLimitEvent() override { return limit_event_; }
  std::shared_ptr<SyncEvent> GetLogonEvent() override { return logon_event_; }
  QuerySpi* GetStatusSpi() override { return spi_; }

  // Status delivery (refusal at intake: accepted false; failed hand-over:
  // accepted true). The status record goes to the callback object's
  // OnStatus; then the query ends with OnResponseStatus.
  void OnStatus(const void* spi, const char* request, uint16_t type, int code,
                const std::string& msg);

  bool logged_on() const { return logged_on_.load(); }
  // Tests: the idle checker's limit and whether a session client runs.
  bool connect_started();

 private:
  QueryImpl() = default;

  bool StartConnect();
  void ReleaseConnect();
  void FlushQueryReqTime();
  // Waits up to 10 s for the logon; false on time-out or release.
  bool WaitForLogon();
  int Enqueue(uint16_t type, const void* req, uint32_t length, const QueryDataFunction& handle,
              const QueryFactorFunction& factor_handle, const void* spi);
  void PopReq();
  void HandleReq(Buf* buf);
  void Check();
  void FreeBuf(Buf* buf);
  // Release: ends every query still cached or queued with status -99.
  void EndOpenQueries();
  // Ends one request that never reached the session: status -99, freed.
  void EndQueued(Buf* buf);

  // Counts an intake in progress so that Release waits for it.
  class IntakeGuard;

  std::mutex lifecycle_mutex_;
  wug::variant::MPSCQueueImpl* queue_ = nullptr;
  std::thread worker_;
  AutoResetEvent queue_event_;
  std::shared_ptr<AutoResetEvent> limit_event_;
  std::shared_ptr<SyncEvent> logon_event_;
  std::atomic<bool> initialised_{false};
  std::atomic<int> intakes_{0};
  std::atomic<bool> logged_on_{false};
  std::atomic<uint64_t> pending_{0};
  // Queued requests the worker ended on its way out (for Release's count).
  std::atomic<size_t> ended_by_worker_{0};
  std::mutex logon_mutex_;
  std::condition_variable logon_cv_;

  std::mutex connect_mutex_;
  std::condition_variable connect_cv_;
  bool connect_started_ = false;
  std::shared_ptr<TcpQueryClient> tcp_client_;
  std::thread checker_;
  std::atomic<int64_t> last_request_ms_{0};  // steady clock

  std::shared_ptr<CheckParam> checker_params_;
  wug::log::IntervalLogger queue_gate_{30};
  QueryService service_;
  uint32_t api_points_ = 0;
  QuerySpi* spi_ = nullptr;
  std::atomic<int64_t> task_counter_{0};
};

}  // namespace ozm::modules::query
