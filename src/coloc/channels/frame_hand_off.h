// The hand-off of received frames from a connection's io thread to its
// worker thread, bounded in entries and in bytes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "common/auto_reset_event.h"
#include "wug/variant/queue.h"

namespace ozm::wjp {

// A buffer of whole frames waiting for the worker. The worker reads
// `length` bytes at `data` and gives the buffer back with
// FrameHandOff::Done, which frees it.
struct FrameBuffer {
  void* block = nullptr;
  const char* data = nullptr;
  uint64_t length = 0;
  // A mark queued with PushMark, in order with the frames: no bytes, only
  // the mark's tag.
  bool mark = false;
  uint64_t tag = 0;
};

// Threads: one producer (the io thread of the connection: Push), one
// consumer (the worker: Pop, WaitForFrames, Done); Wake from any thread;
// Init and Release while neither side runs. queued_bytes_ is the one count
// both sides change (atomic); space_mutex_ guards only the producer's sleep,
// so that a Done cannot slip between the producer's last look at the count
// and its wait.
//
// The byte bound keeps memory flat under a flood: once the buffers waiting
// hold `byte_limit` bytes, Push waits, the io thread stops reading, and TCP
// pushes back on the peer. A single buffer larger than the bound still
// passes when nothing else waits, so no frame is ever refused by it.
class FrameHandOff {
 public:
  // Bytes waiting for the worker, per connection.
  static constexpr uint64_t kDefaultByteLimit = uint64_t{64} << 20;

  FrameHandOff() = default;
  ~FrameHandOff() { Release(); }
  FrameHandOff(const FrameHandOff&) = delete;
  FrameHandOff& operator=(const FrameHandOff&) = delete;

  // False when the queue cannot be made.
  bool Init(uint32_t max_entries, uint64_t byte_limit);
  // Frees every buffer still queued and the queue.
  void Release();

  enum class PushResult { kQueued, kStopped, kNoMemory };
  // IO thread: copies `length` bytes into a new buffer and queues it. While
  // the queue is full, in entries or in bytes, it waits for the worker,
  // calling `on_wait` before each wait (a rate-limited warning); once
  // `running` reads false it gives up with kStopped, nothing queued.
  PushResult Push(const char* data, uint64_t length, const std::atomic<bool>& running,
                  const std::function<void()>& on_wait);

  // IO thread: queues a mark behind the frames queued so far (for example
  // "the connection that sent them is gone"), waiting like Push.
  PushResult PushMark(uint64_t tag, const std::atomic<bool>& running);

  // Worker: the oldest buffer, false when none waits.
  bool Pop(FrameBuffer* out);
  // Worker: sleeps until a Push or a Wake.
  void WaitForFrames() { frames_ready_.wait(); }
  // Worker: frees a popped buffer and lets a waiting Push go on.
  void Done(const FrameBuffer& buffer);
  // Ends a WaitForFrames and a waiting Push early (they look at their stop
  // conditions again). Any thread.
  void Wake();

  uint64_t queued_bytes() const { return queued_bytes_.load(std::memory_order_relaxed); }
  // The most bytes that ever waited at once; for tests and diagnostics.
  uint64_t peak_queued_bytes() const { return peak_queued_bytes_.load(std::memory_order_relaxed); }
  uint64_t byte_limit() const { return byte_limit_; }

 private:
  bool HasRoomFor(uint64_t length) const;
  // Queues a filled block of `length` counted bytes; frees it when stopped.
  PushResult Queue(void* block, uint64_t length, const std::atomic<bool>& running,
                   const std::function<void()>& on_wait);

  wug::variant::SPSCQueueImpl* queue_ = nullptr;
  uint64_t byte_limit_ = kDefaultByteLimit;
  std::atomic<uint64_t> queued_bytes_{0};
  std::atomic<uint64_t> peak_queued_bytes_{0};
  AutoResetEvent frames_ready_;

  std::mutex space_mutex_;
  std::condition_variable space_cv_;
  std::atomic<bool> producer_waiting_{false};
};

}  // namespace ozm::wjp
