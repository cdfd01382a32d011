// Block pool against malloc/free, measured in the same run: bursts of
// allocations and frees of 64, 256 or 4096 bytes on 1, 2 and 4 threads at
// once (one shared pool), and blocks allocated on one thread and freed on
// another. The ratio lines at the end compare each pool row with malloc at
// the same size and thread count. A last pair takes three record-array blocks
// of 256 KiB to 4 MiB at once, writes each whole and frees them, as an
// answer's record layers do: pool classes of 1 and 4 MiB against malloc,
// which may hand such blocks back to the kernel and fault their pages in
// again on the next use.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_ratios.h"
#include "wug/log.h"
#include "wug/variant/memory_pool.h"
#include "wug/variant/queue.h"

namespace {

using wug::variant::MemoryPool;
using wug::variant::MemoryPoolMPMC;

MemoryPoolMPMC* SharedPool() {
  static MemoryPoolMPMC* pool = MemoryPoolMPMC::Create(
      {{64, {100000, "Pool64"}}, {256, {100000, "Pool256"}}, {4096, {20000, "Pool4K"}}});
  return pool;
}

// A short burst of live blocks per iteration keeps both allocators off their
// single-slot fast paths.
constexpr int kBurst = 16;

void BM_PoolAllocFree(benchmark::State& state) {
  static MemoryPoolMPMC* const pool = SharedPool();
  const auto size = static_cast<uint64_t>(state.range(0));
  void* blocks[kBurst];
  for (auto _ : state) {
    for (void*& block : blocks) {
      block = pool->NewMemoryNonblock(size);
      benchmark::DoNotOptimize(block);
    }
    for (void* block : blocks) MemoryPool::DeleteMemory(block);
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_PoolAllocFree)
    ->Arg(64)
    ->Arg(256)
    ->Arg(4096)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->UseRealTime();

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
BENCHMARK(BM_MallocFree)
    ->Arg(64)
    ->Arg(256)
    ->Arg(4096)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->UseRealTime();

MemoryPoolMPMC* LargePool() {
  static MemoryPoolMPMC* pool =
      MemoryPoolMPMC::Create({{1u << 20, {8, "Pool1M"}}, {4u << 20, {4, "Pool4M"}}});
  return pool;
}

// Three blocks live at once per iteration, as the three record layers of an
// answer are: each written whole, then all freed.
template <bool kPool>
void LargeRecords(benchmark::State& state) {
  MemoryPoolMPMC* pool = LargePool();
  const auto size = static_cast<size_t>(state.range(0));
  void* blocks[3];
  for (auto _ : state) {
    for (void*& block : blocks) {
      block = kPool ? pool->NewMemoryNonblock(size) : std::malloc(size);
      std::memset(block, 0x5A, size);
      benchmark::DoNotOptimize(block);
    }
    benchmark::ClobberMemory();
    for (void* block : blocks) {
      if (kPool) {
        MemoryPool::DeleteMemory(block);
      } else {
        std::free(block);
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size * 3));
}

void BM_PoolLargeRecords(benchmark::State& state) { LargeRecords<true>(state); }
void BM_MallocLargeRecords(benchmark::State& state) { LargeRecords<false>(state); }
BENCHMARK(BM_PoolLargeRecords)->Arg(256 << 10)->Arg(1 << 20)->Arg(4 << 20)->UseRealTime();
BENCHMARK(BM_MallocLargeRecords)->Arg(256 << 10)->Arg(1 << 20)->Arg(4 << 20)->UseRealTime();

// Allocated on the benchmark thread, freed on a second thread that receives
// the blocks through an SPSC queue: the decoder -> application pattern.
template <bool kPool>
void CrossThread(benchmark::State& state) {
  MemoryPoolMPMC* pool = SharedPool();
  const auto size = static_cast<uint64_t>(state.range(0));
  auto* queue = wug::variant::SPSCQueueImpl::Create("bench", 4096, 8);
  std::atomic<bool> done{false};
  std::thread freer([&] {
    void* block = nullptr;
    for (;;) {
      if (queue->TryPop(&block) == 0) {
        if (kPool) {
          MemoryPool::DeleteMemory(block);
        } else {
          std::free(block);
        }
      } else if (done.load(std::memory_order_acquire)) {
        if (queue->TryPop(&block) != 0) return;
        if (kPool) {
          MemoryPool::DeleteMemory(block);
        } else {
          std::free(block);
        }
      } else {
        wug::impl::CpuPause();
      }
    }
  });
  for (auto _ : state) {
    void* block = kPool ? pool->NewMemoryNonblock(size) : std::malloc(size);
    benchmark::DoNotOptimize(block);
    while (queue->TryPush(&block) != 0) wug::impl::CpuPause();
  }
  done.store(true, std::memory_order_release);
  freer.join();
  wug::variant::SPSCQueueImpl::Delete(queue);
  state.SetItemsProcessed(state.iterations());
}

void BM_PoolCrossThread(benchmark::State& state) { CrossThread<true>(state); }
void BM_MallocCrossThread(benchmark::State& state) { CrossThread<false>(state); }
BENCHMARK(BM_PoolCrossThread)->Arg(64)->Arg(256)->Arg(4096)->UseRealTime();
BENCHMARK(BM_MallocCrossThread)->Arg(64)->Arg(256)->Arg(4096)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<bench::RatioPair> pairs;
  for (const char* size : {"64", "256", "4096"}) {
    for (const char* threads : {"1", "2", "4"}) {
      const std::string tail = std::string("/") + size + "/real_time/threads:" + threads;
      pairs.push_back({"BM_PoolAllocFree" + tail, "BM_MallocFree" + tail});
    }
    pairs.push_back({std::string("BM_PoolCrossThread/") + size + "/real_time",
                     std::string("BM_MallocCrossThread/") + size + "/real_time"});
  }
  for (const char* size : {"262144", "1048576", "4194304"}) {
    pairs.push_back({std::string("BM_PoolLargeRecords/") + size + "/real_time",
                     std::string("BM_MallocLargeRecords/") + size + "/real_time"});
  }
  return bench::RunWithRatios(argc, argv, pairs);
}
