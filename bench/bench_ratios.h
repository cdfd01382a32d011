// Ratios of the benchmark rows to their baselines measured in the same run:
// after the usual table, one line per pair,
//   ratio  <row>  /  <baseline>  =  0.83x
// comparing items per second. A pair whose rows did not run (filtered out)
// is left out. With repetitions (--benchmark_repetitions), each row's rate
// is the median of its repetitions; a program can ask for them itself, run
// interleaved at random with the other rows' so that a slow phase of the
// machine falls on rows and baselines alike.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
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
      if (rate != run.counters.end()) rates_[run.benchmark_name()].push_back(rate->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const RatioPair& pair : pairs_) {
      const auto row = rates_.find(pair.row);
      const auto base = rates_.find(pair.baseline);
      if (row == rates_.end() || base == rates_.end()) continue;
      const double base_rate = Median(base->second);
      if (base_rate <= 0) continue;
      std::printf("ratio  %-52s /  %-52s = %6.3fx", pair.row.c_str(), pair.baseline.c_str(),
                  Median(row->second) / base_rate);
      if (row->second.size() > 1 || base->second.size() > 1) {
        std::printf("  (medians of %zu and %zu repetitions)", row->second.size(),
                    base->second.size());
      }
      std::printf("\n");
    }
    std::fflush(stdout);
  }

 private:
  static double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }

  std::vector<RatioPair> pairs_;
  std::map<std::string, std::vector<double>> rates_;
};

// The body of main() of a benchmark program with ratios. With `repetitions`
// above 1, every row runs that many times, interleaved at random with the
// others (flags given on the command line still win).
inline int RunWithRatios(int argc, char** argv, std::vector<RatioPair> pairs, int repetitions = 1) {
  std::vector<std::string> defaults;
  if (repetitions > 1) {
    defaults.push_back("--benchmark_repetitions=" + std::to_string(repetitions));
    defaults.push_back("--benchmark_enable_random_interleaving=true");
  }
  std::vector<char*> args;
  args.push_back(argv[0]);
  for (std::string& flag : defaults) args.push_back(flag.data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  argc = static_cast<int>(args.size()) - 1;
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
