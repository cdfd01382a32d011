// The colocation replay engine: the facade's replays handed to the colocation
// client, each with a per-task adapter that turns packets and statuses into
// public records for the application's IHRVHistorySpi.
#pragma once

#include <cstdint>
#include <string>

#include "orvane/zyl/hrv_spi.h"
#include "orvane/zyl/hrv_types.h"
#include "ozm/wjp/ozm_records.h"
#include "ozm/wjp/ozm_spi.h"

namespace orvane::zyl {

// Static functions only, like ColocQueryEngine. Application threads; the
// adapter is registered in ZylSpiManager under the application's task id
// before the colocation client is called, and from then on it is reached
// only through that id (a final status may free it before the call returns).
// Results are public codes (TranslateReplayResult).
class ColocReplayEngine {
 public:
  static const std::string _module_name;

  ColocReplayEngine() = delete;

  // kParamIllegal for a null spi; kFailure for a task id already registered
  // (the running task's adapter is left alone) or no memory.
  static int ReplayKline(const IHRVHistorySpi* spi, const ReqReplayKline& req);
  static int ReplayRequest(const IHRVHistorySpi* spi, const ReqReplay& req);
  static int CancelTask(int64_t task_id);
};

// The per-task adapter. Data slots run on the replay worker of the task;
// OnRspTaskStatus on whichever thread the replay client reports from. It
// keeps only the application's object (not owned) and changes no state; a
// final status removes it from the registry, which frees it, as its last act.
class ColocReplaySpi : public ozm::wjp::IHistorySpi {
 public:
  static const std::string _module_name;

  explicit ColocReplaySpi(IHRVHistorySpi* spi) : spi_(spi) {}

  void OnMDSnapshot(const int64_t& task_id, ozm::wjp::MDQuerySnapshot* data,
                    const uint32_t& count) override;
  void OnMDIndexSnapshot(const int64_t& task_id, ozm::wjp::MDQueryIndexSnapshot* data,
                         const uint32_t& count) override;
  void OnMDHKSnapshot(const int64_t& task_id, ozm::wjp::MDQueryHKTSnapshot* data,
                      const uint32_t& count) override;
  void OnMDOptionSnapshot(const int64_t& task_id, ozm::wjp::MDQueryOptionSnapshot* data,
                          const uint32_t& count) override;
  void OnMDTickExecution(const int64_t& task_id, ozm::wjp::MDTickExecution* data,
                         const uint32_t& count) override;
  void OnMDKline(const int64_t& task_id, ozm::wjp::KLine* data, const uint32_t& count,
                 uint16_t kline_type) override;
  void OnRspTaskStatus(const int64_t& task_id, ozm::wjp::RspTaskStatus* status) override;

 private:
  IHRVHistorySpi* const spi_;
};

}  // namespace orvane::zyl
