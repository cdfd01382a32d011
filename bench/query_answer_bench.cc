// Query answers on their way to public records, measured in the same run
// beside baselines of the same bytes:
//
// - in memory: a K-line and a code-table answer of 5,000 rows each go
//   through the answer decoder, the colocation wrapper and the facade's
//   adapter to an application callback that frees the records; the
//   baseline is a raw RapidJSON DOM parse of the same body (goal: at least
//   0.8x its rate);
// - over loopback: the same answers sent by the query service of the local
//   platform (its market generator silent, and each answer one prebuilt
//   body behind a header, so that the peer costs about what the baseline's
//   writer costs) and received by IHRVApi callbacks, query by
//   query; the baseline is a plain loopback reader asking a peer thread for
//   the same frame, sent prebuilt, reading it off a TCP socket and parsing
//   its body into a RapidJSON DOM (goal: at least 0.5x its rate). Both are timed by the wall clock.
//
// Reported as rows and bytes per second, with the ratios to the baselines.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <rapidjson/document.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_ratios.h"
#include "coloc/core/memory_pool.h"
#include "coloc/query/query_wrappers.h"
#include "facade/coloc_query_spis.h"
#include "facade/memory_pool.h"
#include "facade/task_id.h"
#include "facade/zyl_spi_manager.h"
#include "modules/query/cacha_impl.h"
#include "modules/query/memory_pool.h"
#include "modules/query/ozm_protocol_decoder.h"
#include "orvane/zyl/hrv_api.h"
#include "sim/market_platform.h"
#include "sim/query_peer.h"

namespace {

namespace zyl = ::orvane::zyl;
namespace wjp = ::ozm::wjp;
namespace mq = ::ozm::modules::query;

constexpr int kRows = 5000;
constexpr uint16_t kKlineType = 10009;
constexpr uint16_t kCodeTableType = 10200;

std::string KlineAnswer(int rows) {
  std::string body = R"({"code":"0","body":{"code":"600000.sh","data":[)";
  for (int i = 0; i < rows; ++i) {
    if (i > 0) body += ',';
    body += "\"" + std::to_string(20000101 + i) + ",102500,103000,102000,102800," +
            std::to_string(1000000 + i) + ",102500000000\"";
  }
  return body + "]}}";
}

std::string CodeTableAnswer(int rows) {
  std::string body = R"({"code":"0","body":{"data":[)";
  for (int i = 0; i < rows; ++i) {
    if (i > 0) body += ',';
    body += "\"" + std::to_string(600000 + i) + ",SYM" + std::to_string(i) +
            ",Some Company Limited,101,ES,CNY,x\"";
  }
  return body + "]}}";
}

const std::string& Body(uint16_t type) {
  static const std::string kline = KlineAnswer(kRows);
  static const std::string codes = CodeTableAnswer(kRows);
  return type == kKlineType ? kline : codes;
}

// The application: frees what arrives and counts the calls.
class ReleasingApp : public zyl::IHRVKlineSpi, public zyl::IHRVCodeTableSpi {
 public:
  void OnMDKLine(zyl::MDKLine* data, uint32_t count, uint32_t /*type*/) override {
    zyl::IHRVApi::FreeMemory(data);
    Done(count);
  }
  void OnMDCodeTable(zyl::MDCodeTable* data, uint32_t count) override {
    zyl::IHRVApi::FreeMemory(data);
    Done(count);
  }
  void OnStatus(zyl::RspQueryStatus* status) override {
    zyl::IHRVApi::FreeMemory(status);
    Done(0);
  }
  // Waits for the next call; the rows it brought.
  uint32_t Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return done_; });
    done_ = false;
    return rows_;
  }

 private:
  void Done(uint32_t rows) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
      rows_ = rows;
    }
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  uint32_t rows_ = 0;
};

// ---- In memory ---------------------------------------------------------

void InMemory(benchmark::State& state, uint16_t type) {
  mq::MemoryPool::Init();
  wjp::MemoryPool::Init();
  zyl::MemoryPool::Init(zyl::kColocationMode);
  const std::string& body = Body(type);
  mq::CachaImpl* cache = mq::CachaImpl::GetInstance();
  mq::OzmProtocolDecoder decoder(nullptr);
  ReleasingApp app;
  uint64_t id = 0;
  for (auto _ : state) {
    ++id;
    // The adapter is registered as the engine registers it; its slot
    // removes it, which frees it.
    const uint64_t task_id = zyl::ZylTaskIdManager::GetRef().GetQueryTaskId();
    if (type == kKlineType) {
      auto adapter = std::make_unique<zyl::ColocQueryKlineSpi>(&app, task_id);
      wjp::QueryKlineSpiWrapper wrapper(adapter.get());
      zyl::ZylSpiManager::GetRef().SetQuerySpiMap(task_id, std::move(adapter));
      mq::ReqKline req{};
      cache->CacheQueryReq(req, type, id, {}, static_cast<const mq::IKlineSpi*>(&wrapper));
      decoder.DoHandleKline(body.data(), static_cast<uint32_t>(body.size()), type, 1, 0, id);
    } else {
      auto adapter = std::make_unique<zyl::ColocQueryCodeTableSpi>(&app, task_id);
      wjp::QueryCodeTableSpiWrapper wrapper(adapter.get());
      zyl::ZylSpiManager::GetRef().SetQuerySpiMap(task_id, std::move(adapter));
      mq::ReqQueryCodeDefualt req{};
      cache->CacheQueryReq(&req, type, id, {}, static_cast<const mq::ICodeTableSpi*>(&wrapper));
      decoder.DoHandleCodeTable(body.data(), type, static_cast<uint32_t>(body.size()), id);
    }
    cache->DelReqById(id, type);
    if (app.Wait() != kRows) {
      state.SkipWithError("the answer did not reach the application whole");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}

void RawParse(benchmark::State& state, uint16_t type) {
  const std::string& body = Body(type);
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(body.data(), body.size());
    benchmark::DoNotOptimize(doc.IsObject());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}

void BM_KlineAnswerToPublic(benchmark::State& state) { InMemory(state, kKlineType); }
void BM_KlineRawParse(benchmark::State& state) { RawParse(state, kKlineType); }
void BM_CodeTableAnswerToPublic(benchmark::State& state) { InMemory(state, kCodeTableType); }
void BM_CodeTableRawParse(benchmark::State& state) { RawParse(state, kCodeTableType); }

// ---- Over loopback -------------------------------------------------------

void Loopback(benchmark::State& state, uint16_t type) {
  sim::MarketOptions options;
  options.rate = 0;
  options.securities.clear();
  options.username = "bench";
  options.password = "bench-password";
  sim::MarketPlatform platform(options);
  const uint16_t port = platform.Start();
  zyl::Cfg cfg{};
  std::strcpy(cfg.server_vip, "127.0.0.1");
  cfg.port = port;
  std::strcpy(cfg.username, "bench");
  std::strcpy(cfg.password, "bench-password");
  cfg.channel_mode = zyl::kChannelModeQtcp;
  cfg.query_thread_num = 1;
  cfg.query_timeout_minutes = 1;
  cfg.query_points = 1000;
  class : public zyl::IHRVSpi {
  } hrv_spi;
  if (zyl::IHRVApi::Init(&hrv_spi, cfg, zyl::kColocationMode) != 0) {
    state.SkipWithError("Init failed");
    zyl::IHRVApi::Release();
    return;
  }
  // The answer is built once; the service only puts a header in front of it.
  sim::QueryScript answer;
  answer.shared_body = std::make_shared<const std::string>(Body(type));
  ReleasingApp app;
  zyl::ReqKline req{};
  std::strcpy(req.security_code, "600000");
  req.market = zyl::kSSE;
  req.cyc_type = zyl::MDDayKline;
  req.begin_date = 20230104;
  req.end_date = 20230104;
  req.begin_time = 930;
  req.end_time = 1500;
  for (auto _ : state) {
    platform.query().QueueScript(answer);
    const int rc = type == kKlineType ? zyl::IHRVApi::QueryKline(&app, req)
                                      : zyl::IHRVApi::QueryCodeTable(&app);
    if (rc != 0 || app.Wait() != kRows) {
      state.SkipWithError("the query did not come back whole");
      break;
    }
  }
  zyl::IHRVApi::Release();
  platform.Stop();
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Body(type).size()));
}

// The same frame over a plain loopback TCP connection, asked for as the
// library asks its service: a peer thread answers each one-byte request with
// the prebuilt frame; the reader reads it whole and parses its body.
void PlainReader(benchmark::State& state, uint16_t type) {
  const sim::Bytes frame = sim::QueryPeer::Frame(type, 1, Body(type));
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  listen(listener, 1);
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const int writer = socket(AF_INET, SOCK_STREAM, 0);
  connect(writer, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  const int reader = accept(listener, nullptr, nullptr);
  std::thread peer([&] {
    char request = 0;
    while (recv(writer, &request, 1, 0) == 1) {
      size_t sent = 0;
      while (sent < frame.size()) {
        const ssize_t n = send(writer, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
      }
    }
  });
  const size_t body_size = Body(type).size();
  const size_t header_size = frame.size() - body_size;
  std::vector<char> buffer(frame.size());
  for (auto _ : state) {
    const char request = 1;
    if (send(reader, &request, 1, MSG_NOSIGNAL) != 1) {
      state.SkipWithError("the request did not go out");
      break;
    }
    size_t got = 0;
    while (got < frame.size()) {
      const ssize_t n = recv(reader, buffer.data() + got, buffer.size() - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    rapidjson::Document doc;
    doc.Parse(buffer.data() + header_size, body_size);
    if (got != frame.size() || doc.HasParseError()) {
      state.SkipWithError("the frame did not come whole");
      break;
    }
    benchmark::DoNotOptimize(doc.IsObject());
  }
  shutdown(reader, SHUT_RDWR);
  peer.join();
  close(reader);
  close(writer);
  close(listener);
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}

void BM_KlineLoopbackToPublic(benchmark::State& state) { Loopback(state, kKlineType); }
void BM_KlinePlainReader(benchmark::State& state) { PlainReader(state, kKlineType); }
void BM_CodeTableLoopbackToPublic(benchmark::State& state) { Loopback(state, kCodeTableType); }
void BM_CodeTablePlainReader(benchmark::State& state) { PlainReader(state, kCodeTableType); }

BENCHMARK(BM_KlineAnswerToPublic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KlineRawParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CodeTableAnswerToPublic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CodeTableRawParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KlineLoopbackToPublic)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_KlinePlainReader)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CodeTableLoopbackToPublic)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CodeTablePlainReader)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::RunWithRatios(
      argc, argv,
      {{"BM_KlineAnswerToPublic", "BM_KlineRawParse"},
       {"BM_CodeTableAnswerToPublic", "BM_CodeTableRawParse"},
       {"BM_KlineLoopbackToPublic/real_time", "BM_KlinePlainReader/real_time"},
       {"BM_CodeTableLoopbackToPublic/real_time", "BM_CodeTablePlainReader/real_time"}});
}
