// The hand-off of received frames from a connection's io thread to its
// worker thread, bounded in entries and in bytes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "common/auto_reset_event.h"
#include "wug/variant/queue.h"

namespace ozm::wjp {

// A buffer of whole frames waiting for the worker: `length` bytes at `data`,
// inside a block the hand-off frees (or keeps for reuse) in Done.
struct FrameBuffer {
  enum Kind : uint32_t {
    kCopy = 0,     // a malloc'd copy of the bytes
    kReceive = 1,  // an io engine's receive buffer (new[], `capacity` bytes)
    kMark = 2,     // no bytes, only `tag`
  };
  void* block = nullptr;
  const char* data = nullptr;
  uint64_t length = 0;
  uint64_t capacity = 0;  // kReceive: size of the block; kMark: the tag
  Kind kind = kCopy;

  bool mark() const { return kind == kMark; }
  uint64_t tag() const { return capacity; }
};

// Threads: one producer (the io thread of the connection: Push, PushReceive,
// PushMark, TakeSpareBuffer), one consumer (the worker: Pop, WaitForFrames,
// Done); Wake from any thread; Init and Release while neither side runs.
// queued_bytes_ is the one count both sides change (atomic); space_mutex_
// guards only the producer's sleep, so that a Done cannot slip between the
// producer's last look at the count and its wait. Receive buffers the worker
// is done with go back to the io thread through a second queue (spares_).
//
// The byte bound keeps memory flat under a flood: once the buffers waiting
// hold `byte_limit` bytes (a receive buffer counts with its whole capacity),
// a push waits, the io thread stops reading, and TCP
// pushes back on the peer. A single buffer larger than the bound still
// passes when nothing else waits, so no frame is ever refused by it.
class FrameHandOff {
 public:
  // Bytes waiting for the worker, per connection.
  static constexpr uint64_t kDefaultByteLimit = uint64_t{64} << 20;
  // Receive buffers kept for reuse, and the largest kept.
  static constexpr uint32_t kSpareBuffers = 8;
  static constexpr uint64_t kLargestSpare = uint64_t{256} << 10;

  FrameHandOff() = default;
  ~FrameHandOff() { Release(); }
  FrameHandOff(const FrameHandOff&) = delete;
  FrameHandOff& operator=(const FrameHandOff&) = delete;

  // False when the queues cannot be made.
  bool Init(uint32_t max_entries, uint64_t byte_limit);
  // Frees every buffer still queued or kept, and the queues.
  void Release();

  enum class PushResult { kQueued, kStopped, kNoMemory };
  // IO thread: copies `length` bytes into a new buffer and queues it. While
  // the queue is full, in entries or in bytes, it waits for the worker,
  // calling `on_wait` before each wait (a rate-limited warning); once
  // `running` reads false it gives up with kStopped, nothing queued.
  PushResult Push(const char* data, uint64_t length, const std::atomic<bool>& running,
                  const std::function<void()>& on_wait);
  // IO thread: queues an io engine's receive buffer `block` (new[],
  // `capacity` bytes) holding `length` bytes of whole frames at `data`,
  // without copying them; waits like Push. The hand-off owns the block from
  // the call on, whatever the result.
  PushResult PushReceive(char* block, uint64_t capacity, const char* data, uint64_t length,
                         const std::atomic<bool>& running, const std::function<void()>& on_wait);
  // IO thread: queues a mark behind the frames queued so far (for example
  // "the connection that sent them is gone"), waiting like Push.
  PushResult PushMark(uint64_t tag, const std::atomic<bool>& running);
  // IO thread: a receive buffer the worker has finished with, for the
  // engine to read into next (new[], `*capacity` bytes); null when none is
  // kept. The caller owns it.
  char* TakeSpareBuffer(uint64_t* capacity);

  // Worker: the oldest buffer, false when none waits.
  bool Pop(FrameBuffer* out);
  // Worker: sleeps until a push or a Wake.
  void WaitForFrames() { frames_ready_.wait(); }
  // Worker: gives a popped buffer back (freed, or kept for reuse) and lets
  // a waiting push go on.
  void Done(const FrameBuffer& buffer);
  // Ends a WaitForFrames and a waiting push early (they look at their stop
  // conditions again). Any thread.
  void Wake();

  uint64_t queued_bytes() const { return queued_bytes_.load(std::memory_order_relaxed); }
  // The most bytes that ever waited at once; for tests and diagnostics.
  uint64_t peak_queued_bytes() const { return peak_queued_bytes_.load(std::memory_order_relaxed); }
  uint64_t byte_limit() const { return byte_limit_; }

 private:
  bool HasRoomFor(uint64_t length) const;
  // Queues `entry`, counting its `length` bytes; frees its block when
  // stopped.
  PushResult Queue(const FrameBuffer& entry, const std::atomic<bool>& running,
                   const std::function<void()>& on_wait);
  static void FreeBlock(const FrameBuffer& buffer);

  wug::variant::SPSCQueueImpl* queue_ = nullptr;   // FrameBuffer entries
  wug::variant::SPSCQueueImpl* spares_ = nullptr;  // FrameBuffer entries of kind kReceive
  uint64_t byte_limit_ = kDefaultByteLimit;
  std::atomic<uint64_t> queued_bytes_{0};
  std::atomic<uint64_t> peak_queued_bytes_{0};
  AutoResetEvent frames_ready_;

  std::mutex space_mutex_;
  std::condition_variable space_cv_;
  std::atomic<bool> producer_waiting_{false};
};

}  // namespace ozm::wjp
