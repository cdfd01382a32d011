// Ratios of the benchmark rows to their baselines measured in the same run:
// after the usual table, one line per pair,
//   ratio  <row>  /  <baseline>  =  0.83x
// comparing items per second. A pair whose rows did not run (filtered out)
// is left out.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct RatioPair {
  std::string row;       // full benchmark name as printed, e.g. "BM_X/kind:0/real_time"
  std::string baseline;  // the same for its baseline
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<RatioPair> pairs) : pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const auto rate = run.counters.find("items_per_second");
      if (rate != run.counters.end()) rates_[run.benchmark_name()] = rate->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const RatioPair& pair : pairs_) {
      const auto row = rates_.find(pair.row);
      const auto base = rates_.find(pair.baseline);
      if (row == rates_.end() || base == rates_.end() || base->second <= 0) continue;
      std::printf("ratio  %-52s /  %-52s = %6.3fx\n", pair.row.c_str(), pair.baseline.c_str(),
                  row->second / base->second);
    }
    std::fflush(stdout);
  }

 private:
  std::vector<RatioPair> pairs_;
  std::map<std::string, double> rates_;
};

// The body of main() of a benchmark program with ratios.
inline int RunWithRatios(int argc, char** argv, std::vector<RatioPair> pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
