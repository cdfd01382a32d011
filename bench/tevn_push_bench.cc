// The internet push path from received frames to the application, measured
// in the same run beside its baseline: zstd decompression of the same frames
// plus a RapidJSON DOM parse of every document. 200 "Y" frames of 50
// documents (the first frame whole MDSnapshots of 50 securities, then
// deltas, every fifth document a 1-minute K-line) go through the frame
// unpacker and the push decoder of a logged-on session (routing, sequence
// check, conversion, distribution thread) to a callback object that counts
// and frees each record. Reported as documents per second.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <zstd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/auto_reset_event.h"
#include "internet/core/check_permission.h"
#include "internet/core/hide_cfg.h"
#include "internet/core/indicator_collect.h"
#include "internet/core/memory_pool.h"
#include "internet/core/session.h"
#include "internet/core/wire_conventions.h"
#include "internet/push/codelist_handle.h"
#include "internet/push/push_decoder.h"
#include "internet/push/push_request_cache.h"
#include "ozm/tevn/tevn_spi.h"
#include "sim/wss_gateway.h"
#include "wug/log.h"

namespace {

namespace tevn = ::ozm::tevn;

class CountingSpi : public tevn::ITEVNspi {
 public:
  void OnMDSnapshot(tevn::MDSnapshot* data, uint32_t) override {
    tevn::ITEVNapi::FreeMemory(data);
    ++records;
  }
  void OnKLine(tevn::KLine* data, uint32_t, uint32_t) override {
    tevn::ITEVNapi::FreeMemory(data);
    ++records;
  }
  std::atomic<uint64_t> records{0};
};

constexpr int kFrames = 200;
constexpr int kPerFrame = 50;
constexpr int kSecurities = 50;

// Frames for one pass; sequence numbers continue from `round`, so every
// pass is accepted by the sequence check.
std::vector<std::string> Frames(uint64_t round, size_t* text_bytes) {
  std::vector<std::string> frames;
  *text_bytes = 0;
  uint64_t sequence[kSecurities] = {};
  uint64_t kline_sequence[kSecurities] = {};
  for (int f = 0; f < kFrames; ++f) {
    std::vector<std::string> docs;
    for (int d = 0; d < kPerFrame; ++d) {
      const int s = d % kSecurities;
      const std::string code = std::to_string(600000 + s);
      std::string doc;
      if (f > 0 && d % 5 == 4) {
        const uint64_t id = round * 1000 + ++kline_sequence[s];
        doc = R"({"headers":{"id":)" + std::to_string(id) +
              R"(,"tag":"2"},"status":0,"data":{"1":")" + code +
              R"(","2":101,"3":1,"4":2,"5":3,"6":4,"7":5,"8":6,"9":19900,"10":2500000}})";
      } else if (f == 0) {
        const uint64_t id = round * 1000 + ++sequence[s];
        doc = R"({"headers":{"id":)" + std::to_string(id) +
              R"(,"tag":"14"},"status":0,)"
              R"("data":{"1":101,"2":")" +
              code + R"(","3":1,"4":)" + std::to_string(93000000 + round * 1000) + R"(,"5":"T111")";
        for (int n = 6; n <= 11; ++n) doc += ",\"" + std::to_string(n) + "\":" + std::to_string(n);
        for (int n = 12; n <= 15; ++n)
          doc += ",\"" + std::to_string(n) + "\":\"1|2|3|4|5|6|7|8|9|10\"";
        for (int n = 16; n <= 21; ++n) doc += ",\"" + std::to_string(n) + "\":" + std::to_string(n);
        doc += "}}";
      } else {
        const uint64_t id = round * 1000 + ++sequence[s];
        doc = R"({"headers":{"id":)" + std::to_string(id) +
              R"(,"tag":"14"},"status":0,"is_delta":true,"data":{"1":101,"2":")" + code +
              R"(","4":)" + std::to_string(93000000 + round * 1000 + f) + R"(,"10":)" +
              std::to_string(100 + f) + R"(,"12":"2|3|4|5|6|7|8|9|10|11"}})";
      }
      *text_bytes += doc.size() + 1;
      docs.push_back(doc);
    }
    frames.push_back(sim::WssGateway::Compress(docs));
  }
  return frames;
}

void BM_PushFramesToCallback(benchmark::State& state) {
  wug::log::g_log_min_level->store(wug::log::kWarn);
  tevn::MemoryPool::Init();
  auto session = std::make_shared<tevn::Session>();
  session->SetStatus(tevn::kSessionLogon);
  auto indicator = std::make_shared<tevn::IndicatorCollect>(session);
  CountingSpi spi;
  tevn::PushDecoder decoder(
      session, std::make_shared<tevn::PushRequestCache>(),
      std::make_shared<tevn::CheckPermission>(), std::make_shared<tevn::CodeTablelistHandle>(),
      indicator, std::make_shared<AutoResetEvent>(), std::make_shared<tevn::OtherRequestCache>());
  tevn::HideCfg cfg;
  cfg.groups[1] = tevn::GroupConfig{1, 819200};
  cfg.groups[2] = tevn::GroupConfig{2, 819200};
  cfg.data_type_groups = {{"MDSnapshot", 1}, {"MDKline", 2}, {"Other", 1}};
  decoder.Init(&spi, "127.0.0.1", cfg);

  uint64_t round = 0;
  size_t text_bytes = 0;
  uint64_t expected = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto frames = Frames(++round, &text_bytes);
    state.ResumeTiming();
    for (const std::string& frame : frames) {
      tevn::UnpackFrame(frame.data(), frame.size(), true, [&](const char* data, size_t size) {
        auto document = std::make_unique<tevn::PushDocument>();
        if (tevn::ReadDocumentHeader(data, size, &document->doc, &document->header)) {
          decoder.PushMsg(std::move(document));
        }
      });
    }
    expected += kFrames * kPerFrame;
    while (spi.records.load() < expected) std::this_thread::yield();
  }
  decoder.Release();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames * kPerFrame);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_bytes));
}

void BM_Baseline_DecompressAndParse(benchmark::State& state) {
  size_t text_bytes = 0;
  const auto frames = Frames(1, &text_bytes);
  std::vector<char> buffer(text_bytes + 1);
  for (auto _ : state) {
    for (const std::string& frame : frames) {
      const size_t n =
          ZSTD_decompress(buffer.data(), buffer.size(), frame.data() + 1, frame.size() - 1);
      size_t begin = 0;
      for (size_t i = 0; i <= n; ++i) {
        if (i < n && buffer[i] != '`') continue;
        rapidjson::Document doc;
        doc.Parse(buffer.data() + begin, i - begin);
        benchmark::DoNotOptimize(doc.IsObject());
        begin = i + 1;
      }
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames * kPerFrame);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_bytes));
}

}  // namespace

BENCHMARK(BM_PushFramesToCallback)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_DecompressAndParse)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
