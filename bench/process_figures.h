// Figures of the whole process for the benchmarks that report what an idle,
// logged-on client costs: resident memory, CPU time and wake-ups.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <thread>

namespace bench {

inline uint64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0;
  uint64_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// User and system time of every thread of the process.
inline std::chrono::microseconds CpuTime() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Voluntary context switches of every thread of the process: each is a
// thread going to sleep, so each stands for one wake-up.
inline int64_t VoluntarySwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw;
}

// What an idle process costs per minute.
struct IdleRates {
  double cpu_ms_per_minute = 0;
  double wakeups_per_minute = 0;
  double seconds = 0;  // the window measured
};

// Measures the calling process idle: waits `settle` (the start-up's last
// answers and timers), then counts CPU time and wake-ups over `window`.
// The window is 60 s by default, a multiple of the period of every periodic
// task of the client (heartbeats, 30 s and 60 s checks), so that each runs
// its share of times whatever the phase. The measuring thread's own sleep is
// one wake-up, taken off.
inline IdleRates MeasureIdle(std::chrono::seconds settle = std::chrono::seconds(3),
                             std::chrono::seconds window = std::chrono::seconds(60)) {
  std::this_thread::sleep_for(settle);
  const auto cpu_before = CpuTime();
  const int64_t switches_before = VoluntarySwitches();
  const auto wall_before = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(window);
  const int64_t switches = VoluntarySwitches() - switches_before - 1;
  const auto cpu = CpuTime() - cpu_before;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  IdleRates rates;
  rates.seconds = seconds;
  rates.cpu_ms_per_minute = static_cast<double>(cpu.count()) / 1000.0 * 60.0 / seconds;
  rates.wakeups_per_minute = static_cast<double>(switches > 0 ? switches : 0) * 60.0 / seconds;
  return rates;
}

}  // namespace bench
