#include "modules/query/query_counter.h"

#include <algorithm>

#include "common/log_call.h"

namespace ozm::modules::query {
namespace {

uint32_t Bounded(uint64_t value) {
  return static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(value, 100), 3000));
}

}  // namespace

const std::string QueryCounter::_module_name = "QueryCounter";

QueryCounter* QueryCounter::GetRef() {
  static QueryCounter* counter = new QueryCounter();
  return counter;
}

void QueryCounter::Init(uint32_t api_points, uint32_t service_points) {
  if (api_points <= service_points) {
    limit_.store(Bounded(api_points));
    return;
  }
  OZM_LOG(wug::log::kWarn, 40600, "QueryCounter Init",
          "Api query points is greater than service points, Api points is: {1}, service points "
          "is: {2}",
          api_points, service_points);
  limit_.store(Bounded(static_cast<uint64_t>(service_points * 0.9)));
}

void QueryCounter::SubCount() {
  // A slot is given back once; a count already at 0 stays there rather than
  // wrapping to the largest value, which would stop the worker for good.
  uint32_t current = in_flight_.load();
  while (current > 0 && !in_flight_.compare_exchange_weak(current, current - 1)) {
  }
}

void QueryCounter::Reset(uint32_t limit) {
  limit_.store(limit);
  in_flight_.store(0);
}

}  // namespace ozm::modules::query
