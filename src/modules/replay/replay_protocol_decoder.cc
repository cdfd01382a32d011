/*
 * Moves task frames from the engine thread to five worker threads, and from there to the task's
 * handler and statuses. OnTaskFrame drops frames of tasks not held, refreshes the task's record,
 * picks the worker the task is pinned to, and pushes the frame, waiting while queued bytes are
 * over the bound. Each worker waits on its event, pops frames, and decodes each under the task's
 * gate. It reports progress, or, on the last packet, a failure or a cancel answer, handles the
 * task's end. The step that drops a frame frees its block; otherwise the worker frees it after
 * handling.
 */
#include "modules/replay/replay_protocol_decoder.h"

#include <chrono>
#include <exception>
#include <utility>

#include "common/little_endian.h"
#include "common/log_call.h"
#include "modules/common/request_header.h"
#include "modules/replay/memory_pool.h"
#include "modules/replay/replay_process.h"
#include "modules/replay/tcp_replay_client.h"
#include "modules/replay/utils.h"
#include "ozm/modules/replay/replay_records.h"

namespace ozm::modules::replay {
namespace {

constexpr auto kQueueFullPause = std::chrono::milliseconds(1);

// Set on each worker, so that Release can refuse to run on one.
thread_local bool t_worker = false;

// Read field by field with little-endian loads at fixed offsets, so this struct's own layout and
// padding play no part.
struct Header {
  uint16_t msg_type;
  uint64_t task_id;
  uint32_t body_len;
  uint16_t packet_count;
  uint16_t packet_num;
};

Header ReadHeader(const char* frame) {
  return Header{protocol::LoadLe16(frame + kRspTypeOffset),
                protocol::LoadLe64(frame + kRspTaskIdOffset),
                protocol::LoadLe32(frame + kRspBodyLengthOffset),
                protocol::LoadLe16(frame + kRspPacketCountOffset),
                protocol::LoadLe16(frame + kRspPacketNumOffset)};
}

}  // namespace

const std::string ReplayProtocolDecoder::_module_name = "ReplayProtocolDecoder";

ReplayProtocolDecoder::ReplayProtocolDecoder(ReplayProcess* process,
                                             std::shared_ptr<CacheImpl> cache,
                                             std::shared_ptr<ThreadCache> thread_cache)
    : process_(process), cache_(std::move(cache)), thread_cache_(std::move(thread_cache)) {}

ReplayProtocolDecoder::~ReplayProtocolDecoder() { Release(); }

bool ReplayProtocolDecoder::OnWorkerThread() { return t_worker; }

bool ReplayProtocolDecoder::Init() {
  // Init on a running decoder is refused. On a later failure, Release undoes what was made so far.
  if (inited_.load()) return false;
  // Set before the threads start, because DoJob loops only while it is true.
  inited_.store(true);
  for (uint32_t i = 0; i < kThreadCount; ++i) {
    wug::variant::SPSCQueueImpl* queue = wug::variant::SPSCQueueImpl::Create(
        "Decode_queue_" + std::to_string(i), kQueueSize, sizeof(void*));
    if (queue == nullptr) {
      OZM_LOG(wug::log::kError, 20701, "ReplayProtocolDecoder init",
              "Queue is null, ReplayProtocolDecoder init failed");
      Release();
      return false;
    }
    queues_.push_back(queue);
    events_.push_back(std::make_unique<AutoResetEvent>());
  }
  for (uint32_t i = 0; i < kThreadCount; ++i) {
    try {
      threads_.emplace_back(&ReplayProtocolDecoder::DoJob, this, i);
    } catch (const std::exception&) {
      OZM_LOG(wug::log::kError, 20703, "ReplayProtocolDecoder init",
              "Thread is null, ReplayProtocolDecoder init failed");
      Release();
      return false;
    }
    Utils::SetThreadName("Decode_Dojob" + std::to_string(i), threads_.back());
  }
  thread_cache_->Init(kThreadCount);
  return true;
}

bool ReplayProtocolDecoder::Release() {
  if (!inited_.exchange(false)) return false;
  // Each worker is signaled after the flag drops, so a worker sleeping in wait wakes, sees inited_
  // false, and exits.
  for (auto& event : events_) event->signal();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
  // Queues are drained only after the workers are joined, because each queue has a single
  // consumer.
  Drain();
  for (wug::variant::SPSCQueueImpl* queue : queues_) wug::variant::SPSCQueueImpl::Delete(queue);
  queues_.clear();
  events_.clear();
  // Drained frames were never subtracted, so the count is reset here.
  queued_bytes_.store(0);
  return true;
}

void ReplayProtocolDecoder::Drain() {
  for (wug::variant::SPSCQueueImpl* queue : queues_) {
    void* block = nullptr;
    while (queue->TryPop(&block) == wug::variant::kQueueOk) MemoryPool::DeleteMemory(block);
  }
}

void ReplayProtocolDecoder::OnTaskFrame(char* frame, uint64_t length) {
  if (!inited_.load()) {
    MemoryPool::DeleteMemory(frame);
    return;
  }
  const Header header = ReadHeader(frame);
  if (!cache_->FindReplayTask(header.task_id)) {
    MemoryPool::DeleteMemory(frame);
    return;
  }
  if (header.msg_type != kMsgCancel) {
    // The last packet, whose number equals the count, marks the task for checking; any other
    // packet refreshes the task's time. Cancel answers update neither.
    if (header.packet_num == header.packet_count) {
      cache_->UpdateReplayTaskCheckFlag(header.task_id, header.packet_count, header.packet_num);
    } else {
      cache_->UpdateReplayTaskTime(header.task_id, header.packet_count, header.packet_num);
    }
  }
  uint32_t slot = 0;
  if (!thread_cache_->GetThreadNum(header.task_id, slot) || slot >= queues_.size()) {
    MemoryPool::DeleteMemory(frame);
    return;
  }
  // Holds the connection back while the workers are behind.
  while (queued_bytes_.load() + length > kMaxQueuedBytes && queued_bytes_.load() > 0) {
    if (!inited_.load()) {
      MemoryPool::DeleteMemory(frame);
      return;
    }
    std::this_thread::sleep_for(kQueueFullPause);
  }
  // Counted before the push, so a worker that pops the frame at once subtracts from a total that
  // already holds it.
  queued_bytes_ += length;
  void* element = frame;
  while (queues_[slot]->TryPush(&element) != wug::variant::kQueueOk) {
    if (!inited_.load()) {
      queued_bytes_ -= length;
      MemoryPool::DeleteMemory(frame);
      return;
    }
    OZM_LOG_GATED(interval_logger_, wug::log::kWarn, 20704, "Check queue",
                  "ReplayProtocolDecoder queue [{1}] is blocked, queue_size = {2}", slot,
                  kQueueSize);
    std::this_thread::sleep_for(kQueueFullPause);
  }
  // Each frame signals its worker, which then empties its whole queue per wake.
  events_[slot]->signal();
}

void ReplayProtocolDecoder::DoJob(uint32_t index) {
  t_worker = true;
  OZM_LOG(wug::log::kInfo, 20705, "ReplayProtocolDecoder thread",
          "thread start, queue_size = {1}, thread_num = {2}", kQueueSize, index);
  while (inited_.load()) {
    events_[index]->wait();
    void* block = nullptr;
    // Popping stops once Release drops the flag; the frames left are freed by Drain after the
    // join.
    while (inited_.load() && queues_[index]->TryPop(&block) == wug::variant::kQueueOk) {
      if (block == nullptr) continue;
      char* frame = static_cast<char*>(block);
      // Subtracts header size plus body length, which is the frame's whole length as OnTaskFrame
      // counted it.
      queued_bytes_ -= kRspHeaderSize + protocol::LoadLe32(frame + kRspBodyLengthOffset);
      HandleBlock(index, frame);
      MemoryPool::DeleteMemory(frame);
    }
  }
  OZM_LOG(wug::log::kInfo, 20707, "ReplayProtocolDecoder thread", "Thread [{1}] exit", index);
}

void ReplayProtocolDecoder::HandleBlock(uint32_t index, char* frame) {
  const Header header = ReadHeader(frame);
  const std::shared_ptr<TaskGate> gate = cache_->GetGate(header.task_id);
  // Cancelled or ended meanwhile: its frames go.
  if (!gate || !gate->Begin()) return;
  const int result = DoReplayHeaderMessage(frame, header.task_id);
  // A cancel answer ends nothing here; the task stays in its table.
  if (result == kReplayCancelAck) {
    OZM_LOG(wug::log::kInfo, 20706, "ReplayProtocolDecoder thread",
            "Task id is {1}, Cancel task success.", header.task_id);
  } else if (result == kReplaySuccess && header.packet_num != header.packet_count) {
    process_->Report(header.task_id, kTaskInProgress, 0, "Replay task is proceed");
  } else {
    const bool succeeded = result == kReplaySuccess;
    // A failed task is also canceled with the service.
    if (!succeeded) process_->SendCancelReplayTask(header.task_id);
    thread_cache_->RestThreadTask(index, header.task_id);
    // Only the thread that removes the entry ends the task; here the final
    // status waits in the gate until this delivery ends.
    const std::shared_ptr<TaskGate> removed = cache_->DeleteReplayTask(header.task_id);
    if (removed) {
      removed->Finish(
          TaskGate::Final{succeeded ? kTaskSucceeded : kTaskFailed, result,
                          succeeded ? "Replay task is successed" : "Replay task is failed"});
    }
  }
  // End closes this delivery and returns any final status stored meanwhile, whether by the Finish
  // above or by a cancel on another thread; that status is reported now.
  if (const auto final = gate->End()) {
    process_->Report(header.task_id, final->status, final->error_code, final->text);
  }
}

int ReplayProtocolDecoder::DoReplayHeaderMessage(const char* frame, uint64_t task_id) {
  if (!inited_.load()) return kReplayFailure;
  const Header header = ReadHeader(frame);
  // Cancel answers carry no body to decode.
  if (header.msg_type == kMsgCancel) return kReplayCancelAck;
  if (header.msg_type != kReplayStockSnapshot && header.msg_type != kReplayTickExecution &&
      !IsReplayKlineType(header.msg_type)) {
    return kReplayFailure;
  }
  uint8_t auto_complete = 0;
  // auto_complete comes with the handler from the task table and goes to the row decoder.
  const ReplayHandler handler = cache_->GetHandler(task_id, &auto_complete);
  const DecodedPacket packet = ReplayRowDecoders::DoHandleReplayBody(
      frame + kRspHeaderSize, header.body_len, header.msg_type, auto_complete);
  if (packet.result != kReplaySuccess) return packet.result;
  if (handler) {
    // The handler owns the array from here on.
    handler(packet.records, packet.count, task_id, packet.data_type);
  } else {
    // With no handler, the decoded array goes back to the pool.
    MemoryPool::DeleteMemory(packet.records);
  }
  return kReplaySuccess;
}

}  // namespace ozm::modules::replay
