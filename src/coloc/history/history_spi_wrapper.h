// The per-task adapter between the replay module and the colocation client:
// replay records become colocation records for the application's
// IHistorySpi.
#pragma once

#include <cstdint>
#include <string>

#include "ozm/wjp/ozm_records.h"
#include "ozm/wjp/ozm_spi.h"
#include "wug/log.h"

namespace ozm::wjp {

// OnReplayData runs on the replay worker the task is pinned to, so the data
// calls of one task never overlap; OnRspTaskStatus on whichever thread the
// module reports from. The wrapper keeps no state but the callback object
// (not owned) and a rate limiter of its own.
class HistorySpiWrapper {
 public:
  static const std::string _module_name;

  explicit HistorySpiWrapper(IHistorySpi* spi) : history_spi_(spi) {}

  // The task's data handler: converts one packet into a colocation-pool
  // block for the application (which frees it with IOZMApi::FreeMemory) and
  // returns the replay array to the replay pool.
  void OnReplayData(void* records, uint32_t count, uint64_t task_id, uint16_t data_type);
  // Passes the status on; the application owns `status`.
  void OnRspTaskStatus(const int64_t& task_id, RspTaskStatus* status);

 private:
  wug::log::IntervalLogger interval_logger_{3};
  IHistorySpi* const history_spi_;
};

}  // namespace ozm::wjp
