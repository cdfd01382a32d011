// The process-wide object behind ReplayApi: it creates the module's parts,
// admits, cancels and releases tasks, delivers their statuses, and runs the
// watchdog that re-sends stalled tasks. The watchdog scans every
// kScanPeriodMs while a task is open and sleeps while none is.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "modules/replay/cache_impl.h"
#include "modules/replay/check_status.h"
#include "modules/replay/replay_protocol_decoder.h"
#include "modules/replay/tcp_replay_client.h"
#include "ozm/modules/replay/replay_service.h"
#include "ozm/modules/replay/replay_types.h"

namespace ozm::modules::replay {

// Threads: Init and Release on the owner's thread (not concurrently with each
// other); submissions and cancels from any threads; statuses are delivered
// on the submitting or cancelling thread, the decoding workers and the
// watchdog "proc_timeout". Calls in progress are counted (calls_), and
// Release waits for them after clearing inited_. A Release reached on one of
// the module's threads, or from inside one of its calls, is refused with -100.
//
// A task ends exactly once: the thread whose DeleteReplayTask removed its
// entry delivers the final status, through the task's gate (TaskGate), so
// nothing of the task reaches the caller after it. Release ends the tasks
// still open with {1, -99, "The program is exit or not init"} on the
// releasing thread, after the module's own threads have stopped and before
// it returns; nothing of them is left for the next Init.
class ReplayProcess {
 public:
  static const std::string _module_name;
  // Durations before the time-scale seam.
  static constexpr int64_t kStallLimitMs = 30000;
  static constexpr int64_t kResendPauseMs = 2000;
  static constexpr int64_t kScanPeriodMs = 100;

  static ReplayProcess& GetInstance();

  int Init(ReplaySpi const* spi, const ReplayService& service);
  int Release();
  int ReplayRequest(const ReqReplay& req);
  int ReplayKline(const ReqReplayKline& req);
  void CancelReplayTask(uint64_t task_id);
  static void FreeMemory(void* block);

  // Used by the decoding workers.
  bool SendCancelReplayTask(uint64_t task_id);
  // Delivers one status to the spi: from a pool block, or, without one, from
  // memory of the call.
  void Report(uint64_t task_id, int16_t status, int32_t error_code, const std::string& text);
  // Ends a task whose entry this thread removed.
  void EndTask(uint64_t task_id, const std::shared_ptr<TaskGate>& gate, int16_t status,
               int32_t error_code, const std::string& text);
  void ClearReplayTask(int16_t status, int32_t error_code, const std::string& text);

  // For tests: free worker slots and whether a task is held.
  uint32_t FreeSlots() const;
  bool HoldsTask(uint64_t task_id) const;
  SocketStatus GetSocketStatus() const;

 private:
  ReplayProcess() = default;

  template <typename Req>
  int Submit(const Req& req, bool kline);
  void CheckTimeout();
  // Stops and drops what Init made; the parts stay until the next Init.
  void StopParts();

  std::atomic<bool> inited_{false};
  std::atomic<int> calls_{0};
  ReplaySpi* spi_ = nullptr;
  std::shared_ptr<CheckStatus> check_status_;
  std::shared_ptr<CacheImpl> cache_impl_;
  std::shared_ptr<ThreadCache> thread_cache_;
  std::shared_ptr<ReplayProtocolDecoder> replay_protocol_decoder_;
  std::shared_ptr<TcpReplayClient> tcp_replay_client_;
  std::thread timeout_thread_;
  std::mutex timeout_mutex_;
  std::condition_variable timeout_cv_;
};

}  // namespace ozm::modules::replay
