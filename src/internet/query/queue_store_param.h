// An asynchronous query as the core hands it to the query channel.
#pragma once

#include <cstdint>

#include "internet/query/query_types.h"

namespace ozm {
namespace tevn {

#pragma pack(push, 1)
// `type` is a QueryRequestType; `spi` the callback object as the interface
// pointer of its kind (IKlineSpi*, ISnapshotSpi*, IFactorSpi*, IThirdInfoSpi*
// or IExFactorSpi*); `request` holds, by type, a ReqKline, a ReqSnapshot, a
// ReqFactor, the int64 task id or the 32 bytes of a security code.
struct QueueStoreParam {
  int32_t type;
  void* spi;
  uint8_t request[kCachedRequestBytes];
};
#pragma pack(pop)
static_assert(sizeof(QueueStoreParam) == 348, "QueueStoreParam is 348 bytes");

}  // namespace tevn
}  // namespace ozm
