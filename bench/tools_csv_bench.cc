// The public kit's CSV recorder, measured in one run:
//   - 100000 MDSnapshotL2 rows through Tools::WriteQueryStockSnapshot into a
//     file of a temporary folder;
//   - baseline: std::to_chars of the same numbers into memory (the floor of
//     any decimal CSV writer);
//   - baseline: one write of the same bytes the recorder produced, to the
//     same kind of file.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orvane/zyl/hrv_tools.h"
#include "wug/log.h"

namespace {

using orvane::zyl::MDSnapshotL2;
using orvane::zyl::Tools;

constexpr uint32_t kRows = 100000;

// Zeroing each record first fixes the bytes of every field the loop leaves unset, so the recorder
// sees the same input on every run.
std::vector<MDSnapshotL2> MakeRecords() {
  std::vector<MDSnapshotL2> records(kRows);
  for (uint32_t i = 0; i < kRows; ++i) {
    MDSnapshotL2& r = records[i];
    std::memset(&r, 0, sizeof(r));
    r.market_type = 101;
    std::memcpy(r.security_code, "600000", 6);
    std::memcpy(r.trading_phase_code, "T111", 4);
    r.orig_time = 20261212093000000 + i;
    r.pre_close_price = 1234500000;
    // The last price rises by 100 per row, and each book level steps 1000 away from it; for row 2,
    // last is 1234500200, bid[1] 1234499200 and offer[1] 1234501200.
    r.last_price = 1234500000 + i * 100;
    for (int l = 0; l < 10; ++l) {
      r.bid_price[l] = r.last_price - l * 1000;
      r.offer_price[l] = r.last_price + l * 1000;
      r.bid_volume[l] = 100 * (l + 1) + i;
      r.offer_volume[l] = 200 * (l + 1) + i;
    }
    r.num_trades = i;
    r.total_volume_trade = int64_t{i} * 1000;
    r.total_value_trade = int64_t{i} * 12345000;
  }
  return records;
}

const std::vector<MDSnapshotL2>& Records() {
  // Built once on the first call and shared by all three benchmarks, so generating the rows is
  // never timed.
  static const std::vector<MDSnapshotL2> records = MakeRecords();
  return records;
}

struct TempFolder {
  TempFolder() {
    std::string pattern = (boost::filesystem::temp_directory_path() / "zyl_bench_XXXXXX").string();
    // mkdtemp creates the folder, replacing the six X's of the pattern buffer in place with a
    // unique name.
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    boost::system::error_code ec;
    // The error_code overload keeps the destructor from throwing if the folder cannot be removed.
    boost::filesystem::remove_all(path, ec);
  }
  std::string path;
};

void BM_WriteQueryStockSnapshotL2(benchmark::State& state) {
  wug::log::g_log_min_level->store(wug::log::kError);
  TempFolder folder;
  auto& records = const_cast<std::vector<MDSnapshotL2>&>(Records());
  for (auto _ : state) {
    // Restarting the recorder happens outside the timed region, so each timed iteration measures
    // only the write of 100000 rows into fresh files.
    state.PauseTiming();
    Tools::Release();
    Tools::Init(folder.path);  // truncates the files
    state.ResumeTiming();
    Tools::WriteQueryStockSnapshot(records.data(), kRows);
  }
  Tools::Release();
  state.SetItemsProcessed(state.iterations() * kRows);
  // Bytes per iteration come from the file left by the last iteration, taking every iteration to
  // write the same size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(boost::filesystem::file_size(
                              folder.path + "/csvfile/query/StockSnapshotL2.csv")));
}
BENCHMARK(BM_WriteQueryStockSnapshotL2)->Unit(benchmark::kMillisecond);

// Every number of the row through std::to_chars into one memory buffer.
void BM_ToCharsSameNumbers(benchmark::State& state) {
  const auto& records = Records();
  std::string buffer;
  // Reserving 64 MiB up front means the appends normally do not reallocate while timed.
  buffer.reserve(64u << 20);
  for (auto _ : state) {
    buffer.clear();
    // 24 chars hold any int64 in decimal, which needs at most 20.
    char tmp[24];
    for (const MDSnapshotL2& r : records) {
      // 8 + 40 + 15 numbers, the whole row's numeric content.
      int64_t values[61];
      // A single copy takes 61 consecutive 8-byte fields starting at pre_close_price, so this
      // depends on those fields lying contiguously in the record.
      std::memcpy(values, &r.pre_close_price, 6 * 8 + 40 * 8 + 15 * 8);
      auto res = std::to_chars(tmp, tmp + sizeof(tmp), r.market_type);
      buffer.append(tmp, res.ptr);
      res = std::to_chars(tmp, tmp + sizeof(tmp), r.orig_time);
      buffer.append(tmp, res.ptr);
      for (int64_t v : values) {
        res = std::to_chars(tmp, tmp + sizeof(tmp), v);
        buffer.append(tmp, res.ptr);
        buffer.push_back(',');
      }
      buffer.push_back('\n');
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ToCharsSameNumbers)->Unit(benchmark::kMillisecond);

// The recorder's own output, written back in one write and one flush.
void BM_OneWriteOfSameBytes(benchmark::State& state) {
  TempFolder folder;
  auto& records = const_cast<std::vector<MDSnapshotL2>&>(Records());
  // The recorder runs once, untimed, and is released before its file is read back as the bytes to
  // write.
  Tools::Init(folder.path);
  Tools::WriteQueryStockSnapshot(records.data(), kRows);
  Tools::Release();
  std::string bytes;
  {
    std::ifstream in(folder.path + "/csvfile/query/StockSnapshotL2.csv", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string path = folder.path + "/plain.csv";
  for (auto _ : state) {
    state.PauseTiming();
    // Opening with truncation is untimed; the stream closes when it leaves scope at the end of the
    // body, which is still timed.
    std::ofstream out(path, std::ios::out | std::ios::trunc | std::ios::binary);
    state.ResumeTiming();
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_OneWriteOfSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
