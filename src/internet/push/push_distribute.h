// The one thread on which the push channel's record callbacks run: workers
// hand converted records over as Wraps, a batch at a time, and the
// distribution thread calls the user's ITEVNspi in queue order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wug/log.h"

namespace ozm {
namespace tevn {

class ITEVNspi;

// One record block handed over. From DistributePush on the distribution owns
// the block: it goes to the callback (which frees it) or, when dropped, back
// to the pool.
struct Wrap {
  uint32_t type = 0;  // the push message type (14, 17, ..., K-line wire types, 107)
  uint32_t count = 0;
  void* records = nullptr;
  uint64_t bytes = 0;  // set as it is queued: its weight against the byte bound
};

// Threads: DistributePush from the decoder's workers (several at once); the
// distribution thread delivers; Init and Release from the decoder's start
// and release. mutex_ guards queue_, queued_bytes_ and waiting_producers_.
// The capacity is a bound, not a reservation: memory grows with the wraps
// queued, up to kMaxQueuedBytes of records (a wrap larger than that still
// passes when the queue is empty). At either bound producers wait; nothing
// is dropped while the distribution runs. A wrap stays in queue_
// until it has been delivered (the distribution thread copies a run of them
// from the front and erases the run afterwards), so the bound also counts
// the run in delivery, and a wrap the thread has not delivered when the
// distribution stops is still in queue_ for Release to free.
//
// Hand-offs are per batch: a producer takes the lock once for all the
// records of its batch and wakes the thread only when the queue was empty;
// the thread takes up to kRun wraps per lock.
class PushDistribute {
 public:
  static const std::string _module_name;

  PushDistribute() = default;
  ~PushDistribute();
  PushDistribute(const PushDistribute&) = delete;
  PushDistribute& operator=(const PushDistribute&) = delete;

  // 0, -98 for a null callback object, -100 when the thread cannot start.
  int Init(const ITEVNspi* spi, uint32_t capacity);
  // The most wraps the thread takes per lock (and a worker collects before
  // it hands them over).
  static constexpr size_t kRun = 256;
  // Bytes of records waiting for the callbacks.
  static constexpr uint64_t kMaxQueuedBytes = uint64_t{8} << 20;
  // The record bytes a wrap holds (what it counts against the bound).
  static uint64_t WrapBytes(const Wrap& wrap);

  // Queues every wrap of `wraps` in order and clears it. Waits while the
  // queue is full and the distribution runs (a batch larger than the room
  // left goes in as room is made); false, with the wraps not yet queued
  // dropped (their blocks freed), once it is stopped.
  bool DistributePush(std::vector<Wrap>* wraps);
  // Joins the thread and frees every wrap still queued, undelivered.
  int Release();

 private:
  void DistributeThread();
  // Room for `bytes` more; mutex_ held.
  bool HasRoomFor(uint64_t bytes) const;
  void Distribute(const Wrap& wrap);
  static void Drop(const Wrap& wrap);

  std::atomic<bool> running_{false};
  wug::log::IntervalLogger gate_{10};
  const ITEVNspi* spi_ = nullptr;
  uint32_t capacity_ = 0;
  std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<Wrap> queue_;
  uint64_t queued_bytes_ = 0;
  uint32_t waiting_producers_ = 0;
  std::thread thread_;
};

// The K-line period of a wire K-line type (2 -> 10000 ... 7 -> 10007); 0
// for any other type.
uint32_t KlinePeriodOfWireType(uint32_t wire_type);

}  // namespace tevn
}  // namespace ozm
