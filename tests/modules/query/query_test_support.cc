/*
 * Records each frame a test decoder is handed, together with whether its request was still cached
 * at that moment.
 */
#include "modules/query/query_test_support.h"

#include "modules/query/cacha_impl.h"

namespace query_test {

void RecordingDecoder::Record(const char* body, uint16_t type, uint32_t length, uint64_t id,
                              uint8_t ac, uint16_t ms) {
  Decoded decoded;
  decoded.type = type;
  decoded.id = id;
  // The body is copied by length, so any zero bytes inside it are kept.
  decoded.body.assign(body, length);
  decoded.auto_complete = ac;
  decoded.time_in_ms = ms;
  uint16_t cached_type = 0;
  decoded.still_cached =
      ozm::modules::query::CachaImpl::GetInstance()->GetCachedType(id, cached_type);
  log_->Add(decoded);
}

}  // namespace query_test
