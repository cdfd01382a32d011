// The replay module's five decoding workers: task frames from the connection
// are queued to the worker the task is pinned to, decoded there into record
// arrays for the task's data handler, and turned into the task's statuses.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/auto_reset_event.h"
#include "modules/replay/cache_impl.h"
#include "modules/replay/replay_frame_sink.h"
#include "modules/replay/replay_row_decoders.h"
#include "wug/log.h"
#include "wug/variant/queue.h"

namespace ozm::modules::replay {

class ReplayProcess;

// Threads: OnTaskFrame on the engine thread that reads the replay
// connection (the only producer of every queue); worker i (DoJob(i)) is the
// only consumer of queue i. Init and Release on the owner's thread, never on
// a worker. The tables lock themselves; inited_ and queued_bytes_ are atomic.
//
// Frames waiting for the workers are bounded in bytes (kMaxQueuedBytes):
// at the bound, or with a full queue, the engine thread waits in 1 ms steps,
// so TCP pushes back on the service.
class ReplayProtocolDecoder : public ReplayFrameSink {
 public:
  static const std::string _module_name;
  static constexpr uint16_t kThreadCount = 5;
  static constexpr uint32_t kQueueSize = 81920;
  static constexpr uint64_t kMaxQueuedBytes = uint64_t{64} << 20;

  ReplayProtocolDecoder(ReplayProcess* process, std::shared_ptr<CacheImpl> cache,
                        std::shared_ptr<ThreadCache> thread_cache);
  ~ReplayProtocolDecoder() override;

  // Starts the five workers; false when running already or something could
  // not be made (what was started is stopped and joined again).
  bool Init();
  // Stops and joins the workers and frees the frames still queued; false
  // when not running.
  bool Release();

  // Engine thread: routes one task frame (a replay-pool block this call
  // owns) to its task's worker.
  void OnTaskFrame(char* frame, uint64_t length) override;

  // Whether the calling thread is one of the workers.
  static bool OnWorkerThread();

 private:
  void DoJob(uint32_t index);
  // Decodes one frame and hands its records to the task's handler; the
  // decoder's result (-89 for a cancel answer).
  int DoReplayHeaderMessage(const char* frame, uint64_t task_id);
  void HandleBlock(uint32_t index, char* frame);
  void Drain();

  ReplayProcess* const process_;
  const std::shared_ptr<CacheImpl> cache_;
  const std::shared_ptr<ThreadCache> thread_cache_;
  std::atomic<bool> inited_{false};
  std::atomic<uint64_t> queued_bytes_{0};
  wug::log::IntervalLogger interval_logger_{3};
  std::vector<wug::variant::SPSCQueueImpl*> queues_;
  std::vector<std::unique_ptr<AutoResetEvent>> events_;
  std::vector<std::thread> threads_;
};

}  // namespace ozm::modules::replay
