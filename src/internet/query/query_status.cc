/*
 * Builds the status record that ends a query and carries out the failure path. BuildStatusRecord
 * places a kind-specific status struct and its error text in one pool block, with error_msg
 * pointing just past the struct. FailRequest ends the entry in the request cache once. For
 * asynchronous or tripartite requests it takes the callback entry, delivers a record built from
 * the stored request, and then DropEndedRequest removes the request's count, packs, entry and
 * callback.
 */
#include "internet/query/query_status.h"

#include <cstring>

#include "common/log_call.h"
#include "internet/core/memory_pool.h"
#include "internet/core/thread_control.h"

namespace ozm {
namespace tevn {
namespace {

const char* const kModule = "QueryImpl";

size_t Bounded(const uint8_t* field, size_t width) {
  return strnlen(reinterpret_cast<const char*>(field), width);
}

}  // namespace

void* BuildStatusRecord(int32_t kind, const uint8_t* request, int32_t code,
                        const std::string& text) {
  const size_t length = text.size();
  // msg_len is 16 bits and stores length + 1 for most kinds, so a text of 65535 characters, which
  // would need 65536, is refused.
  if (length >= UINT16_MAX) return nullptr;
  switch (kind) {
    case kQueryKline:
    case kQuerySnapshot:
    case kQueryExFactor: {
      // A single block holds the struct followed by the text. The extra byte is the terminator;
      // the text copy never writes it.
      auto* block = static_cast<char*>(MemoryPool::NewMemory(sizeof(RspQueryStatus) + length + 1));
      if (block == nullptr) return nullptr;
      RspQueryStatus status{};
      if (kind == kQueryKline) {
        ReqKline req;
        std::memcpy(&req, request, sizeof(req));
        status.data_type = req.period_type;
        status.market = req.market_type;
      } else if (kind == kQuerySnapshot) {
        ReqSnapshot req;
        std::memcpy(&req, request, sizeof(req));
        status.data_type = 0;
        status.market = req.market_type;
      } else {
        status.data_type = 11006;
        status.market = 0;
      }
      // For these three kinds the security code sits at the very start of the request bytes. It is
      // copied up to its first NUL or the field's width.
      std::memcpy(status.security_code, request, Bounded(request, sizeof(status.security_code)));
      status.error_code = code;
      status.msg_len = static_cast<uint16_t>(length + 1);
      // error_msg is set to point into the same block before the struct is copied there, so the
      // receiver finds the text right behind the record.
      status.error_msg = block + sizeof(RspQueryStatus);
      std::memcpy(block, &status, sizeof(status));
      std::memcpy(block + sizeof(RspQueryStatus), text.data(), length);
      return block;
    }
    case kQueryFactor: {
      auto* block = static_cast<char*>(MemoryPool::NewMemory(sizeof(RspFactorStatus) + length + 1));
      if (block == nullptr) return nullptr;
      ReqFactor req;
      std::memcpy(&req, request, sizeof(req));
      RspFactorStatus status{};
      std::memcpy(status.factor_type, req.factor_type, strnlen(req.factor_type, 64));
      std::memcpy(status.factor_sub_type, req.factor_sub_type, strnlen(req.factor_sub_type, 64));
      std::memcpy(status.factor_name, req.factor_name, strnlen(req.factor_name, 64));
      // This kind stores the error code as int16_t, so the code is narrowed here.
      status.error_code = static_cast<int16_t>(code);
      status.msg_len = static_cast<uint16_t>(length + 1);
      status.error_msg = block + sizeof(RspFactorStatus);
      std::memcpy(block, &status, sizeof(status));
      std::memcpy(block + sizeof(RspFactorStatus), text.data(), length);
      return block;
    }
    case kQueryThirdInfo: {
      auto* block =
          static_cast<char*>(MemoryPool::NewMemory(sizeof(RspThirdInfoStatus) + length + 1));
      if (block == nullptr) return nullptr;
      RspThirdInfoStatus status{};
      std::memcpy(&status.task_id, request, sizeof(status.task_id));
      status.error_code = code;
      status.msg_len = static_cast<uint16_t>(length);
      status.error_msg = block + sizeof(RspThirdInfoStatus);
      std::memcpy(block, &status, sizeof(status));
      std::memcpy(block + sizeof(RspThirdInfoStatus), text.data(), length);
      return block;
    }
    default:
      return nullptr;
  }
}

void DropEndedRequest(const QueryChannelParts& parts, uint64_t id) {
  Counter::GetInstance()--;
  parts.response_cache->SubResponse(id);
  parts.request_cache->SubRequest(id);
  parts.cache_spi_control->SubSpi(id);
}

void FailRequest(const QueryChannelParts& parts, uint64_t id, int32_t code,
                 const std::string& text) {
  CacheQueryReq request;
  // End fails for a request that has already ended or is gone, so only the first end goes on to
  // deliver and drop.
  if (!parts.request_cache->End(id, code, &request)) return;
  if (!parts.cache_spi_control->IsAsync() && request.type != kQueryThirdInfo) {
    return;  // the woken synchronous caller removes the request itself
  }
  CacheSpi spi{};
  // Taking the callback entry removes it. When there is none, no status is delivered, but the
  // request is still dropped below.
  if (parts.cache_spi_control->TakeSpi(id, spi)) {
    // A callback of a different kind would receive a record of the wrong layout, so nothing is
    // delivered in that case.
    if (spi.kind != request.type) {
      OZM_LOG_FOR(kModule, wug::log::kError, 20955, "FailRequest",
                  "Request id <{1}> callback kind <{2}> does not match the request", id, spi.kind);
    } else if (void* status = BuildStatusRecord(spi.kind, request.request, code, text)) {
      CacheSpiControl::DeliverStatus(spi, status);
    } else {
      OZM_LOG_FOR(kModule, wug::log::kError, 20956, "FailRequest",
                  "Request id <{1}> status record <{2}> could not be built", id, code);
    }
  }
  DropEndedRequest(parts, id);
}

}  // namespace tevn
}  // namespace ozm
