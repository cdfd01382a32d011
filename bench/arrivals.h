// A count that one side raises and the other waits on without spinning: the
// benchmark thread sleeps until the records it sent have all arrived, so it
// takes no core from the threads being measured.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace bench {

class Arrivals {
 public:
  // Any thread: `n` more have arrived.
  void Add(uint64_t n) {
    const uint64_t now = count_.fetch_add(n, std::memory_order_seq_cst) + n;
    if (now >= target_.load(std::memory_order_seq_cst)) {
      std::lock_guard<std::mutex> lock(mutex_);
      cv_.notify_all();
    }
  }
  uint64_t count() const { return count_.load(std::memory_order_acquire); }
  // Sleeps until at least `target` have arrived.
  void WaitFor(uint64_t target) {
    std::unique_lock<std::mutex> lock(mutex_);
    target_.store(target, std::memory_order_seq_cst);
    cv_.wait(lock, [&] { return count_.load(std::memory_order_seq_cst) >= target; });
    target_.store(UINT64_MAX, std::memory_order_relaxed);
  }
  // The same, giving up after `limit`; false then.
  bool WaitFor(uint64_t target, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    target_.store(target, std::memory_order_seq_cst);
    const bool arrived =
        cv_.wait_for(lock, limit, [&] { return count_.load(std::memory_order_seq_cst) >= target; });
    target_.store(UINT64_MAX, std::memory_order_relaxed);
    return arrived;
  }

 private:
  std::atomic<uint64_t> count_{0};
  std::atomic<uint64_t> target_{UINT64_MAX};
  std::mutex mutex_;
  std::condition_variable cv_;
};

}  // namespace bench
