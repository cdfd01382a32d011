// The internet push path from received frames to the application, measured
// in the same run beside its baseline: zstd decompression of the same frames
// plus a RapidJSON DOM parse of every document. 200 "Y" frames of 50
// documents (the first frame whole MDSnapshots of 50 securities, then
// deltas, every fifth document a 1-minute K-line) go in memory through
// PushImpl::OnMessage of a push channel logged on to the sim gateway (frame
// unpacking, routing, sequence check, conversion, distribution thread) to a
// callback object that counts and frees each record. Both rows report
// documents per second (items_per_second) and decompressed megabytes per
// second (column decompressed_MB, 10^6 bytes of document text per second);
// the ratio line compares documents per second.
//
// After the table the program prints two figures measured before the
// benchmarks ran, with ITEVNapi logged on to the sim gateway with the
// default settings and no subscription: the resident memory Init added
// (/proc/self/statm before and after) and the CPU time and wake-ups
// (voluntary context switches) per minute of the client's process (the sim
// gateway runs in another) idle, measured over 60 s from 3 s after Init
// (getrusage).
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_ratios.h"
#include "internet/core/check_permission.h"
#include "internet/core/handle_file.h"
#include "internet/core/hide_cfg.h"
#include "internet/core/indicator_collect.h"
#include "internet/core/memory_pool.h"
#include "internet/core/session.h"
#include "internet/push/push_impl.h"
#include "ozm/tevn/tevn_api.h"
#include "ozm/tevn/tevn_spi.h"
#include "process_figures.h"
#include "sim/temp_home.h"
#include "sim/test_pki.h"
#include "sim/wss_gateway.h"
#include "tevn_push_frames.h"
#include "wug/log.h"

namespace {

namespace tevn = ::ozm::tevn;
using namespace std::chrono_literals;

class CountingSpi : public tevn::ITEVNspi {
public:
  void OnMDSnapshot(tevn::MDSnapshot *data, uint32_t) override {
    tevn::ITEVNapi::FreeMemory(data);
    Count();
  }
  void OnKLine(tevn::KLine *data, uint32_t, uint32_t) override {
    tevn::ITEVNapi::FreeMemory(data);
    Count();
  }
  // Sleeps until `n` records have arrived in all; false after 60 s.
  bool WaitFor(uint64_t n) {
    target_.store(n);
    std::unique_lock<std::mutex> lock(mutex_);
    return done_.wait_for(lock, 60s, [&] { return records_.load() >= n; });
  }

private:
  void Count() {
    if (records_.fetch_add(1) + 1 < target_.load())
      return;
    std::lock_guard<std::mutex> lock(mutex_);
    done_.notify_all();
  }
  std::atomic<uint64_t> records_{0};
  std::atomic<uint64_t> target_{~uint64_t{0}};
  std::mutex mutex_;
  std::condition_variable done_;
};

template <size_t N> void Set(char (&field)[N], const std::string &text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N));
}

tevn::Cfg GatewayCfg(uint16_t port) {
  tevn::Cfg cfg;
  Set(cfg.server_vip, "127.0.0.1");
  cfg.port = port;
  Set(cfg.username, "u");
  Set(cfg.password, "p");
  return cfg;
}

// Answers the first logon request the gateway receives; false when none
// came within 10 s.
bool AnswerLogon(sim::WssGateway &gateway) {
  if (!gateway.WaitForMessages(1, 10s))
    return false;
  const sim::WssGateway::Frame request = gateway.Messages()[0];
  rapidjson::Document doc;
  doc.Parse(request.bytes.c_str(), request.bytes.size());
  uint64_t id = 0;
  if (!doc.HasParseError() && doc.IsObject() && doc.HasMember("headers") &&
      doc["headers"].IsObject() && doc["headers"].HasMember("id") &&
      doc["headers"]["id"].IsUint64()) {
    id = doc["headers"]["id"].GetUint64();
  }
  return gateway.SendText(
      request.connection,
      R"({"headers":{"id":)" + std::to_string(id) +
          R"(,"tag":"OnRspLogon","token":"T"},"status":0,"data":{"virtual_ip":"",)"
          R"("subscribe_limit_num":5,"total_control":1,"used_week_flow":0,"push_bandwidth":1,)"
          R"("query_bandwidth":1,"permission_code":"3","function_id_permission":""},)"
          R"("factor_type":[]})");
}

// The push channel of one logged-on session; the benchmark feeds its frames
// to OnMessage on the benchmark thread, standing in for the link's I/O
// thread (the gateway sends nothing else meanwhile, so OnMessage keeps its
// single caller).
struct LoggedOnPush {
  LoggedOnPush() {
    const uint16_t port = gateway.Listen("127.0.0.1");
    if (port == 0)
      return;
    tevn::HideCfg hide;
    if (!tevn::HandleFile().HandleTevnJson(session, hide))
      return; // default settings
    if (!tevn::MemoryPool::Init())
      return;
    push = std::make_shared<tevn::PushImpl>(
        session, std::make_shared<tevn::CheckPermission>(),
        std::make_shared<tevn::IndicatorCollect>(session));
    const tevn::Cfg cfg = GatewayCfg(port);
    auto result = std::async(std::launch::async,
                             [&] { return push->Init(&spi, cfg, hide); });
    ok = AnswerLogon(gateway) && result.get() == 0;
  }
  ~LoggedOnPush() {
    if (push != nullptr)
      push->Release();
  }

  sim::WssGateway gateway;
  std::shared_ptr<tevn::Session> session = std::make_shared<tevn::Session>();
  std::shared_ptr<tevn::PushImpl> push;
  CountingSpi spi;
  bool ok = false;
  uint64_t round = 0;
  uint64_t records = 0;
};

std::unique_ptr<LoggedOnPush> g_push;

void BM_PushFramesToCallback(benchmark::State &state) {
  if (g_push == nullptr)
    g_push = std::make_unique<LoggedOnPush>();
  LoggedOnPush &push = *g_push;
  if (!push.ok) {
    state.SkipWithError("the push channel did not log on to the sim gateway");
    return;
  }
  size_t text_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bench::PushFrames pass = bench::MakePushFrames(++push.round);
    text_bytes = pass.text_bytes;
    state.ResumeTiming();
    for (const std::string &frame : pass.frames)
      push.push->OnMessage(frame);
    push.records += bench::kPushFrames * bench::kPushPerFrame;
    if (!push.spi.WaitFor(push.records)) {
      state.SkipWithError("records missing");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          bench::kPushFrames * bench::kPushPerFrame);
  state.counters["decompressed_MB"] =
      benchmark::Counter(static_cast<double>(state.iterations()) *
                             static_cast<double>(text_bytes) / 1e6,
                         benchmark::Counter::kIsRate);
}

void BM_Baseline_DecompressAndParse(benchmark::State &state) {
  const bench::PushFrames pass = bench::MakePushFrames(1);
  const auto &frames = pass.frames;
  const size_t text_bytes = pass.text_bytes;
  std::vector<char> buffer(text_bytes + 1);
  // One decompression context kept across frames, as the link keeps one.
  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx *)> dctx(ZSTD_createDCtx(),
                                                           ZSTD_freeDCtx);
  for (auto _ : state) {
    for (const std::string &frame : frames) {
      const size_t n = ZSTD_decompressDCtx(dctx.get(), buffer.data(), buffer.size(),
                                           frame.data() + 1, frame.size() - 1);
      size_t begin = 0;
      for (size_t i = 0; i <= n; ++i) {
        if (i < n && buffer[i] != '`')
          continue;
        rapidjson::Document doc;
        doc.Parse(buffer.data() + begin, i - begin);
        benchmark::DoNotOptimize(doc.IsObject());
        begin = i + 1;
      }
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          bench::kPushFrames * bench::kPushPerFrame);
  state.counters["decompressed_MB"] =
      benchmark::Counter(static_cast<double>(state.iterations()) *
                             static_cast<double>(text_bytes) / 1e6,
                         benchmark::Counter::kIsRate);
}

BENCHMARK(BM_PushFramesToCallback)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_DecompressAndParse)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

struct IdleFigures {
  bool ok = false;
  uint64_t before = 0;
  uint64_t after = 0;
  bench::IdleRates rates;
};

// The sim gateway in a process of its own, so that its answers stay out of
// the client's figures: answers the logon, writes its port to `port_out`
// first, and lives until `stop_in` closes.
[[noreturn]] void RunIdleGateway(int port_out, int stop_in) {
  sim::WssGateway gateway;
  const uint16_t port = gateway.Listen("127.0.0.1");
  if (::write(port_out, &port, sizeof(port)) != sizeof(port))
    ::_exit(1);
  ::close(port_out);
  if (port != 0)
    AnswerLogon(gateway);
  char byte = 0;
  while (::read(stop_in, &byte, 1) > 0) {
  }
  ::_exit(0);
}

// ITEVNapi logged on with the default settings and no subscription; the CPU
// time is this process's, the gateway's process apart.
IdleFigures MeasureIdleClient() {
  IdleFigures figures;
  int port_pipe[2];
  int stop_pipe[2];
  if (::pipe(port_pipe) != 0)
    return figures;
  if (::pipe(stop_pipe) != 0) {
    ::close(port_pipe[0]);
    ::close(port_pipe[1]);
    return figures;
  }
  std::fflush(stdout);
  const pid_t gateway_process = ::fork();
  if (gateway_process == 0) {
    ::close(port_pipe[0]);
    ::close(stop_pipe[1]);
    RunIdleGateway(port_pipe[1], stop_pipe[0]);
  }
  ::close(port_pipe[1]);
  ::close(stop_pipe[0]);
  uint16_t port = 0;
  const bool have_port =
      gateway_process > 0 &&
      ::read(port_pipe[0], &port, sizeof(port)) == sizeof(port) && port != 0;
  ::close(port_pipe[0]);
  if (have_port) {
    tevn::ITEVNspi spi;
    const tevn::Cfg cfg = GatewayCfg(port);
    figures.before = bench::ResidentBytes();
    figures.ok = tevn::ITEVNapi::Init(&spi, cfg) == 0;
    figures.after = bench::ResidentBytes();
    if (figures.ok)
      figures.rates = bench::MeasureIdle();
    tevn::ITEVNapi::Release();
  }
  ::close(stop_pipe[1]);
  if (gateway_process > 0) {
    int status = 0;
    ::waitpid(gateway_process, &status, 0);
  }
  return figures;
}

} // namespace

int main(int argc, char **argv) {
  wug::log::g_log_min_level->store(wug::log::kWarn);
  sim::TempHome home(sim::TestPki::Shared().ca_pem);
  const IdleFigures idle = MeasureIdleClient();
  const int result =
      bench::RunWithRatios(argc, argv,
                           {{"BM_PushFramesToCallback/real_time",
                             "BM_Baseline_DecompressAndParse/real_time"}});
  g_push.reset();
  if (!idle.ok) {
    std::printf(
        "idle client: Init against the sim gateway failed, no figures\n");
    return result;
  }
  const double mib = 1024.0 * 1024.0;
  std::printf(
      "resident memory: %.1f MiB before Init, %.1f MiB after, %.1f MiB added "
      "(goal < 64)\n",
      static_cast<double>(idle.before) / mib,
      static_cast<double>(idle.after) / mib,
      static_cast<double>(idle.after - std::min(idle.before, idle.after)) /
          mib);
  std::printf("idle CPU: internet: %.1f ms CPU per minute, %.0f wake-ups "
              "(voluntary context switches) per minute, logged on and idle, "
              "client process alone, over %.0f s from 3 s after Init (goal: "
              "heartbeats and periodic tasks only)\n",
              idle.rates.cpu_ms_per_minute, idle.rates.wakeups_per_minute,
              idle.rates.seconds);
  return result;
}
