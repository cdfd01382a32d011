/*
 * Implements the two limiters. ThreadControl pairs a mutex with a condition variable, so
 * CheckLimit blocks until SubCnt frees a slot or Release stops the limiter. Counter only counts
 * under its mutex and never blocks.
 */
#include "internet/core/thread_control.h"

namespace ozm {
namespace tevn {

void ThreadControl::Init(uint32_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A repeat Init keeps the slots already taken; only after Release does Init reset count and
  // limit.
  if (running_) return;
  running_ = true;
  limit_ = limit;
  count_ = 0;
}

bool ThreadControl::CheckLimit() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is rechecked on every wake-up, so a spurious wake-up with all slots still taken
  // sleeps again.
  cv_.wait(lock, [this] { return !running_ || count_ < limit_; });
  ++count_;
  return running_;
}

void ThreadControl::SubCnt() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ > 0) --count_;
  }
  // Notified after unlocking, and only one waiter, since one slot was freed.
  cv_.notify_one();
}

void ThreadControl::AddCnt() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++count_;
}

void ThreadControl::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }
  cv_.notify_all();
}

uint32_t ThreadControl::count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

bool ThreadControl::running() {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

Counter& Counter::GetInstance() {
  static Counter* instance = new Counter();  // never freed: used until exit
  return *instance;
}

bool Counter::Init(uint32_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  limit_ = limit;
  return true;
}

bool Counter::IsAble() {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_ < limit_;
}

Counter& Counter::operator++() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++count_;
  return *this;
}

// The postfix forms act as the prefix ones and return the same counter.
Counter& Counter::operator++(int) { return ++*this; }

Counter& Counter::operator--() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (count_ > 0) --count_;
  return *this;
}

Counter& Counter::operator--(int) { return --*this; }

uint32_t Counter::count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

uint32_t Counter::limit() {
  std::lock_guard<std::mutex> lock(mutex_);
  return limit_;
}

}  // namespace tevn
}  // namespace ozm
