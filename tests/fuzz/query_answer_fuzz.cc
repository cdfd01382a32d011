// Feeds arbitrary bytes as the JSON body of a query answer through the answer
// decoders (tick-by-tick, order queue, K-line, code table, stock information,
// ex-factor, factor, tripartite). The first byte picks the decoder and, for
// K-lines, the
// auto-complete flag and the time form; the rest is the body. A function-form
// request is cached for each input, so records are delivered (and given
// back); every pool block must be back afterwards and the query must end
// exactly once.
#include <cstddef>
#include <cstdint>
#include <string>

#include "modules/query/cacha_impl.h"
#include "modules/query/memory_pool.h"
#include "modules/query/ozm_protocol_decoder.h"
#include "ozm/modules/query/query_api.h"
#include "wug/log.h"

namespace {

class QuietLogger : public wug::log::Logger {
 public:
  QuietLogger() { set_min_log_level(wug::log::kFatal + 1); }
  void Log(uint32_t, uint32_t, const std::string&, const std::string&, uint32_t, const std::string&,
           const std::string&) override {}
};

class CountingSpi : public ozm::modules::query::QuerySpi {
 public:
  void OnResponseStatus(uint64_t) override { ++ended; }
  int ended = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ozm::modules::query;
  static QuietLogger logger;
  static const bool ready = [] {
    wug::log::Logger::InstallLogger(&logger);
    return MemoryPool::Init();
  }();
  if (!ready) __builtin_trap();
  if (size == 0) return 0;
  const uint64_t outstanding = MemoryPool::Stats().outstanding;
  static const uint16_t kTypes[] = {107,   108,   109,   10000, 10001, 10009, 10013,
                                    10200, 10203, 10204, 10206, 10210, 100,   10205};
  const uint16_t type = kTypes[data[0] % 14];
  const char* body = reinterpret_cast<const char*>(data) + 1;
  const uint32_t length = static_cast<uint32_t>(size - 1);

  CachaImpl* cache = CachaImpl::GetInstance();
  const QueryDataFunction release = [](void* records, uint32_t, uint16_t) {
    QueryApi::FreeMemory(records);
  };
  const uint64_t id = 1;
  CountingSpi spi;
  OzmProtocolDecoder decoder(&spi);
  if (type == 10200 || type == 10203 || type == 10204) {
    ReqQueryCodeDefualt req{};
    cache->CacheQueryReq(&req, type, id, release, nullptr);
    if (type == 10200) decoder.DoHandleCodeTable(body, type, length, id);
    if (type == 10203) decoder.DoHandleStockInfo(body, type, length, id);
    if (type == 10204) decoder.DoHandleExFactorTable(body, type, length, id);
  } else if (type == 10206) {
    // The object form, so the texts go through pool blocks too.
    class ReleasingFactorSpi : public IFactorSpi {
    } factor_spi;
    ReqQueryFactor req{};
    cache->CacheQueryReq(&req, type, id, QueryFactorFunction(), &factor_spi);
    decoder.DoHandleQueryFactor(body, type, length, id);
  } else if (type == 10210) {
    class ReleasingThirdInfoSpi : public IThirdInfoSpi {
    } third_spi;
    cache->CacheQueryReq(ReqQueryThirdInfoDefualt{1, 2}, type, id, release, &third_spi);
    decoder.DoHandleQueryThirdInfo(body, type, length, id);
  } else if (type >= 10000) {
    ReqKline req{};
    req.auto_complete = (data[0] >> 3) & 1;
    req.begin_time = (data[0] >> 4) & 1 ? 93000000 : 930;
    cache->CacheQueryReq(req, type, id, release, nullptr);
    uint8_t auto_complete = 0;
    uint16_t time_in_ms = 0;
    cache->GetKlneInfo(id, auto_complete, time_in_ms);
    decoder.DoHandleKline(body, length, type, auto_complete, time_in_ms, id);
  } else {
    ReqDefault req{};
    cache->CacheQueryReq(req, type, id, release, nullptr);
    if (type == 107) decoder.DoHandleTickOrder(body, type, length, id);
    if (type == 108) decoder.DoHandleTickExecution(body, type, length, id);
    if (type == 109) decoder.DoHandleOrderQueue(body, type, length, id);
    if (type == 100) decoder.DoHandleSnapshot(body, type, length, id);
    if (type == 10205) decoder.DoHandleFutureTick(body, type, length, id);
  }
  cache->DelReqById(id, type);
  if (spi.ended != 1) __builtin_trap();
  if (MemoryPool::Stats().outstanding != outstanding) __builtin_trap();
  return 0;
}
