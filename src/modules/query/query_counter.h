// The in-flight limit of the query module: how many handed-over requests may
// wait for their answer at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace ozm::modules::query {

// One process-wide instance. The request worker raises the count for each
// request it hands over; the session client lowers it when an answer frame
// arrives. Both run on different threads; the count is atomic and never
// drops below 0.
class QueryCounter {
 public:
  static const std::string _module_name;

  static QueryCounter* GetRef();

  // limit = api_points while it does not exceed service_points; otherwise
  // 90 % of service_points, bounded to 100..3000 (warning 40600).
  void Init(uint32_t api_points, uint32_t service_points);
  bool GetReady() const { return limit_.load() > in_flight_.load(); }
  void AddCount() { ++in_flight_; }
  void SubCount();

  uint32_t limit() const { return limit_.load(); }
  uint32_t in_flight() const { return in_flight_.load(); }
  // Tests start from a known state.
  void Reset(uint32_t limit = 100);

 private:
  std::atomic<uint32_t> limit_{100};
  std::atomic<uint32_t> in_flight_{0};
};

}  // namespace ozm::modules::query
