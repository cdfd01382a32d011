// A lock that can be waited for with a time-out, on the steady clock.
//
// Built on a mutex and a condition variable rather than std::timed_mutex,
// whose timed wait goes through pthread_mutex_clocklock: race checkers do
// not see that call and would misread every lock taken through it.
//
// Any thread; `mu_` guards `held_`. Not recursive, and unlocked only by the
// thread that holds it (as std::mutex).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ozm::ums {

class TimedLock {
 public:
  TimedLock() = default;
  TimedLock(const TimedLock&) = delete;
  TimedLock& operator=(const TimedLock&) = delete;

  void lock() {
    std::unique_lock<std::mutex> guard(mu_);
    free_.wait(guard, [this] { return !held_; });
    held_ = true;
  }

  // True when the lock was taken within `timeout`.
  bool try_lock_for(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(mu_);
    if (!free_.wait_for(guard, timeout, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }

  void unlock() {
    {
      std::lock_guard<std::mutex> guard(mu_);
      held_ = false;
    }
    free_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable free_;
  bool held_ = false;
};

}  // namespace ozm::ums
