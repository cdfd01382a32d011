// The internet client core behind ITEVNapi: starts and stops every part of
// the client, is the process logger while the client runs, hands out task
// ids and carries the request operations.
//
// It holds the core's start and release, its logger, the settings and log
// file, the checks, the limiters, the record pool, the push link (logon,
// subscriptions, password change, pushed data, code-table list) and the
// admission of every query, which hands admitted queries to the query
// channel (QueryImpl), started at the first query and stopped when idle or at
// Release.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/time_keyed_id.h"
#include "internet/core/hide_cfg.h"
#include "ozm/tevn/tevn_api.h"
#include "ozm/tevn/tevn_records.h"
#include "wug/log.h"

namespace ozm {
namespace tevn {

class CheckParam;
class CheckPermission;
class HandleFile;
class IndicatorCollect;
class PushImpl;
class QueryImpl;
class Session;
class ThreadControl;

// Process-wide singleton (GetInstance), alive until process exit.
//
// Threads: Init and Release run on the application's thread, serialised by
// lifecycle_mutex_ (never from inside a callback of this client). Log runs on
// every logging thread; log_mutex_ makes the file line and OnLog one step per
// line and guards spi_'s use. The request operations run on application
// threads. Lock order: lifecycle_mutex_, then log_mutex_ (Release takes both;
// nothing else nests them).
class Impl : public wug::log::Logger {
 public:
  static const std::string _module_name;

  static Impl* GetInstance();

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // 0, or the negative code of the step that failed. A repeated Init returns
  // the code of the Init that started the client, until Release.
  int Init(const ITEVNspi* spi, const Cfg& cfg);
  // Stops everything Init started, stops being the process logger and
  // forgets the callback object: nothing reaches it once Release returns.
  // 0; Failure, with a log line and nothing stopped, when called on one of
  // the client's own threads (from inside a push or query callback).
  int Release();

  // The process logger: title + " | " + text to the log file (when the
  // settings ask for it) and to the callback object's OnLog. A line logged
  // on a thread that is inside OnLog goes to the file only.
  void Log(uint32_t level, uint32_t code, const std::string& module, const std::string& function,
           uint32_t line, const std::string& title, const std::string& text) override;

  // MMDDhhmmss x 10^6 + sequence, strictly increasing in the process.
  int64_t GetTaskID();

  int Subscribe(const SubscribeItem* items, uint32_t count);
  int UnSubscribe(const SubscribeItem* items, uint32_t count);
  int SubFactor(const SubFactorItem* items, uint32_t count);
  int UnSubFactor(const SubFactorItem* items, uint32_t count);
  int UpdatePassWord(const UpdatePassWordReq& req);
  int GetCodeTableList(CodeTableRecordList& list, const SubCodeTableItem* items, uint32_t count);
  int GetCodeTableList(const ICodeTableSpi* spi, const SubCodeTableItem* items, uint32_t count);
  int QueryKline(const ReqKline& req, QueryData& data);
  int QuerySnapshot(const ReqSnapshot& req, QueryData& data);
  int QueryFactor(const ReqFactor& req, std::vector<std::string>& data);
  int QueryKline(const IKlineSpi* spi, const ReqKline& req);
  int QuerySnapshot(const ISnapshotSpi* spi, const ReqSnapshot& req);
  int QueryFactor(const IFactorSpi* spi, const ReqFactor& req);
  int QueryExFactorTable(const IExFactorSpi* spi, const char* security_code);
  int QueryThirdInfo(const IThirdInfoSpi* spi, int64_t task_id);
  int SetThirdInfoParam(int64_t task_id, const std::string& key, const std::string& value);

  // For tests: the settings read by the last Init.
  HideCfg hide_cfg();
  // For tests: makes the query channel of the next Init (null: the real one).
  void SetQueryChannelFactoryForTesting(std::function<std::shared_ptr<QueryImpl>()> factory);

 private:
  Impl();
  ~Impl() override;

  int Fail(int code);
  // The style of code-table requests (1 synchronous, 2 asynchronous) is
  // fixed by the first one until the next Init; false (logged) on a mix.
  bool CodelistMode(uint32_t mode, uint32_t code);
  // What a code-table request works with, taken once under no lock.
  struct CodelistParts {
    std::shared_ptr<ThreadControl> limiter;
    std::shared_ptr<PushImpl> push;
  };
  // Checks that the client is initialised (a missing part logs its code of
  // `codes`: initialised flag, checks, limiter, push link) and builds the
  // "Security" text of the items; 0, UnInited or ParameterError.
  int PrepareCodelist(const uint32_t (&codes)[4], const SubCodeTableItem* items, uint32_t count,
                      CodelistParts* parts, std::string* security);
  // Query admission steps: the style (1 synchronous, 2 asynchronous) fixed
  // by the first query; the start of the channel; the wait and slot of a
  // synchronous query.
  bool QueryMode(uint32_t mode, uint32_t code);
  int StartQueryChannel(const std::shared_ptr<QueryImpl>& channel);
  int QueryBlock(const std::shared_ptr<QueryImpl>& channel,
                 const std::shared_ptr<ThreadControl>& limiter);
  // Logs "Program is not inited" with the first code whose member is missing;
  // false then.
  bool MembersPresent(const char* operation, const uint32_t* codes,
                      std::initializer_list<bool> present);
  // The common procedure of the four subscription operations.
  template <typename Item, typename Send>
  int SubscribeItems(const Item* items, uint32_t count, const char* operation,
                     const uint32_t (&codes)[6], Send&& send);

  std::mutex lifecycle_mutex_;
  std::atomic<bool> inited_{false};
  int init_result_ = 0;

  std::mutex log_mutex_;
  ITEVNspi* spi_ = nullptr;  // under log_mutex_
  std::atomic<bool> write_log_{false};

  std::mutex query_mutex_;
  std::mutex codelist_mutex_;
  uint32_t query_mode_ = 0;     // under query_mutex_
  uint32_t codelist_mode_ = 0;  // under codelist_mutex_

  HideCfg hide_cfg_;  // written by Init only, under lifecycle_mutex_
  std::shared_ptr<Session> push_session_;
  std::shared_ptr<IndicatorCollect> indicator_collect_;
  std::shared_ptr<CheckParam> check_param_;
  std::shared_ptr<CheckPermission> check_permission_;
  std::shared_ptr<HandleFile> handle_file_;
  std::shared_ptr<ThreadControl> codelist_thread_control_;
  std::shared_ptr<ThreadControl> query_thread_control_;
  std::shared_ptr<PushImpl> push_impl_;
  std::shared_ptr<QueryImpl> query_impl_;
  std::function<std::shared_ptr<QueryImpl>()> query_factory_;  // under lifecycle_mutex_

  common::TimeKeyedIdSequence task_ids_;
};

}  // namespace tevn
}  // namespace ozm
