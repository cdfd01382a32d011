// The two request limiters of the internet client: ThreadControl, a blocking
// limit on synchronous requests running at once (one for queries, one for
// code-table lists), and Counter, the process-wide count of outstanding
// asynchronous queries that the query channel consults.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ozm {
namespace tevn {

// Application threads call CheckLimit / SubCnt concurrently; the core calls
// Init and Release. mutex_ guards running_, count_ and limit_; waiters sleep
// on cv_ until a slot is free or the limiter stops.
class ThreadControl {
 public:
  ThreadControl() = default;

  // On a stopped limiter: running with `limit` slots, none taken. On a
  // running one: nothing changes.
  void Init(uint32_t limit);
  // Takes a slot, waiting as long as needed. False when the limiter was
  // stopped (the slot is taken all the same; the caller gives it back).
  bool CheckLimit();
  // Gives a slot back.
  void SubCnt();
  void AddCnt();
  // Stops the limiter: waiters leave with false.
  void Release();

  uint32_t count();
  bool running();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool running_ = false;
  uint32_t count_ = 0;
  uint32_t limit_ = 10;
};

// Process-wide (GetInstance); mutex_ guards both numbers.
class Counter {
 public:
  static Counter& GetInstance();

  bool Init(uint32_t limit);
  // count < limit.
  bool IsAble();
  Counter& operator++();
  Counter& operator++(int);
  // Never below 0.
  Counter& operator--();
  Counter& operator--(int);

  uint32_t count();
  uint32_t limit();

 private:
  Counter() = default;

  std::mutex mutex_;
  uint32_t limit_ = 100;
  uint32_t count_ = 0;
};

}  // namespace tevn
}  // namespace ozm
