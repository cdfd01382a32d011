// The sequence check of pushed records: per record type and security the
// last accepted sequence number and time, and per factor topic the last
// accepted sequence number.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace ozm {
namespace tevn {

struct CheckData {
  uint64_t last_sequence = 0;
  int64_t last_time = 0;
};

// The per-type maps are made by the constructor for every record type, so
// the outer level never changes afterwards; each per-type map and the factor
// table are used by the one worker thread their documents are routed to.
class CheckPushData {
 public:
  // `types`: every record type the handlers check.
  explicit CheckPushData(const std::vector<uint32_t>& types);

  // 0 accepted, -1 lost (a gap before a delta, or a delta without base),
  // -2 stale (delivered all the same). -1 too for a type not made.
  int32_t CheckResponse(uint32_t type, const std::string& key, const uint64_t& sequence,
                        const int64_t& time, bool delta);
  // True, with the topic's entry set, when `sequence` is greater than it.
  bool CheckFactorResponse(const std::string& topic, uint64_t sequence);

 private:
  std::unordered_map<uint32_t, std::unordered_map<std::string, CheckData>> checks_;
  std::unordered_map<std::string, uint64_t> factors_;
};

}  // namespace tevn
}  // namespace ozm
