// Pushed records per second over loopback through IHRVApi, beside the same
// plain reader as push_loopback_bench: an application logged on in
// colocation mode to the local platform (its market generator silent) and
// subscribed to the burst's securities receives bursts of prebuilt frames
// that the platform's push service sends whole on the client's connection;
// the channel decodes them, the facade converts them into the public records
// and the callback releases them at once. The baseline reads and copies the
// same burst from a loopback writer on a thread of its own. Both rows are
// timed by the wall clock and report records and bytes per second, run
// interleaved at random, five repetitions each; the ratio lines compare
// records per second, on the wall clock and on process CPU time (both
// senders run in this process: the platform's push service for the row, a
// plain blocking send for the baseline). The colocation row of
// push_loopback_bench, without the public conversion, is its companion.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "arrivals.h"
#include "bench_ratios.h"
#include "orvane/zyl/hrv_api.h"
#include "orvane/zyl/hrv_spi.h"
#include "push_loopback.h"
#include "sim/market_platform.h"
#include "wug/log.h"

namespace {

using namespace std::chrono_literals;
using namespace bench::push_loopback;
namespace zyl = orvane::zyl;

// Counts the public records and hands every block straight back.
class CountingSpi : public zyl::IHRVSpi {
 public:
  void OnLogon(zyl::LogonResponse* rsp) override { zyl::IHRVApi::FreeMemory(rsp); }
  void OnKLine(zyl::MDKLine* data, uint32_t count, uint32_t) override {
    zyl::IHRVApi::FreeMemory(data);
    records.Add(count);
  }
  void OnSnapshotDerive(zyl::MDSnapshotDerive* data, uint32_t count) override {
    zyl::IHRVApi::FreeMemory(data);
    records.Add(count);
  }

  bench::Arrivals records;
};

// The platform and the logged-on application, set up once for the run.
struct HrvRig {
  HrvRig() {
    char dir[] = "/tmp/zyl-bench-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return;
    home = dir;
    ::setenv("HOME", dir, 1);
    sim::MarketOptions options;
    options.rate = 0;
    options.securities.clear();
    options.username = "bench";
    options.password = "bench-password";
    platform = std::make_unique<sim::MarketPlatform>(options);
    const uint16_t port = platform->Start();
    zyl::Cfg cfg;
    std::memset(&cfg, 0, sizeof(cfg));
    std::strcpy(cfg.server_vip, "127.0.0.1");
    cfg.port = port;
    std::strcpy(cfg.username, "bench");
    std::strcpy(cfg.password, "bench-password");
    cfg.channel_mode = zyl::kChannelModeTcp;
    if (zyl::IHRVApi::Init(&spi, cfg, zyl::kColocationMode) != 0) return;
    initialised = true;
    // The burst's securities, K-lines and derived snapshots.
    std::vector<zyl::SubscribeItem> items;
    for (const Kind kind : {kKLine, kSnapshotDerive}) {
      for (int i = 0; i < 16; ++i) {
        zyl::SubscribeItem item{};
        item.market = kind == kKLine ? zyl::kSSE : 0;
        item.flag = kind == kKLine ? zyl::k1MinKline : zyl::kSnapshotDerive;
        const std::string code = (kind == kKLine ? "6000" : "0000") + std::to_string(10 + i);
        std::strcpy(item.security_code, code.c_str());
        items.push_back(item);
      }
    }
    zyl::IHRVApi::Subscribe(items.data(), static_cast<uint32_t>(items.size()));
    // A first burst of each kind shows the path works end to end.
    for (const Kind kind : {kKLine, kSnapshotDerive}) {
      int64_t records = 0;
      const std::string burst = BuildBurst(kind, &records);
      const auto connection = platform->push().Latest();
      if (connection == nullptr) return;
      const uint64_t target = spi.records.count() + static_cast<uint64_t>(records);
      connection->Send(burst);
      if (!spi.records.WaitFor(target, 10s)) return;
    }
    ok = true;
  }
  ~HrvRig() {
    if (initialised) zyl::IHRVApi::Release();
    if (platform != nullptr) platform->Stop();
    if (!home.empty()) std::filesystem::remove_all(home);
  }

  CountingSpi spi;
  std::unique_ptr<sim::MarketPlatform> platform;
  std::string home;
  bool initialised = false;
  bool ok = false;
};

std::unique_ptr<HrvRig> g_hrv_rig;
std::unique_ptr<PlainRig> g_plain_rig;

void BM_PushedRecordsThroughIHRVApi(benchmark::State& state) {
  if (!g_hrv_rig) g_hrv_rig = std::make_unique<HrvRig>();
  HrvRig& rig = *g_hrv_rig;
  if (!rig.ok) {
    state.SkipWithError("no logged-on application receiving the pushed records");
    return;
  }
  int64_t records = 0;
  const std::string burst = BuildBurst(static_cast<Kind>(state.range(0)), &records);
  const auto connection = rig.platform->push().Latest();
  for (auto _ : state) {
    const uint64_t target = rig.spi.records.count() + static_cast<uint64_t>(records);
    connection->Send(burst);
    if (!rig.spi.records.WaitFor(target, 30s)) {
      state.SkipWithError("records missing");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * records);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(burst.size()));
}
BENCHMARK(BM_PushedRecordsThroughIHRVApi)
    ->ArgName("kind")
    ->Arg(kKLine)
    ->Arg(kSnapshotDerive)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_PlainLoopbackReadAndCopy(benchmark::State& state) {
  if (!g_plain_rig) g_plain_rig = std::make_unique<PlainRig>();
  RunPlainLoopback(state, *g_plain_rig, static_cast<Kind>(state.range(0)));
}
BENCHMARK(BM_PlainLoopbackReadAndCopy)
    ->ArgName("kind")
    ->Arg(kKLine)
    ->Arg(kSnapshotDerive)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  wug::log::g_log_min_level->store(wug::log::kWarn);
  const int result =
      bench::RunWithRatios(argc, argv,
                           {{"BM_PushedRecordsThroughIHRVApi/kind:0/process_time/real_time",
                             "BM_PlainLoopbackReadAndCopy/kind:0/process_time/real_time", true},
                            {"BM_PushedRecordsThroughIHRVApi/kind:1/process_time/real_time",
                             "BM_PlainLoopbackReadAndCopy/kind:1/process_time/real_time", true}},
                           5);
  g_hrv_rig.reset();
  g_plain_rig.reset();
  return result;
}
