#include "coloc/channels/frame_hand_off.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace ozm::wjp {
namespace {

// A buffer: the uint64 length, then the bytes.
constexpr size_t kLengthSize = sizeof(uint64_t);

// The length a mark carries instead of a byte count.
constexpr uint64_t kMarkLength = ~uint64_t{0};

// A waiting Push looks at its stop condition at least this often.
constexpr std::chrono::milliseconds kStopPoll{10};

}  // namespace

bool FrameHandOff::Init(uint32_t max_entries, uint64_t byte_limit) {
  Release();
  byte_limit_ = byte_limit;
  queued_bytes_.store(0);
  peak_queued_bytes_.store(0);
  queue_ = wug::variant::SPSCQueueImpl::Create("", max_entries, sizeof(void*));
  return queue_ != nullptr;
}

void FrameHandOff::Release() {
  if (queue_ == nullptr) return;
  void* block = nullptr;
  while (queue_->TryPop(&block) == wug::variant::kQueueOk) std::free(block);
  wug::variant::SPSCQueueImpl::Delete(queue_);
  queue_ = nullptr;
  queued_bytes_.store(0);
}

bool FrameHandOff::HasRoomFor(uint64_t length) const {
  const uint64_t queued = queued_bytes_.load(std::memory_order_seq_cst);
  return queued == 0 || queued + length <= byte_limit_;
}

FrameHandOff::PushResult FrameHandOff::PushMark(uint64_t tag, const std::atomic<bool>& running) {
  void* block = std::malloc(kLengthSize + sizeof(tag));
  if (block == nullptr) return PushResult::kNoMemory;
  std::memcpy(block, &kMarkLength, kLengthSize);
  std::memcpy(static_cast<char*>(block) + kLengthSize, &tag, sizeof(tag));
  return Queue(block, 0, running, nullptr);
}

FrameHandOff::PushResult FrameHandOff::Push(const char* data, uint64_t length,
                                            const std::atomic<bool>& running,
                                            const std::function<void()>& on_wait) {
  void* block = std::malloc(kLengthSize + length);
  if (block == nullptr) return PushResult::kNoMemory;
  std::memcpy(block, &length, kLengthSize);
  std::memcpy(static_cast<char*>(block) + kLengthSize, data, length);
  return Queue(block, length, running, on_wait);
}

FrameHandOff::PushResult FrameHandOff::Queue(void* block, uint64_t length,
                                             const std::atomic<bool>& running,
                                             const std::function<void()>& on_wait) {
  for (;;) {
    bool entries_full = false;
    if (HasRoomFor(length)) {
      // Counted before the push, so the worker never subtracts bytes it was
      // not given yet.
      const uint64_t queued = queued_bytes_.fetch_add(length) + length;
      if (queue_->TryPush(&block) == wug::variant::kQueueOk) {
        if (queued > peak_queued_bytes_.load(std::memory_order_relaxed)) {
          peak_queued_bytes_.store(queued, std::memory_order_relaxed);
        }
        frames_ready_.signal();
        return PushResult::kQueued;
      }
      queued_bytes_.fetch_sub(length);
      entries_full = true;
    }
    if (!running.load()) {
      std::free(block);
      return PushResult::kStopped;
    }
    if (on_wait) on_wait();
    std::unique_lock<std::mutex> lock(space_mutex_);
    producer_waiting_.store(true, std::memory_order_seq_cst);
    // Looked at again after announcing the wait: a Done that ran before the
    // announcement is seen here, one that runs after it notifies.
    if (entries_full || !HasRoomFor(length)) space_cv_.wait_for(lock, kStopPoll);
    producer_waiting_.store(false, std::memory_order_relaxed);
  }
}

bool FrameHandOff::Pop(FrameBuffer* out) {
  void* block = nullptr;
  if (queue_ == nullptr || queue_->TryPop(&block) != wug::variant::kQueueOk) return false;
  uint64_t length = 0;
  std::memcpy(&length, block, kLengthSize);
  out->block = block;
  out->data = static_cast<const char*>(block) + kLengthSize;
  out->mark = length == kMarkLength;
  out->length = out->mark ? 0 : length;
  out->tag = 0;
  if (out->mark) std::memcpy(&out->tag, out->data, sizeof(out->tag));
  return true;
}

void FrameHandOff::Done(const FrameBuffer& buffer) {
  std::free(buffer.block);
  queued_bytes_.fetch_sub(buffer.length, std::memory_order_seq_cst);
  if (producer_waiting_.load(std::memory_order_seq_cst)) {
    std::lock_guard<std::mutex> lock(space_mutex_);
    space_cv_.notify_one();
  }
}

void FrameHandOff::Wake() {
  frames_ready_.signal();
  std::lock_guard<std::mutex> lock(space_mutex_);
  space_cv_.notify_one();
}

}  // namespace ozm::wjp
