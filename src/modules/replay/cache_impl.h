// The replay module's task tables, the worker-slot table, and the stall
// scan the watchdog runs over them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ozm/modules/replay/replay_types.h"

namespace ozm::modules::replay {

// Everything that reaches the caller about one task passes this gate, so that
// nothing follows the task's final status. Threads that deliver (the worker
// with a packet and its status, the watchdog with a time-out) bracket the
// delivery with Begin/End; the thread that ended the task (it removed the
// table entry) calls Finish. A final status that arrives while a delivery is
// under way is left for that delivery's End to pass on. mutex_ guards all.
class TaskGate {
 public:
  struct Final {
    int16_t status;
    int32_t error_code;
    std::string text;
  };

  // False when the task has ended: deliver nothing.
  bool Begin();
  // The final status to deliver now, if Finish came during the delivery.
  std::optional<Final> End();
  // The task has ended with `final`: true when the caller delivers it now,
  // false when a delivery under way passes it on. `final` empty: the task
  // ended silently (Release), nothing is delivered.
  bool Finish(std::optional<Final> final);
  bool ended() const;

 private:
  mutable std::mutex mutex_;
  int deliveries_ = 0;
  bool ended_ = false;
  std::optional<Final> pending_;
};

// Stall found by a scan.
struct TimeOutId {
  uint8_t report;   // 1: this stall is also reported as a time-out
  uint16_t kind;    // 1 K-line task, 2 snapshot or tick-execution task
  uint16_t subNum;  // the packet number reached
  uint64_t task_id;
};

// The two task tables, each under its own mutex; no operation holds both.
// Any thread: the submitting and cancelling threads, the engine thread that
// routes packets, the workers and the watchdog. Requests handed out are
// copies with their own items, valid after the entry has gone.
class CacheImpl {
 public:
  CacheImpl() = default;
  CacheImpl(const CacheImpl&) = delete;
  CacheImpl& operator=(const CacheImpl&) = delete;

  // Enters a new task with a copy of the request and its items; false, with
  // nothing changed, when either table holds the id already.
  bool AddReplayTask(const ReqReplay& req);
  bool AddReplayKlineTask(const ReqReplayKline& req);

  bool FindReplayTask(uint64_t task_id) const;
  // True when neither table holds a task.
  bool Empty() const;
  // Copies; an empty request (no handler) for an id the table does not
  // hold. `items` receives the item bytes the copy's req_items points into.
  ReqReplay GetReplayTask(uint64_t task_id, std::vector<uint8_t>* items) const;
  ReqReplayKline GetReplayKlineTask(uint64_t task_id, std::vector<uint8_t>* items) const;
  // The data handler of the task (empty when no table holds it) and, for a
  // K-line task, its auto-complete flag; no copy of the items.
  ReplayHandler GetHandler(uint64_t task_id, uint8_t* auto_complete) const;
  // The gate of the task; null when no table holds it.
  std::shared_ptr<TaskGate> GetGate(uint64_t task_id) const;

  void UpdateReplayTaskTime(const uint64_t& task_id, const uint16_t& packet_count,
                            const uint16_t& packet_num);
  void UpdateReplayTaskCheckFlag(const uint64_t& task_id, const uint16_t& packet_count,
                                 const uint16_t& packet_num);

  // Removes the task; its gate when this call removed it (the caller then
  // ends the task), null when no table held it.
  std::shared_ptr<TaskGate> DeleteReplayTask(uint64_t task_id);
  // Empties both tables and returns the ids with their gates, snapshot and
  // tick tasks first, then K-line tasks.
  std::vector<std::pair<uint64_t, std::shared_ptr<TaskGate>>> ClearReplayTask();

  // The stall scan: every active task without progress for more than
  // `limit_ms` (steady clock) is listed; every fourth stall of a task is
  // marked for a time-out report.
  void CirculateDeleteTask(int64_t limit_ms, std::vector<TimeOutId>& out);

 private:
  struct Entry {
    bool active = true;
    int64_t last_time = 0;  // steady milliseconds
    uint8_t stall_count = 0;
    uint16_t packet_count = 0;
    uint16_t packet_num = 0;
    std::vector<uint8_t> items;
    std::shared_ptr<TaskGate> gate = std::make_shared<TaskGate>();
  };
  struct UnionEntry : Entry {
    ReqReplay req;
  };
  struct KlineEntry : Entry {
    ReqReplayKline req;
  };

  template <typename Table>
  static void Scan(std::mutex& mutex, Table& table, uint16_t kind, int64_t now, int64_t limit_ms,
                   std::vector<TimeOutId>& out);
  template <typename Fn>
  void WithEntry(uint64_t task_id, Fn fn);

  mutable std::mutex union_mutex_;
  std::unordered_map<uint64_t, UnionEntry> union_table_;
  mutable std::mutex kline_mutex_;
  std::unordered_map<uint64_t, KlineEntry> kline_table_;
};

// Five worker slots; a slot holds the id of the task pinned to it, 0 when
// free. mutex_ guards the slots; any thread.
class ThreadCache {
 public:
  void Init(uint32_t count);
  // The first free slot for the task; false when none is free.
  bool AddThreadTask(uint64_t task_id);
  bool GetThreadNum(uint64_t task_id, uint32_t& slot) const;
  void ResetAllThreadTask();
  // Frees `slot` only while it still holds `task_id`: a late second free
  // never takes a newer task's slot.
  void RestThreadTask(uint32_t slot, uint64_t task_id);
  // Frees the slot holding `task_id`, if any.
  void RestTask(uint64_t task_id);
  uint32_t FreeSlots() const;

 private:
  mutable std::mutex mutex_;
  std::vector<uint64_t> slots_;
};

int64_t SteadyMillis();

}  // namespace ozm::modules::replay
