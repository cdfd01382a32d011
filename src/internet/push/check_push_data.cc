/*
 * Classifies each pushed record as next, lost or stale against the last sequence and time accepted
 * for its type and key, and each factor update against its topic's last sequence.
 */
#include "internet/push/check_push_data.h"

namespace ozm {
namespace tevn {

CheckPushData::CheckPushData(const std::vector<uint32_t>& types) {
  checks_.reserve(types.size());
  for (uint32_t type : types) checks_[type];
}

int32_t CheckPushData::CheckResponse(uint32_t type, const std::string& key,
                                     const uint64_t& sequence, const int64_t& time, bool delta) {
  const auto per_type = checks_.find(type);
  if (per_type == checks_.end()) return -1;
  CheckData& entry = per_type->second[key];
  const uint64_t last = entry.last_sequence;
  bool accept = false;
  if (last == 0) {
    if (delta) return -1;
    accept = sequence == 1;
  } else {
    if (sequence == last + 1) {
      accept = true;
    } else if (delta) {
      // With last 5, a delta of 7 is a gap (-1) and a delta of 5 or 4 is stale (-2); neither
      // changes the entry.
      return last < sequence ? -1 : -2;
    }
  }
  // A full record out of order is still taken and resets the entry, unless its time, when not -1,
  // is older than the stored one.
  if (!accept && time != -1 && time < entry.last_time) return -2;
  entry.last_sequence = sequence;
  entry.last_time = time;
  return 0;
}

bool CheckPushData::CheckFactorResponse(const std::string& topic, uint64_t sequence) {
  uint64_t& last = factors_[topic];
  if (last >= sequence) return false;
  last = sequence;
  return true;
}

}  // namespace tevn
}  // namespace ozm
