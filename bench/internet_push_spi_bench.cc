// The internet push adapter's stock-snapshot slot: arrays of n snapshots
// turned into public MDSnapshotL1 blocks and handed to an application that
// frees them, beside the baseline of taking a pool block of the same size and
// copying the same bytes, in the same run. Both sides also take and return
// the internet input block, as the internet client would hand one up.
#include <benchmark/benchmark.h>

#include <cstring>

#include "facade/internet_push_spi.h"
#include "facade/memory_pool.h"
#include "internet/core/memory_pool.h"
#include "orvane/zyl/hrv_api.h"

namespace {

namespace zyl = ::orvane::zyl;
namespace tevn = ::ozm::tevn;

class FreeingSpi : public zyl::IHRVSpi {
 public:
  void OnMDSnapshotL1(zyl::MDSnapshotL1* data, uint32_t count) override {
    benchmark::DoNotOptimize(data);
    records += count;
    zyl::IHRVApi::FreeMemory(data);
  }
  uint64_t records = 0;
};

void Setup() {
  static const bool ready = [] {
    tevn::MemoryPool::Init();
    zyl::MemoryPool::Init(zyl::kInternetMode);
    return true;
  }();
  benchmark::DoNotOptimize(ready);
}

tevn::MDSnapshot* InputBlock(uint32_t n) {
  auto* input =
      static_cast<tevn::MDSnapshot*>(tevn::MemoryPool::NewMemory(sizeof(tevn::MDSnapshot) * n));
  std::memset(input, 0x21, sizeof(tevn::MDSnapshot) * n);
  return input;
}

void BM_PushAdapterSnapshots(benchmark::State& state) {
  Setup();
  const auto n = static_cast<uint32_t>(state.range(0));
  FreeingSpi app;
  zyl::InternetPushSpi spi(&app);
  for (auto _ : state) spi.OnMDSnapshot(InputBlock(n), n);
  state.SetItemsProcessed(static_cast<int64_t>(app.records));
}
BENCHMARK(BM_PushAdapterSnapshots)->Arg(1)->Arg(10)->Arg(100);

void BM_PoolBlockAndMemcpy(benchmark::State& state) {
  Setup();
  const auto n = static_cast<uint32_t>(state.range(0));
  uint64_t records = 0;
  for (auto _ : state) {
    tevn::MDSnapshot* input = InputBlock(n);
    void* block = zyl::MemoryPool::NewMemory(sizeof(zyl::MDSnapshotL1) * n);
    std::memcpy(block, input, sizeof(zyl::MDSnapshotL1) * n);
    tevn::MemoryPool::DeleteMemory(input);
    benchmark::DoNotOptimize(block);
    zyl::IHRVApi::FreeMemory(block);
    records += n;
  }
  state.SetItemsProcessed(static_cast<int64_t>(records));
}
BENCHMARK(BM_PoolBlockAndMemcpy)->Arg(1)->Arg(10)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
