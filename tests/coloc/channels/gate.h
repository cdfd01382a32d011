// A callback that parks its caller: the test sees when the call has entered
// and decides when it may leave.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace channels_test {

class Gate {
 public:
  // Called by the parked thread.
  void EnterAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return opened_; });
  }
  // Waits up to 5 s for a thread to enter.
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return entered_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    opened_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool opened_ = false;
};

}  // namespace channels_test
