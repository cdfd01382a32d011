#include "coloc/channels/frame_hand_off.h"

#include <string.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace ozm::wjp {
namespace {

// A waiting push looks at its stop condition at least this often.
constexpr std::chrono::milliseconds kStopPoll{10};

// What an entry counts against the byte bound: the memory it holds. A
// receive buffer holds its whole capacity, however few bytes it carries.
uint64_t Weight(const FrameBuffer& entry) {
  return entry.kind == FrameBuffer::kReceive ? entry.capacity : entry.length;
}

}  // namespace

bool FrameHandOff::Init(uint32_t max_entries, uint64_t byte_limit) {
  Release();
  byte_limit_ = byte_limit;
  queued_bytes_.store(0);
  peak_queued_bytes_.store(0);
  queue_ = wug::variant::SPSCQueueImpl::Create("", max_entries, sizeof(FrameBuffer));
  spares_ = wug::variant::SPSCQueueImpl::Create("", kSpareBuffers, sizeof(FrameBuffer));
  return queue_ != nullptr && spares_ != nullptr;
}

void FrameHandOff::Release() {
  FrameBuffer entry;
  if (queue_ != nullptr) {
    while (queue_->TryPop(&entry) == wug::variant::kQueueOk) FreeBlock(entry);
    wug::variant::SPSCQueueImpl::Delete(queue_);
    queue_ = nullptr;
  }
  if (spares_ != nullptr) {
    while (spares_->TryPop(&entry) == wug::variant::kQueueOk) FreeBlock(entry);
    wug::variant::SPSCQueueImpl::Delete(spares_);
    spares_ = nullptr;
  }
  queued_bytes_.store(0);
}

void FrameHandOff::FreeBlock(const FrameBuffer& buffer) {
  if (buffer.kind == FrameBuffer::kReceive) {
    // As the engine does with its receive buffers before they go back to
    // the heap.
    explicit_bzero(buffer.block, buffer.capacity);
    delete[] static_cast<char*>(buffer.block);
  } else {
    std::free(buffer.block);
  }
}

bool FrameHandOff::HasRoomFor(uint64_t length) const {
  const uint64_t queued = queued_bytes_.load(std::memory_order_seq_cst);
  return queued == 0 || queued + length <= byte_limit_;
}

FrameHandOff::PushResult FrameHandOff::PushMark(uint64_t tag, const std::atomic<bool>& running) {
  FrameBuffer entry;
  entry.kind = FrameBuffer::kMark;
  entry.capacity = tag;
  return Queue(entry, running, nullptr);
}

FrameHandOff::PushResult FrameHandOff::Push(const char* data, uint64_t length,
                                            const std::atomic<bool>& running,
                                            const std::function<void()>& on_wait) {
  void* block = std::malloc(length > 0 ? length : 1);
  if (block == nullptr) return PushResult::kNoMemory;
  std::memcpy(block, data, length);
  FrameBuffer entry;
  entry.kind = FrameBuffer::kCopy;
  entry.block = block;
  entry.data = static_cast<const char*>(block);
  entry.length = length;
  return Queue(entry, running, on_wait);
}

FrameHandOff::PushResult FrameHandOff::PushReceive(char* block, uint64_t capacity, const char* data,
                                                   uint64_t length,
                                                   const std::atomic<bool>& running,
                                                   const std::function<void()>& on_wait) {
  FrameBuffer entry;
  entry.kind = FrameBuffer::kReceive;
  entry.block = block;
  entry.data = data;
  entry.length = length;
  entry.capacity = capacity;
  return Queue(entry, running, on_wait);
}

char* FrameHandOff::TakeSpareBuffer(uint64_t* capacity) {
  FrameBuffer entry;
  if (spares_ == nullptr || spares_->TryPop(&entry) != wug::variant::kQueueOk) return nullptr;
  *capacity = entry.capacity;
  return static_cast<char*>(entry.block);
}

FrameHandOff::PushResult FrameHandOff::Queue(const FrameBuffer& entry,
                                             const std::atomic<bool>& running,
                                             const std::function<void()>& on_wait) {
  const uint64_t length = Weight(entry);
  for (;;) {
    bool entries_full = false;
    if (HasRoomFor(length)) {
      // Counted before the push, so the worker never subtracts bytes it was
      // not given yet.
      const uint64_t queued = queued_bytes_.fetch_add(length) + length;
      if (queue_->TryPush(&entry) == wug::variant::kQueueOk) {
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
      FreeBlock(entry);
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
  return queue_ != nullptr && queue_->TryPop(out) == wug::variant::kQueueOk;
}

void FrameHandOff::Done(const FrameBuffer& buffer) {
  // A receive buffer of ordinary size goes back to the io thread for its
  // next read; the rest is freed.
  if (buffer.kind != FrameBuffer::kReceive || buffer.capacity > kLargestSpare ||
      spares_->TryPush(&buffer) != wug::variant::kQueueOk) {
    FreeBlock(buffer);
  }
  queued_bytes_.fetch_sub(Weight(buffer), std::memory_order_seq_cst);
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
