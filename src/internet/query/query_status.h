// The final status records of internet queries and the failure completion
// that ends a request with one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "internet/core/indicator_collect.h"
#include "internet/query/cache_spi_control.h"
#include "internet/query/query_request_cache.h"
#include "internet/query/query_response_cache.h"
#include "internet/query/query_types.h"

namespace ozm {
namespace tevn {

// The status record of `kind`, filled from the request as submitted
// (`request`: the bytes a CacheQueryReq keeps, at least what the kind reads)
// with `code` and `text`, in one zero-filled pool block that the receiver
// returns with FreeMemory:
//   kinds 0, 1, 5: RspQueryStatus, 51 + length bytes, msg_len counts the NUL;
//   kind 2: RspFactorStatus, 205 + length bytes, msg_len counts the NUL;
//   kind 3: RspThirdInfoStatus, 23 + length bytes, msg_len without the NUL.
// Null for another kind, a text too long for msg_len, or when the pool has
// no block.
void* BuildStatusRecord(int32_t kind, const uint8_t* request, int32_t code,
                        const std::string& text);

// The parts of one start of the query channel that ending a request touches.
// `indicator_collect` may be null (nothing is counted then).
struct QueryChannelParts {
  std::shared_ptr<QueryRequestCache> request_cache;
  std::shared_ptr<QueryResponseCache> response_cache;
  std::shared_ptr<CacheSpiControl> cache_spi_control;
  std::shared_ptr<IndicatorCollect> indicator_collect;
};

// Ends request `id` with `code` and `text`, once: the first end of a request
// writes the status and wakes a synchronous caller; for an asynchronous or
// tripartite request it also hands one status record to the callback object,
// counts the request out of the in-flight Counter and drops its packs, its
// entry and its callback entry. An end of a request that has already ended,
// or is gone, changes and calls nothing. Any thread; no lock held across the
// callback.
void FailRequest(const QueryChannelParts& parts, uint64_t id, int32_t code,
                 const std::string& text);

// The removals that follow every end of an asynchronous (or tripartite)
// request: in-flight count, packs, entry, callback entry.
void DropEndedRequest(const QueryChannelParts& parts, uint64_t id);

}  // namespace tevn
}  // namespace ozm
