// The process-wide bound on asynchronous internet queries in flight.
#pragma once

#include <cstdint>
#include <mutex>

namespace ozm {
namespace tevn {

// One instance (GetInstance). The core sets the limit once at its start
// (5 x MaxQueryNumber); the submission counts a query in before it sends it
// and whoever ends the query counts it out. Any thread; mutex_ guards both
// members.
class Counter {
 public:
  static Counter& GetInstance();

  bool Init(uint32_t limit);
  // True while the count is below the limit.
  bool IsAble();
  void operator++(int);
  // Never below 0.
  void operator--(int);
  int32_t count();

 private:
  Counter() = default;

  std::mutex mutex_;
  uint32_t limit_ = 100;
  int32_t count_ = 0;
};

}  // namespace tevn
}  // namespace ozm
