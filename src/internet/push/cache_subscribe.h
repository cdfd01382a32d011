// One cached subscription request of the push link, as it was sent: kept
// for the re-send after a time-out or after a new logon.
#pragma once

#include <cstdint>

#include "ozm/tevn/tevn_records.h"

namespace ozm {
namespace tevn {

#pragma pack(push, 1)
struct CacheSubscribe {
  bool subscribe = true;  // "ReqSubscribe" / "ReqSubFactor"; false for the cancellations
  bool factor = false;    // item holds a SubFactorItem, else a SubscribeItem
  uint64_t request_id = 0;
  int64_t send_time_ms = 0;  // last (re)send, steady-clock ms (NowMillis)
  // A SubscribeItem followed by zero bytes, or a SubFactorItem.
  char item[192] = {};
};
#pragma pack(pop)
static_assert(sizeof(CacheSubscribe) == 210, "CacheSubscribe is 210 bytes");
static_assert(sizeof(SubFactorItem) == sizeof(CacheSubscribe::item), "a factor item fills item");

}  // namespace tevn
}  // namespace ozm
