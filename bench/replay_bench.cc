// Replay throughput and cost, each beside a baseline measured in the same
// run:
//  - Stream: records per second that reach a counting IHistorySpi when five
//    tasks stream from the sim replay service over loopback, through the
//    replay module and the colocation history engine; beside a plain
//    loopback reader that reads the same frames from a writer sending them
//    prebuilt, cuts them at their headers and parses each body into a
//    RapidJSON DOM as the frames arrive.
//  - Decode: one 100-row stock snapshot body decoded into replay records and
//    converted into colocation records; beside a raw RapidJSON DOM parse of
//    the same body (the goal is at least half the baseline's rate).
//  - Idle: process CPU over 2 s with five silent open tasks; beside the
//    module not started.
// Ratio lines after the table compare the records per second of each row
// with its baseline's (both timed by the wall clock for the stream, both by
// CPU time for the decode).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <rapidjson/document.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_ratios.h"
#include "coloc/core/memory_pool.h"
#include "coloc/history/history_engine_impl.h"
#include "coloc/history/history_spi_wrapper.h"
#include "modules/replay/memory_pool.h"
#include "modules/replay/replay_row_decoders.h"
#include "ozm/wjp/ozm_api.h"
#include "ozm/wjp/ozm_spi.h"
#include "sim/loop.h"
#include "sim/relay.h"
#include "sim/replay_peer.h"
#include "wug/log.h"

namespace {

using namespace std::chrono_literals;
using sim::Bytes;
using sim::ReplayPeer;

constexpr int kTasks = 5;
constexpr uint16_t kPacketsPerTask = 40;
constexpr int kRowsPerPacket = 50;

class QuietLogger : public wug::log::Logger {
 public:
  QuietLogger() { set_min_log_level(wug::log::kFatal + 1); }
  void Log(uint32_t, uint32_t, const std::string&, const std::string&, uint32_t, const std::string&,
           const std::string&) override {}
};

std::string StockRow(int i) {
  std::string row =
      "6000" + std::to_string(10 + i % 90) + ".sh,93000" + std::to_string(i) + ",T111";
  for (int f = 3; f < 28; ++f) {
    row += ",";
    row += (f >= 9 && f <= 12) ? "102300|102310|102320|102330|102340|102350|102360|102370|"
                                 "102380|102390"
                               : std::to_string(100000 + f * 7 + i);
  }
  return row;
}

std::vector<std::string> Rows(int n) {
  std::vector<std::string> rows;
  for (int i = 0; i < n; ++i) rows.push_back(StockRow(i));
  return rows;
}

// Counts records and final statuses; hands every block straight back.
class CountingHistory : public ozm::wjp::IHistorySpi {
 public:
  void OnMDSnapshot(const int64_t&, ozm::wjp::MDQuerySnapshot* data,
                    const uint32_t& count) override {
    ozm::wjp::IOZMApi::FreeMemory(data);
    records_.fetch_add(count, std::memory_order_relaxed);
  }
  void OnRspTaskStatus(const int64_t&, ozm::wjp::RspTaskStatus* status) override {
    int16_t state = 0;
    std::memcpy(&state, reinterpret_cast<const char*>(status) + 8, sizeof(state));
    ozm::wjp::IOZMApi::FreeMemory(status);
    if (state == 0 || state == 1 || state == 2) {
      std::lock_guard<std::mutex> lock(mu_);
      ++finals_;
      cv_.notify_all();
    }
  }
  void WaitFinals(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, 30s, [&] { return finals_ >= n; });
  }
  uint64_t records() const { return records_.load(); }

 private:
  std::atomic<uint64_t> records_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  int finals_ = 0;
};

// The sim relay and replay service, and the history engine logged on to it.
struct ReplayRig {
  ReplayRig() {
    wug::log::Logger::InstallLogger(&logger);
    if (!ozm::wjp::MemoryPool::Init()) std::abort();
    loop.Start();
    relay.Register(sim::kServiceReplay, &peer);
    const uint16_t port = relay.Start();
    // The body is built once and shared by every answer; each answer only
    // builds the headers in front of it, so the service's own cost stays out
    // of the measurement as it stays out of the baseline's prebuilt burst.
    auto body = std::make_shared<const Bytes>(ReplayPeer::RowsBody(Rows(kRowsPerPacket), "0", "1"));
    peer.SetSharedResponder([body](const sim::ReplayFrame& request) {
      std::vector<ReplayPeer::SharedFrame> out;
      if (request.json.find("\"subNum\":0") == std::string::npos) return out;
      for (uint16_t n = 1; n <= kPacketsPerTask; ++n) {
        out.push_back(
            {ReplayPeer::FrameHeader(10203, request.id, static_cast<uint32_t>(body->size()),
                                     kPacketsPerTask, n),
             body});
      }
      return out;
    });
    settings.sourceFrom = 1;
    settings.port = port;
    std::strcpy(settings.ip, "127.0.0.1");
    std::strcpy(settings.username, "bench");
  }
  ~ReplayRig() {
    relay.Register(sim::kServiceReplay, nullptr);
    peer.Stop();
    loop.Stop();
    wug::log::Logger::InstallLogger(nullptr);
  }
  // Starts the engine and waits for the replay logon.
  void Start(ozm::wjp::HistoryEngineImpl* engine) {
    if (!engine->Init(settings)) std::abort();
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, 10s, [&] { return logged_on; });
  }
  void OnLoggedOn() {
    std::lock_guard<std::mutex> lock(mu);
    logged_on = true;
    cv.notify_all();
  }

  QuietLogger logger;
  sim::Loop loop;
  sim::Relay relay{loop};
  sim::ReplayPeer peer{loop};
  ozm::modules::replay::ReplayService settings;
  std::mutex mu;
  std::condition_variable cv;
  bool logged_on = false;
};

ozm::wjp::ReqReplay Request(int64_t task_id, ozm::wjp::ReqHistoryItem* item) {
  ozm::wjp::ReqReplay req{};
  req.md_data_type = 10203;
  req.begin_date = req.end_date = 20240105;
  req.begin_time = 93000000;
  req.end_time = 150000000;
  req.task_id = task_id;
  req.req_items = item;
  req.item_cnt = 1;
  return req;
}

void BM_ReplayStreamFiveTasks(benchmark::State& state) {
  ReplayRig rig;
  ozm::wjp::HistoryEngineImpl engine([&rig] { rig.OnLoggedOn(); });
  rig.Start(&engine);
  ozm::wjp::ReqHistoryItem item{101, "600000"};
  int64_t next_id = 1;
  uint64_t records = 0;
  for (auto _ : state) {
    CountingHistory history;
    for (int t = 0; t < kTasks; ++t) {
      if (engine.ReqReplayTask(&history, Request(next_id++, &item)) != 0) std::abort();
    }
    history.WaitFinals(kTasks);
    records += history.records();
  }
  engine.Release();
  state.SetItemsProcessed(static_cast<int64_t>(records));
}
BENCHMARK(BM_ReplayStreamFiveTasks)->Unit(benchmark::kMillisecond)->UseRealTime();

// Parses the whole frames at the front of `buffer[from, to)` (19-byte header,
// then the body its length gives) into RapidJSON DOMs; returns the offset of
// the first frame not yet whole. Counts the rows of the bodies.
size_t ParseFrames(const std::string& buffer, size_t from, size_t to, uint64_t* rows) {
  constexpr size_t kHeader = 19;
  while (to - from >= kHeader) {
    uint32_t length = 0;
    std::memcpy(&length, buffer.data() + from + 11, sizeof(length));
    if (to - from < kHeader + length) break;
    rapidjson::Document doc;
    doc.Parse(buffer.data() + from + kHeader, length);
    if (!doc.HasParseError() && doc.IsObject() && doc.HasMember("body") && doc["body"].IsObject() &&
        doc["body"].HasMember("data") && doc["body"]["data"].IsArray()) {
      *rows += doc["body"]["data"].Size();
    }
    from += kHeader + length;
  }
  return from;
}

// The baseline: the same frames, sent prebuilt, read and parsed by a plain
// loopback socket.
void BM_LoopbackReaderSameBytes(benchmark::State& state) {
  const std::vector<std::string> rows = Rows(kRowsPerPacket);
  std::string burst;
  for (int t = 0; t < kTasks; ++t) {
    for (uint16_t n = 1; n <= kPacketsPerTask; ++n) {
      burst += ReplayPeer::Packet(10203, t + 1, kPacketsPerTask, n, rows, "1");
    }
  }
  // Loopback TCP like the replay connection.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const int reader = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(reader, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) std::abort();
  const int writer = ::accept(listener, nullptr, nullptr);
  std::string buffer(burst.size(), '\0');
  uint64_t records = 0;
  for (auto _ : state) {
    std::thread send([&] {
      size_t sent = 0;
      while (sent < burst.size()) {
        const ssize_t n = ::send(writer, burst.data() + sent, burst.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) std::abort();
        sent += static_cast<size_t>(n);
      }
    });
    size_t got = 0;
    size_t parsed = 0;
    uint64_t rows = 0;
    while (got < burst.size()) {
      const ssize_t n = ::recv(reader, &buffer[got], burst.size() - got, 0);
      if (n <= 0) std::abort();
      got += static_cast<size_t>(n);
      parsed = ParseFrames(buffer, parsed, got, &rows);
    }
    send.join();
    if (parsed != burst.size() || rows != uint64_t{kTasks} * kPacketsPerTask * kRowsPerPacket) {
      state.SkipWithError("the reader parsed fewer rows than were sent");
      break;
    }
    records += rows;
  }
  ::close(reader);
  ::close(writer);
  ::close(listener);
  state.SetItemsProcessed(static_cast<int64_t>(records));
}
BENCHMARK(BM_LoopbackReaderSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::string& StockBody() {
  static const std::string body = ReplayPeer::RowsBody(Rows(100), "0", "1");
  return body;
}

class DroppingHistory : public ozm::wjp::IHistorySpi {
 public:
  void OnMDSnapshot(const int64_t&, ozm::wjp::MDQuerySnapshot* data, const uint32_t&) override {
    ozm::wjp::IOZMApi::FreeMemory(data);
  }
};

void BM_DecodeStock100IntoColocationRecords(benchmark::State& state) {
  static QuietLogger logger;
  wug::log::Logger::InstallLogger(&logger);
  ozm::modules::replay::MemoryPool::Init();
  ozm::wjp::MemoryPool::Init();
  DroppingHistory history;
  ozm::wjp::HistorySpiWrapper wrapper(&history);
  const std::string& body = StockBody();
  for (auto _ : state) {
    const auto packet = ozm::modules::replay::ReplayRowDecoders::DoHandleReplayBody(
        body.data(), static_cast<uint32_t>(body.size()), 10203, 0);
    if (packet.result != 0 || packet.count != 100) std::abort();
    wrapper.OnReplayData(packet.records, packet.count, 1, packet.data_type);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  wug::log::Logger::InstallLogger(nullptr);
}
BENCHMARK(BM_DecodeStock100IntoColocationRecords);

void BM_RapidJsonDomParseSameBody(benchmark::State& state) {
  const std::string& body = StockBody();
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(body.data(), body.size());
    benchmark::DoNotOptimize(doc.IsObject());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_RapidJsonDomParseSameBody);

double ProcessCpuMillis() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void BM_IdleCpuFiveSilentTasks(benchmark::State& state) {
  ReplayRig rig;
  rig.peer.SetSharedResponder(nullptr);
  ozm::wjp::HistoryEngineImpl engine([&rig] { rig.OnLoggedOn(); });
  rig.Start(&engine);
  ozm::wjp::ReqHistoryItem item{101, "600000"};
  CountingHistory history;
  for (int t = 0; t < kTasks; ++t) {
    if (engine.ReqReplayTask(&history, Request(1000 + t, &item)) != 0) std::abort();
  }
  double cpu = 0;
  for (auto _ : state) {
    const double before = ProcessCpuMillis();
    std::this_thread::sleep_for(2s);
    cpu = ProcessCpuMillis() - before;
  }
  engine.Release();
  state.counters["cpu_ms_per_2s"] = cpu;
}
BENCHMARK(BM_IdleCpuFiveSilentTasks)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IdleCpuModuleNotStarted(benchmark::State& state) {
  double cpu = 0;
  for (auto _ : state) {
    const double before = ProcessCpuMillis();
    std::this_thread::sleep_for(2s);
    cpu = ProcessCpuMillis() - before;
  }
  state.counters["cpu_ms_per_2s"] = cpu;
}
BENCHMARK(BM_IdleCpuModuleNotStarted)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::RunWithRatios(
      argc, argv,
      {{"BM_ReplayStreamFiveTasks/real_time", "BM_LoopbackReaderSameBytes/real_time"},
       {"BM_DecodeStock100IntoColocationRecords", "BM_RapidJsonDomParseSameBody"}});
}
