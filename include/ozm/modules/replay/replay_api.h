// The TCP replay client's entry points: history replay as tasks whose records
// reach each task's data handler and whose statuses reach one ReplaySpi.
#pragma once

#include <cstdint>

#include "ozm/modules/replay/replay_records.h"
#include "ozm/modules/replay/replay_service.h"
#include "ozm/modules/replay/replay_types.h"
#include "zyl_export.h"

namespace ozm::modules::replay {

// Static functions only; any thread. Init first, Release last; requests and
// cancels in between from any threads. Release must not be called from a
// handler or a status callback (it answers -100 there and stops nothing).
class ZYL_API ReplayApi {
 public:
  ReplayApi() = delete;

  // 0 started (also when already started); -98 null spi; -100 start failed.
  static int Init(ReplaySpi const* spi, ReplayService const& service);
  // 0; tasks still running end without a status.
  static int Release();
  // 0 admitted; -93 to -96 refused (a status {task, 1, code} has then been
  // delivered before the call returns); -99 not started.
  static int ReplayRequest(ReqReplay const& req);
  static int ReplayKline(ReqReplayKline const& req);
  // Cancels one task, or every task for id 0.
  static void CancelReplayTask(uint64_t task_id);
  // Returns a record array or status block to the replay pool; null does
  // nothing.
  static void FreeMemory(void* block);
};

}  // namespace ozm::modules::replay
