/*
 * Process-wide count of queries in flight, checked against a limit; each method holds mutex_ for
 * its whole body.
 */
#include "internet/core/counter.h"

namespace ozm {
namespace tevn {

Counter& Counter::GetInstance() {
  static Counter instance;
  return instance;
}

bool Counter::Init(uint32_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  limit_ = limit;
  return true;
}

bool Counter::IsAble() {
  std::lock_guard<std::mutex> lock(mutex_);
  // With limit 50, counts 0 to 49 allow another query and 50 refuses.
  return count_ < 0 || static_cast<uint32_t>(count_) < limit_;
}

void Counter::operator++(int) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++count_;
}

void Counter::operator--(int) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (count_ > 0) --count_;
}

int32_t Counter::count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

}  // namespace tevn
}  // namespace ozm
