// Pushed records per second over loopback, measured in the same run against
// a plain reader of the same bytes: a loopback writer playing the push
// service sends a burst of frames to a logged-on push channel, which cuts
// them into frames, queues them to its worker, decodes them into pool records
// and delivers them to a callback that releases them at once; the baseline is
// a socket on a thread of its own that only reads the same burst from the
// same kind of writer and copies it into a buffer. Both rows report records
// and bytes per second for the same burst, so the baseline is the ceiling
// for moving those bytes through the kernel once. The sending thread sleeps
// until a burst has arrived, so it takes no core from the receiving side.
// Rows and baselines run interleaved at random, five repetitions each; each
// pair has a ratio line on the wall clock and one on records per second of
// process CPU time.
//
// Before the benchmarks, a child process logs an application on through
// IHRVApi in colocation mode against the local platform (pushing nothing,
// run in a process of its own) and prints the resident memory Init added and
// the client process's CPU time and wake-ups per minute logged on and idle
// (measured over 60 s from 3 s after Init).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "arrivals.h"
#include "bench_ratios.h"
#include "coloc/channels/tcp_protocol_decode.h"
#include "coloc/core/memory_pool.h"
#include "coloc/core/output_impl.h"
#include "orvane/zyl/hrv_api.h"
#include "orvane/zyl/hrv_spi.h"
#include "ozm/wjp/ozm_api.h"
#include "ozm/wjp/ozm_spi.h"
#include "process_figures.h"
#include "push_loopback.h"
#include "sim/market_platform.h"
#include "sim/push_peer.h"
#include "wug/log.h"

namespace {

using namespace std::chrono_literals;
using sim::PushPeer;
using namespace bench::push_loopback;

// Drops every line before it is formatted.
class QuietLogger : public wug::log::Logger {
 public:
  QuietLogger() { set_min_log_level(wug::log::kFatal + 1); }
  void Log(uint32_t, uint32_t, const std::string&, const std::string&, uint32_t, const std::string&,
           const std::string&) override {}
};

// Counts the records and hands every block straight back.
class CountingSpi : public ozm::wjp::IOZMSpi {
 public:
  void OnKLine(ozm::wjp::KLine* data, uint32_t count, uint16_t) override {
    ozm::wjp::IOZMApi::FreeMemory(data);
    records.Add(count);
  }
  void OnSnapshotDerive(ozm::wjp::MDSnapshotDerive* data, uint32_t count) override {
    ozm::wjp::IOZMApi::FreeMemory(data);
    records.Add(count);
  }

  bench::Arrivals records;
};

// The library's side, set up once for the run: record pool, direct output
// to the counting callback, and a push channel logged on to a loopback
// writer that plays the push service.
struct PushRig {
  PushRig() {
    wug::log::Logger::InstallLogger(&logger);
    ozm::wjp::OutputImpl::Init(&spi, false);
    if (!ozm::wjp::MemoryPool::Init()) std::abort();
    uint16_t port = 0;
    listener = ListenLoopback(&port);
    ozm::wjp::PushChannelSettings settings;
    settings.remark = "[TCP|bench|]";
    settings.relay_ip = "127.0.0.1";
    settings.relay_port = port;
    settings.username = "bench";
    if (!channel.Init(settings)) std::abort();
    writer = AcceptWriter(listener);
    // The relay preamble, then the logon frame.
    ReadExactly(writer, 17);
    const std::string header = ReadExactly(writer, 10);
    uint32_t body = 0;
    std::memcpy(&body, header.data(), sizeof(body));
    ReadExactly(writer, body);
    SendAll(writer, PushPeer::Frame(PushPeer::LogonAnswerItem(0, "bench")));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (channel.state() != ozm::wjp::kSessionLogon) {
      if (std::chrono::steady_clock::now() > deadline) std::abort();
      std::this_thread::sleep_for(1ms);
    }
    // Heartbeats from the channel are read and dropped.
    drain = std::thread([fd = writer] {
      char sink[4096];
      while (::recv(fd, sink, sizeof(sink), 0) > 0) {
      }
    });
  }
  ~PushRig() {
    channel.Release();
    ::shutdown(writer, SHUT_RDWR);
    drain.join();
    ::close(writer);
    ::close(listener);
    ozm::wjp::OutputImpl::Release();
    wug::log::Logger::InstallLogger(nullptr);
  }

  QuietLogger logger;
  CountingSpi spi;
  ozm::wjp::TcpProtocolDecode channel;
  int listener = -1;
  int writer = -1;
  std::thread drain;
};

// Made at the first use; main stops them once the benchmarks have run.
std::unique_ptr<PushRig> g_push_rig;
std::unique_ptr<PlainRig> g_plain_rig;

PushRig& Rig() {
  if (!g_push_rig) g_push_rig = std::make_unique<PushRig>();
  return *g_push_rig;
}

PlainRig& Plain() {
  if (!g_plain_rig) g_plain_rig = std::make_unique<PlainRig>();
  return *g_plain_rig;
}

void BM_PushedRecordsToTheCallback(benchmark::State& state) {
  PushRig& rig = Rig();
  int64_t records = 0;
  const std::string burst = BuildBurst(static_cast<Kind>(state.range(0)), &records);
  for (auto _ : state) {
    const uint64_t target = rig.spi.records.count() + static_cast<uint64_t>(records);
    SendAll(rig.writer, burst);
    rig.spi.records.WaitFor(target);
  }
  state.SetItemsProcessed(state.iterations() * records);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(burst.size()));
}
BENCHMARK(BM_PushedRecordsToTheCallback)
    ->ArgName("kind")
    ->Arg(kKLine)
    ->Arg(kSnapshotDerive)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_PlainLoopbackReadAndCopy(benchmark::State& state) {
  RunPlainLoopback(state, Plain(), static_cast<Kind>(state.range(0)));
}
BENCHMARK(BM_PlainLoopbackReadAndCopy)
    ->ArgName("kind")
    ->Arg(kKLine)
    ->Arg(kSnapshotDerive)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// Frees what it is given.
class IdleSpi : public orvane::zyl::IHRVSpi {
 public:
  void OnLogon(orvane::zyl::LogonResponse* rsp) override { orvane::zyl::IHRVApi::FreeMemory(rsp); }
};

// Runs the local platform (pushing nothing) in a process of its own, so that
// its market generator's ticks and its answers stay out of the client's
// figures; writes its port to `port_out` and lives until `stop_in` closes.
[[noreturn]] void RunIdlePlatform(int port_out, int stop_in) {
  sim::MarketOptions options;
  options.rate = 0;
  options.securities.clear();
  options.username = "bench";
  options.password = "bench-password";
  sim::MarketPlatform platform(options);
  const uint16_t port = platform.Start();
  if (::write(port_out, &port, sizeof(port)) != sizeof(port)) ::_exit(1);
  ::close(port_out);
  char byte = 0;
  while (::read(stop_in, &byte, 1) > 0) {
  }
  platform.Stop();
  ::_exit(0);
}

// In a child process, so that the library's singletons of the benchmarks
// below start fresh: default settings, logged on, nothing subscribed. The
// CPU time is the client process's alone (the platform runs in another).
void PrintIdleFigures() {
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child < 0) return;
  if (child > 0) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return;
  }
  int port_pipe[2];
  int stop_pipe[2];
  if (::pipe(port_pipe) != 0 || ::pipe(stop_pipe) != 0) ::_exit(1);
  const pid_t platform_process = ::fork();
  if (platform_process < 0) ::_exit(1);
  if (platform_process == 0) {
    ::close(port_pipe[0]);
    ::close(stop_pipe[1]);
    RunIdlePlatform(port_pipe[1], stop_pipe[0]);
  }
  ::close(port_pipe[1]);
  ::close(stop_pipe[0]);
  uint16_t port = 0;
  const bool have_port = ::read(port_pipe[0], &port, sizeof(port)) == sizeof(port) && port != 0;
  ::close(port_pipe[0]);
  auto stop_platform = [&] {
    ::close(stop_pipe[1]);
    int status = 0;
    ::waitpid(platform_process, &status, 0);
  };
  if (!have_port) {
    std::printf("idle client: the local platform did not start, no figures\n");
    std::fflush(stdout);
    stop_platform();
    ::_exit(1);
  }
  char home[] = "/tmp/zyl-bench-XXXXXX";
  if (::mkdtemp(home) == nullptr) ::_exit(1);
  ::setenv("HOME", home, 1);
  orvane::zyl::Cfg cfg;
  std::memset(&cfg, 0, sizeof(cfg));
  std::strcpy(cfg.server_vip, "127.0.0.1");
  cfg.port = port;
  std::strcpy(cfg.username, "bench");
  std::strcpy(cfg.password, "bench-password");
  cfg.channel_mode = orvane::zyl::kChannelModeTcp;
  IdleSpi spi;
  const uint64_t before = bench::ResidentBytes();
  if (orvane::zyl::IHRVApi::Init(&spi, cfg, orvane::zyl::kColocationMode) != 0) {
    std::printf("idle client: Init against the local platform failed, no figures\n");
    std::fflush(stdout);
    stop_platform();
    ::_exit(1);
  }
  const uint64_t after = bench::ResidentBytes();
  const bench::IdleRates idle = bench::MeasureIdle();
  orvane::zyl::IHRVApi::Release();
  stop_platform();
  const double mib = 1024.0 * 1024.0;
  std::printf("resident memory: %.1f MiB before Init, %.1f MiB after, %.1f MiB added (goal < 64)\n",
              static_cast<double>(before) / mib, static_cast<double>(after) / mib,
              static_cast<double>(after - std::min(before, after)) / mib);
  std::printf(
      "idle CPU: colocation: %.1f ms CPU per minute, %.0f wake-ups (voluntary context switches) "
      "per minute, logged on and idle, client process alone, over %.0f s from 3 s after Init "
      "(goal: heartbeats and periodic tasks only)\n",
      idle.cpu_ms_per_minute, idle.wakeups_per_minute, idle.seconds);
  std::fflush(stdout);
  std::filesystem::remove_all(home);
  ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  PrintIdleFigures();
  const int result =
      bench::RunWithRatios(argc, argv,
                           {{"BM_PushedRecordsToTheCallback/kind:0/process_time/real_time",
                             "BM_PlainLoopbackReadAndCopy/kind:0/process_time/real_time", true},
                            {"BM_PushedRecordsToTheCallback/kind:1/process_time/real_time",
                             "BM_PlainLoopbackReadAndCopy/kind:1/process_time/real_time", true}},
                           5);
  g_push_rig.reset();
  g_plain_rig.reset();
  return result;
}
