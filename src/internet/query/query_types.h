// What the parts of the internet query channel share: the kinds of request,
// one cached request and one callback entry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/auto_reset_event.h"

namespace ozm {
namespace tevn {

enum QueryRequestType : int32_t {
  kQueryKline = 0,
  kQuerySnapshot = 1,
  kQueryFactor = 2,
  kQueryThirdInfo = 3,
  kQueryExFactor = 5,
};

// Bytes of the request copy: the largest request, ReqFactor.
constexpr size_t kCachedRequestBytes = 336;
// Where a K-line request keeps cq_flag, auto_complete and period_type.
constexpr size_t kKlineAutoCompleteOffset = 34;

// One outstanding request. `request` holds the request as submitted, read by
// `type`: the whole ReqKline / ReqSnapshot / ReqFactor, the 32 bytes of an
// ex-factor security code, or the int64 task id of a tripartite request.
struct CacheQueryReq {
  uint8_t first_stage = 1;  // the stall time-out is armed
  int32_t type = kQueryKline;
  int32_t status = 0;  // final status, 0 until a failure is written
  int32_t decoder_index = 0;
  int64_t last_time = 0;  // steady milliseconds of the last progress
  // True once the request has ended (data, failure, time-out); it stays in
  // the table only until its synchronous caller or its ender removes it.
  bool ended = false;
  std::shared_ptr<AutoResetEvent> event;
  uint8_t request[kCachedRequestBytes] = {0};

  CacheQueryReq() { request[kKlineAutoCompleteOffset] = 1; }
};

#pragma pack(push, 1)
// One entry of the callback registry: the request kind and the callback
// object, stored as the pointer of the interface the kind names (IKlineSpi*
// for 0, ISnapshotSpi* for 1, IFactorSpi* for 2, IThirdInfoSpi* for 3,
// IExFactorSpi* for 5).
struct CacheSpi {
  int32_t kind;
  void* spi;
};
#pragma pack(pop)
static_assert(sizeof(CacheSpi) == 12, "CacheSpi is 12 bytes");

// True on the query channel's own threads (decoders, request thread,
// reconnect thread, timers), which a Release must not join.
inline bool& OnQueryChannelThread() {
  static thread_local bool on_channel_thread = false;
  return on_channel_thread;
}

}  // namespace tevn
}  // namespace ozm
