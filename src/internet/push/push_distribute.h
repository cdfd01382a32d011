// The one thread on which the push channel's record callbacks run: workers
// hand each converted record over as a Wrap, the distribution thread calls
// the user's ITEVNspi in queue order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "wug/log.h"

namespace ozm {
namespace tevn {

class ITEVNspi;

// One record block handed over. From DistributePush on the distribution owns
// the Wrap and its block: the block goes to the callback (which frees it) or,
// when dropped, back to the pool.
struct Wrap {
  uint32_t type = 0;  // the push message type (14, 17, ..., K-line wire types, 107)
  uint32_t count = 0;
  void* records = nullptr;
};

// Threads: DistributePush from the decoder's workers (several at once); the
// distribution thread delivers; Init and Release from the decoder's start
// and release. mutex_ guards queue_; the capacity is a bound, not a
// reservation: memory grows with the wraps queued.
class PushDistribute {
 public:
  static const std::string _module_name;

  PushDistribute() = default;
  ~PushDistribute();
  PushDistribute(const PushDistribute&) = delete;
  PushDistribute& operator=(const PushDistribute&) = delete;

  // 0, -98 for a null callback object, -100 when the thread cannot start.
  int Init(const ITEVNspi* spi, uint32_t capacity);
  // Waits while the queue is full and the distribution runs; false (the wrap
  // and its block freed) once it is stopped.
  bool DistributePush(Wrap* wrap);
  // Joins the thread and frees every wrap still queued, undelivered.
  int Release();

 private:
  void DistributeThread();
  void Distribute(Wrap* wrap);
  static void Drop(Wrap* wrap);

  std::atomic<bool> running_{false};
  wug::log::IntervalLogger gate_{10};
  const ITEVNspi* spi_ = nullptr;
  uint32_t capacity_ = 0;
  std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<Wrap*> queue_;
  std::thread thread_;
};

// The K-line period of a wire K-line type (2 -> 10000 ... 7 -> 10007); 0
// for any other type.
uint32_t KlinePeriodOfWireType(uint32_t wire_type);

}  // namespace tevn
}  // namespace ozm
