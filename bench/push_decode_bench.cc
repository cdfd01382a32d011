// Decoding pushed items, measured in the same run against memcpy of the same
// bytes: the push channel's frame layer (version check, item walk, decoders,
// one pool block per item, delivery to a callback that releases the block at
// once) over a buffer of frames in memory. Reported per kind of item as
// records per second and bytes per second; the memcpy rows use the same
// buffers, so their figures are the ceiling for touching those bytes once.
// Factors are also compared with a plain RapidJSON parse and compact write
// of the same texts, the least a factor's rewrite must do.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_ratios.h"
#include "coloc/channels/tcp_protocol_decode.h"
#include "coloc/core/memory_pool.h"
#include "coloc/core/output_impl.h"
#include "ozm/wjp/ozm_api.h"
#include "ozm/wjp/ozm_spi.h"
#include "sim/push_peer.h"

namespace {

using sim::PushPeer;

// The application's side at its cheapest: every record goes straight back.
class ReleasingSpi : public ozm::wjp::IOZMSpi {
 public:
  void OnKLine(ozm::wjp::KLine* data, uint32_t, uint16_t) override {
    ozm::wjp::IOZMApi::FreeMemory(data);
  }
  void OnSnapshotDerive(ozm::wjp::MDSnapshotDerive* data, uint32_t) override {
    ozm::wjp::IOZMApi::FreeMemory(data);
  }
  void OnFactor(ozm::wjp::Factor* factor) override { ozm::wjp::IOZMApi::FreeMemory(factor); }
};

enum Kind { kKLine = 0, kSnapshotDerive = 1, kFactor = 2 };

constexpr int kFrames = 256;

std::string FactorText(int n) {
  return R"({"headers":{"factor_type":"style","tx_name":"t)" + std::to_string(n) +
         R"(","ts":1674264660},"data":{"code":"600000","value":)" + std::to_string(n) + ".25}}";
}

// kFrames frames of the given kind; `records` counts the records in them.
std::string BuildFrames(Kind kind, int64_t* records) {
  std::string frames;
  *records = 0;
  for (int n = 0; n < kFrames; ++n) {
    std::string item;
    if (kind == kKLine) {
      std::vector<sim::WireKLine> klines(16);
      for (size_t i = 0; i < klines.size(); ++i) {
        klines[i].security_code = "6000" + std::to_string(10 + i);
        klines[i].kline_time = 1674264660 + n * 60;
        klines[i].close = n;
      }
      item = PushPeer::KLineItem(10000, klines);
      *records += static_cast<int64_t>(klines.size());
    } else if (kind == kSnapshotDerive) {
      std::vector<sim::WireSnapshotDerive> snapshots(4);
      for (size_t i = 0; i < snapshots.size(); ++i) {
        snapshots[i].security_code = "0000" + std::to_string(10 + i);
        snapshots[i].last_price = n;
      }
      item = PushPeer::SnapshotDeriveItem(snapshots);
      *records += static_cast<int64_t>(snapshots.size());
    } else {
      item = PushPeer::FactorItem(FactorText(n));
      *records += 1;
    }
    frames += PushPeer::Frame(item);
  }
  return frames;
}

// The record pool and the output point, once for the whole run.
void SetUpOutput() {
  static ReleasingSpi spi;
  static const bool ready = [] {
    ozm::wjp::OutputImpl::Init(&spi, false);
    return ozm::wjp::MemoryPool::Init();
  }();
  if (!ready) std::abort();
}

void BM_DecodePushedItems(benchmark::State& state) {
  SetUpOutput();
  int64_t records = 0;
  const std::string frames = BuildFrames(static_cast<Kind>(state.range(0)), &records);
  ozm::wjp::TcpProtocolDecode channel;  // not started: only the frame layer
  for (auto _ : state) {
    channel.DoHandleMessage(frames.data(), frames.size());
  }
  state.SetItemsProcessed(state.iterations() * records);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frames.size()));
}
BENCHMARK(BM_DecodePushedItems)->ArgName("kind")->Arg(kKLine)->Arg(kSnapshotDerive)->Arg(kFactor);

void BM_MemcpySameBytes(benchmark::State& state) {
  int64_t records = 0;
  const std::string frames = BuildFrames(static_cast<Kind>(state.range(0)), &records);
  std::vector<char> copy(frames.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), frames.data(), frames.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * records);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frames.size()));
}
BENCHMARK(BM_MemcpySameBytes)->ArgName("kind")->Arg(kKLine)->Arg(kSnapshotDerive)->Arg(kFactor);

// The same factor texts parsed by length and written back compactly, with
// nothing removed: the baseline of the factor row.
void BM_RapidJsonParseAndWrite(benchmark::State& state) {
  std::vector<std::string> texts;
  int64_t bytes = 0;
  for (int n = 0; n < kFrames; ++n) {
    texts.push_back(FactorText(n));
    bytes += static_cast<int64_t>(texts.back().size());
  }
  for (auto _ : state) {
    for (const std::string& text : texts) {
      rapidjson::Document document;
      document.Parse(text.data(), text.size());
      rapidjson::StringBuffer out;
      rapidjson::Writer<rapidjson::StringBuffer> writer(out);
      document.Accept(writer);
      benchmark::DoNotOptimize(out.GetString());
    }
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_RapidJsonParseAndWrite);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunWithRatios(argc, argv,
                              {{"BM_DecodePushedItems/kind:0", "BM_MemcpySameBytes/kind:0"},
                               {"BM_DecodePushedItems/kind:1", "BM_MemcpySameBytes/kind:1"},
                               {"BM_DecodePushedItems/kind:2", "BM_RapidJsonParseAndWrite"}},
                              5);
}
