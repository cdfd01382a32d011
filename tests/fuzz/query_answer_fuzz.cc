// Feeds arbitrary bytes, as one frame of the query link (plain JSON or "Y" +
// zstd), through the intake and the decoder's HandleMessage while requests of every kind are
// outstanding (ids 1 K-line, 2 snapshot, 3 factor, 4 tripartite, 5 ex-factor table, each with a
// callback object that frees what it gets). Afterwards every request is ended and every pool block
// must be back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "common/time_scale.h"
#include "internet/core/memory_pool.h"
#include "internet/query/query_decoder.h"
#include "internet/query/query_impl.h"
#include "ozm/tevn/tevn_spi.h"
#include "wug/log.h"

namespace {

using namespace ozm::tevn;

class QuietLogger : public wug::log::Logger {
 public:
  QuietLogger() { set_min_log_level(wug::log::kFatal + 1); }
  void Log(uint32_t, uint32_t, const std::string&, const std::string&, uint32_t, const std::string&,
           const std::string&) override {}
};

struct FreeingSpi : IKlineSpi, ISnapshotSpi, IFactorSpi, IExFactorSpi, IThirdInfoSpi {};

struct Channel {
  Channel() {
    wug::log::Logger::InstallLogger(&logger);
    ozm::common::SetTimeScaleForTesting(0.001);  // the over-limit pause
    if (!MemoryPool::Init()) __builtin_trap();
    parts.request_cache = std::make_shared<QueryRequestCache>(1);
    parts.response_cache = std::make_shared<QueryResponseCache>();
    parts.cache_spi_control = std::make_shared<CacheSpiControl>();
    // No link: every send fails, as while the query link is down.
    decoder = std::make_unique<QueryDecoder>(nullptr, parts, std::make_shared<AutoResetEvent>());
    if (decoder->Init(0, 16) != 0) __builtin_trap();
  }
  QuietLogger logger;
  QueryChannelParts parts;
  std::unique_ptr<QueryDecoder> decoder;
  FreeingSpi spi;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Channel channel;
  const uint64_t before = MemoryPool::Stats().outstanding;
  QueryChannelParts& parts = channel.parts;

  ReqKline kline{};
  std::strcpy(kline.security_code, "600000");
  kline.auto_complete = size % 2;
  kline.period_type = 10000;
  ReqSnapshot snapshot{};
  std::strcpy(snapshot.security_code, "000001");
  ReqFactor factor{};
  std::strcpy(factor.factor_name, "f");
  char code[32] = "600000";
  parts.request_cache->AddRequest(1, kline);
  parts.request_cache->AddRequest(2, snapshot);
  parts.request_cache->AddRequest(3, factor);
  parts.request_cache->AddRequest(4, int64_t{9});
  parts.request_cache->AddRequest(5, code);
  parts.request_cache->SetThirdInfoParam(9, "function_id", "F");
  parts.cache_spi_control->AddSpi(1, CacheSpi{kQueryKline, static_cast<IKlineSpi*>(&channel.spi)});
  parts.cache_spi_control->AddSpi(
      2, CacheSpi{kQuerySnapshot, static_cast<ISnapshotSpi*>(&channel.spi)});
  parts.cache_spi_control->AddSpi(3,
                                  CacheSpi{kQueryFactor, static_cast<IFactorSpi*>(&channel.spi)});
  parts.cache_spi_control->AddSpi(
      4, CacheSpi{kQueryThirdInfo, static_cast<IThirdInfoSpi*>(&channel.spi)});
  parts.cache_spi_control->AddSpi(
      5, CacheSpi{kQueryExFactor, static_cast<IExFactorSpi*>(&channel.spi)});

  // The bytes once as a whole frame of the query link (a "Y" frame is
  // decompressed), the way OnMessage takes them in, then handled at once.
  QueryImpl::Intake(reinterpret_cast<const char*>(data), size,
                    [&](std::unique_ptr<QueryDecoder::Document> doc, uint64_t) {
                      channel.decoder->HandleMessage(*doc);
                    });

  for (uint64_t id = 1; id <= 5; ++id) FailRequest(parts, id, -97, "The request is timeout");
  parts.response_cache->Release();
  parts.request_cache->Release();
  if (MemoryPool::Stats().outstanding != before) __builtin_trap();
  return 0;
}
