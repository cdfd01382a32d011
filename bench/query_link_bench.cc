// The query channel end to end on loopback TLS: the sim gateway answers each
// asynchronous K-line query with P packs of R rows (plain, or "Y" + zstd) and
// the channel delivers the joined records. Four queries are kept in flight so
// that several decoders have work. Reported as rows per second, with 1 and 4
// decoders, beside two baselines of the same run:
//   - BareLink: a bare query link (a Session with a handler that only counts)
//     receiving the same frames from the gateway: the transport's ceiling;
//   - UnpackParse: the same frames decompressed and parsed in process, with
//     no link and no conversion.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internet/core/memory_pool.h"
#include "internet/core/session.h"
#include "internet/core/thread_control.h"
#include "internet/query/query_impl.h"
#include "ozm/tevn/tevn_spi.h"
#include "sim/query_peer.h"
#include "sim/temp_home.h"
#include "sim/test_pki.h"
#include "sim/wss_gateway.h"
#include "wug/log.h"

namespace {

using namespace ozm::tevn;
using namespace std::chrono_literals;

// Each query is answered with kPacks packs of kRows rows, so one iteration moves kInFlight ×
// kPacks × kRows = 4 × 8 × 500 = 16,000 rows, the count every benchmark reports.
constexpr int kPacks = 8;
constexpr int kRows = 500;
constexpr int kInFlight = 4;

// A logger that drops everything, with its minimum level set above kFatal so no message passes the
// level check.
class Quiet : public wug::log::Logger {
 public:
  Quiet() { set_min_log_level(wug::log::kFatal + 1); }
  void Log(uint32_t, uint32_t, const std::string&, const std::string&, uint32_t, const std::string&,
           const std::string&) override {}
};

// Counts deliveries and frees them at once.
class CountingSpi : public IKlineSpi, public WssConnectConnHandler {
 public:
  // Serves both as the query channel's K-line SPI and as a bare session handler; each path frees
  // what it is given and bumps one shared count.
  void OnMDKLine(KLine* data, uint32_t, uint16_t) override {
    ITEVNapi::FreeMemory(data);
    Bump();
  }
  // A status reply also counts as a delivery, so WaitFor does not stall on a failed query; the
  // failure flag is read once timing ends.
  void OnStatus(RspQueryStatus* status) override {
    ITEVNapi::FreeMemory(status);
    failed_ = true;
    Bump();
  }
  void OnMessage(const std::string&) override { Bump(); }
  void OnClose() override {}
  void HandleHeartbeat(const std::string&) override {}
  // Waits at most 10 s for n deliveries, then subtracts n whether or not they all came, so a late
  // delivery counts toward the next call.
  void WaitFor(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, 10s, [&] { return seen_ >= n; });
    seen_ -= n;
  }
  bool failed() const { return failed_; }

 private:
  void Bump() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++seen_;
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  int seen_ = 0;
  std::atomic<bool> failed_{false};
};

// Builds packs numbered 1..kPacks, each saying kPacks in all and holding a JSON array of kRows
// quoted comma rows; `compressed` is left for the peer to apply.
std::vector<sim::QueryPeer::Pack> Packs(bool compressed) {
  std::vector<sim::QueryPeer::Pack> packs;
  for (int p = 1; p <= kPacks; ++p) {
    std::string data = "[";
    for (int i = 0; i < kRows; ++i) {
      if (i) data += ',';
      data += "\"600000,101," + std::to_string(202401020931LL + i) +
              ",1000,1100,900,1050,12300,4567800000\"";
    }
    data += ']';
    sim::QueryPeer::Pack pack;
    pack.tag = "10000";
    pack.pack_num = p;
    pack.all_pack_num = kPacks;
    pack.data = data;
    pack.compressed = compressed;
    packs.push_back(pack);
  }
  return packs;
}

// Members are built in declaration order, so the gateway exists before the peer binds to it and
// before the constructor body calls Listen; the session is then marked logged on without a logon
// exchange.
struct Bed {
  Bed() {
    static Quiet quiet;
    wug::log::Logger::InstallLogger(&quiet);
    MemoryPool::Init();
    Counter::GetInstance().Init(1000);
    port = gateway.Listen("127.0.0.1");
    SessionCfg cfg;
    cfg.port = port;
    cfg.server_vip = "127.0.0.1";
    cfg.vip_list = {"127.0.0.1"};
    cfg.username = "u1";
    cfg.token = "tok";
    cfg.certificate_file = home.CaFile();
    push = std::make_shared<Session>();
    push->Init(cfg);
    push->SetStatus(kSessionLogon);
  }
  sim::TempHome home{sim::TestPki::Shared().ca_pem};
  sim::WssGateway gateway;
  sim::QueryPeer peer{gateway};
  uint16_t port = 0;
  std::shared_ptr<Session> push;
};

Bed& TestBed() {
  static Bed* bed = new Bed();  // lives to process exit, with its threads
  return *bed;
}

// range(0) is the decoder count, range(1) the compression flag; each new QueryImpl shares the
// fixture's one logged-on session.
void Channel(benchmark::State& state) {
  Bed& bed = TestBed();
  const uint32_t decoders = static_cast<uint32_t>(state.range(0));
  const bool compressed = state.range(1) != 0;
  auto impl = std::make_shared<QueryImpl>();
  if (impl->Init(bed.push, nullptr, decoders) != 0) {
    state.SkipWithError("channel did not start");
    return;
  }
  const auto packs = Packs(compressed);
  CountingSpi spi;
  ReqKline req{};
  std::strcpy(req.security_code, "600000");
  req.market_type = 101;
  req.auto_complete = 1;
  req.period_type = 10000;
  QueueStoreParam param{};
  param.type = kQueryKline;
  // The cast picks the IKlineSpi base of the doubly derived CountingSpi; the request travels as
  // raw bytes copied into param.body.
  param.spi = static_cast<IKlineSpi*>(&spi);
  std::memcpy(param.body, &req, sizeof(req));
  for (auto _ : state) {
    // Answers are scripted before the queries are pushed, so each query finds one waiting; the
    // wait counts one delivery per query, the joined records.
    for (int q = 0; q < kInFlight; ++q) bed.peer.Script("ReqGetKline", packs);
    for (int q = 0; q < kInFlight; ++q) impl->Push(param);
    spi.WaitFor(kInFlight);
  }
  if (spi.failed()) state.SkipWithError("a query failed");
  impl->Release();
  state.SetItemsProcessed(state.iterations() * kInFlight * kPacks * kRows);
}

// Opens a second session with a counting handler and sends the same frames straight down its
// connection, so each frame counts once through OnMessage and the wait is for kInFlight × kPacks =
// 32 frames.
void BareLink(benchmark::State& state) {
  Bed& bed = TestBed();
  const bool compressed = state.range(0) != 0;
  auto session = std::make_shared<Session>();
  session->Init(bed.push->GetCfg());
  auto handler = std::make_shared<CountingSpi>();
  const size_t before = bed.gateway.Connections().size();
  if (!session->ReConnect(handler, false) || !bed.gateway.WaitForOpen(before + 1, 5s)) {
    state.SkipWithError("no link");
    return;
  }
  // The newest gateway connection, once the count has risen by one, is taken as this session's.
  const uint64_t connection = bed.gateway.Connections().back().id;
  std::vector<std::string> frames;
  for (const auto& pack : Packs(compressed)) {
    const std::string doc = sim::QueryPeer::Document(1, pack);
    frames.push_back(compressed ? sim::QueryPeer::Compress(doc) : doc);
  }
  for (auto _ : state) {
    for (int q = 0; q < kInFlight; ++q) {
      for (const auto& frame : frames) bed.gateway.SendBinary(connection, frame);
    }
    handler->WaitFor(kInFlight * kPacks);
  }
  session->Release("bench end");
  state.SetItemsProcessed(state.iterations() * kInFlight * kPacks * kRows);
}

// TestBed is called only for its setup (pool and quiet logger); Intake's callback receives each
// parsed document and discards it.
void UnpackParse(benchmark::State& state) {
  TestBed();
  const bool compressed = state.range(0) != 0;
  std::vector<std::string> frames;
  for (const auto& pack : Packs(compressed)) {
    const std::string doc = sim::QueryPeer::Document(1, pack);
    frames.push_back(compressed ? sim::QueryPeer::Compress(doc) : doc);
  }
  for (auto _ : state) {
    for (int q = 0; q < kInFlight; ++q) {
      for (const auto& frame : frames) {
        QueryImpl::Intake(frame.data(), frame.size(),
                          [](std::unique_ptr<QueryDecoder::Document> doc, uint64_t) {
                            benchmark::DoNotOptimize(doc.get());
                          });
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kInFlight * kPacks * kRows);
}

// Channel: {decoders, compressed}; the baselines: {compressed}.
BENCHMARK(Channel)
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Real time is reported because the work happens on gateway, session and decoder threads, not on
// the timing thread.
BENCHMARK(BareLink)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(UnpackParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
