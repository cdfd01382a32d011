// Ratios of the benchmark rows to their baselines measured in the same run:
// after the usual table, one line per pair,
//   ratio  <row>  /  <baseline>  =  0.83x
// comparing items per second. A pair whose rows did not run (filtered out)
// is left out. With repetitions (--benchmark_repetitions), each row's rate
// is the median of its repetitions; a program can ask for them itself, run
// interleaved at random with the other rows' so that a slow phase of the
// machine falls on rows and baselines alike.
//
// A pair marked `cpu` (rows timed by the wall clock that also call
// MeasureProcessCPUTime) gets a second line,
//   ratio  cpu  <row>  /  <baseline>  =  0.61x
// comparing items per second of the process's CPU time, all threads added:
// a row that spreads its work over more threads than its baseline gains on
// the wall clock, not on this line.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct RatioPair {
  std::string row;       // full benchmark name as printed, e.g. "BM_X/kind:0/real_time"
  std::string baseline;  // the same for its baseline
  bool cpu = false;      // also print the ratio on process CPU time
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter(std::vector<RatioPair> pairs, OutputOptions options)
      : ConsoleReporter(options), pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const auto rate = run.counters.find("items_per_second");
      if (rate == run.counters.end()) continue;
      Rates& rates = rates_[run.benchmark_name()];
      rates.wall.push_back(rate->second.value);
      // items_per_second is per second of the row's own clock (wall or CPU);
      // scaled by the two accumulated times it is per second of CPU time.
      if (run.cpu_accumulated_time > 0) {
        const double clock = run.run_name.time_type.empty() ? run.cpu_accumulated_time
                                                            : run.real_accumulated_time;
        rates.cpu.push_back(rate->second.value * clock / run.cpu_accumulated_time);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const RatioPair& pair : pairs_) {
      const auto row = rates_.find(pair.row);
      const auto base = rates_.find(pair.baseline);
      if (row == rates_.end() || base == rates_.end()) continue;
      Print("", pair, row->second.wall, base->second.wall);
      if (pair.cpu) Print("cpu  ", pair, row->second.cpu, base->second.cpu);
    }
    std::fflush(stdout);
  }

 private:
  struct Rates {
    std::vector<double> wall;  // items per second as the row reports them
    std::vector<double> cpu;   // items per second of process CPU time
  };

  static void Print(const char* kind, const RatioPair& pair, const std::vector<double>& row,
                    const std::vector<double>& base) {
    if (row.empty() || base.empty()) return;
    const double base_rate = Median(base);
    if (base_rate <= 0) return;
    std::printf("ratio  %s%-52s /  %-52s = %6.3fx", kind, pair.row.c_str(), pair.baseline.c_str(),
                Median(row) / base_rate);
    if (row.size() > 1 || base.size() > 1) {
      std::printf("  (medians of %zu and %zu repetitions)", row.size(), base.size());
    }
    std::printf("\n");
  }

  static double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }

  std::vector<RatioPair> pairs_;
  std::map<std::string, Rates> rates_;
};

// The console's options as Google Benchmark's own reporter would take them
// from --benchmark_color (auto: colour only on a terminal) and
// --benchmark_counters_tabular; the library keeps its flag values to itself.
inline benchmark::ConsoleReporter::OutputOptions OutputOptionsFromFlags(int argc, char** argv) {
  std::string color = "auto";
  bool tabular = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strncmp(arg, "--benchmark_color=", 18) == 0) color = arg + 18;
    if (std::strcmp(arg, "--benchmark_counters_tabular") == 0 ||
        std::strcmp(arg, "--benchmark_counters_tabular=true") == 0) {
      tabular = true;
    }
    if (std::strcmp(arg, "--benchmark_counters_tabular=false") == 0) tabular = false;
  }
  bool colored;
  if (color == "auto") {
    const char* term = std::getenv("TERM");
    colored = isatty(STDOUT_FILENO) && term != nullptr && std::strcmp(term, "dumb") != 0;
  } else {
    colored = color == "true" || color == "yes" || color == "1" || color == "on";
  }
  int options = benchmark::ConsoleReporter::OO_None;
  if (colored) options |= benchmark::ConsoleReporter::OO_Color;
  if (tabular) options |= benchmark::ConsoleReporter::OO_Tabular;
  return static_cast<benchmark::ConsoleReporter::OutputOptions>(options);
}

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
  const auto options = OutputOptionsFromFlags(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(pairs), options);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
