// The colocation client's delivery path, measured in one run:
//   - the record pool (NewMemory, which zero-fills, and FreeMemory) against
//     malloc/free and calloc/free for the sizes of pushed K-line arrays;
//   - K-line arrays handed to the application directly on the producing
//     thread, and through the asynchronous output worker (queue, worker
//     thread, application), in records per second. Each iteration hands over
//     a batch of arrays and ends when the application has seen all of them,
//     so the asynchronous rows time the delivery, not only the enqueue.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "arrivals.h"
#include "bench_ratios.h"
#include "coloc/core/memory_pool.h"
#include "coloc/core/output_impl.h"
#include "ozm/wjp/ozm_api.h"
#include "ozm/wjp/ozm_records.h"
#include "ozm/wjp/ozm_spi.h"
#include "wug/log.h"

namespace {

using ozm::wjp::IOZMApi;
using ozm::wjp::IOZMSpi;
using ozm::wjp::KLine;
using ozm::wjp::MemoryPool;
using ozm::wjp::OutputImpl;

void Quiet() { wug::log::g_log_min_level->store(wug::log::kError); }

// A short burst of live blocks per iteration keeps every allocator off its
// single-slot fast path.
constexpr int kBurst = 16;

void BM_ColocPoolNewFree(benchmark::State& state) {
  Quiet();
  MemoryPool::Init();
  const auto size = static_cast<uint64_t>(state.range(0));
  void* blocks[kBurst];
  for (auto _ : state) {
    for (void*& block : blocks) {
      block = MemoryPool::NewMemory(size);
      benchmark::DoNotOptimize(block);
    }
    for (void* block : blocks) IOZMApi::FreeMemory(block);
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_ColocPoolNewFree)->Arg(1024)->Arg(2096)->Arg(8192);

void BM_MallocFree(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  void* blocks[kBurst];
  for (auto _ : state) {
    for (void*& block : blocks) {
      block = std::malloc(size);
      benchmark::DoNotOptimize(block);
    }
    for (void* block : blocks) std::free(block);
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_MallocFree)->Arg(1024)->Arg(2096)->Arg(8192);

// The same zero-filling the pool does, for a like-for-like comparison.
void BM_CallocFree(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  void* blocks[kBurst];
  for (auto _ : state) {
    for (void*& block : blocks) {
      block = std::calloc(1, size);
      benchmark::DoNotOptimize(block);
    }
    for (void* block : blocks) std::free(block);
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_CallocFree)->Arg(1024)->Arg(2096)->Arg(8192);

// An application that reads one field of every record and gives the array
// back at once.
class CountingSpi : public IOZMSpi {
 public:
  void OnKLine(KLine* data, uint32_t count, uint16_t /*kline_type*/) override {
    int64_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) sum += data[i].close_price;
    benchmark::DoNotOptimize(sum);
    IOZMApi::FreeMemory(data);
    arrivals.Add(count);
  }

  bench::Arrivals arrivals;
};

// Arrays handed over per iteration.
constexpr int kArraysPerIteration = 64;

void DeliverKLines(benchmark::State& state, bool async) {
  Quiet();
  MemoryPool::Init();
  const auto count = static_cast<uint32_t>(state.range(0));
  CountingSpi app;
  OutputImpl::Init(&app, async);
  uint64_t handed_over = 0;
  for (auto _ : state) {
    for (int i = 0; i < kArraysPerIteration; ++i) {
      auto* data = static_cast<KLine*>(MemoryPool::NewMemory(uint64_t{sizeof(KLine)} * count));
      if (data == nullptr) {
        state.SkipWithError("record pool exhausted");
        break;
      }
      OutputImpl::OutputKLine(data, count, 10000);
      handed_over += count;
    }
    app.arrivals.WaitFor(handed_over);
  }
  state.SetItemsProcessed(static_cast<int64_t>(handed_over));
  OutputImpl::Join();
  OutputImpl::Release();
}

void BM_DirectOutputKLine(benchmark::State& state) { DeliverKLines(state, false); }
BENCHMARK(BM_DirectOutputKLine)->Arg(1)->Arg(9)->Arg(72)->UseRealTime();

void BM_AsyncOutputKLine(benchmark::State& state) { DeliverKLines(state, true); }
BENCHMARK(BM_AsyncOutputKLine)->Arg(1)->Arg(9)->Arg(72)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<bench::RatioPair> pairs;
  for (const char* size : {"1024", "2096", "8192"}) {
    pairs.push_back(
        {std::string("BM_ColocPoolNewFree/") + size, std::string("BM_CallocFree/") + size});
  }
  for (const char* count : {"1", "9", "72"}) {
    pairs.push_back({std::string("BM_AsyncOutputKLine/") + count + "/real_time",
                     std::string("BM_DirectOutputKLine/") + count + "/real_time"});
  }
  return bench::RunWithRatios(argc, argv, pairs);
}
