// The internet push path end to end on loopback TLS: the sim gateway sends a
// burst of 200 "Y" frames of 50 documents (tevn_push_frames.h) to a client
// logged on through ITEVNapi and subscribed to the 50 securities' snapshots
// and 1-minute K-lines; the client unpacks, checks, converts and distributes
// them to a callback object that counts and frees each record. Timed from
// the burst's start until the last record has reached the callback.
//
// Baseline of the same run: a bare websocketpp TLS client (the asio TLS
// configuration, the same TLS settings and TCP_NODELAY as the library's
// link) connected to the same gateway, receiving the same burst. Its I/O
// thread decompresses each frame (one context for the connection) into a
// reused buffer and hands it to one parser thread, which reads every
// document in place with RapidJSON's SAX reader into the same 450-byte
// MDSnapshot and 99-byte K-line records, merged into its per-security
// caches (tevn_baselines.h), and counts each record as the callback does.
// Once, before the timed runs, both receive the same burst and their
// records are compared.
//
// Both rows report records per second and the frames' wire bytes per
// second, medians of 3 interleaved repetitions; one ratio line compares
// them on the wall clock, a second on the process's CPU time (all threads,
// the gateway's sending included on both sides).
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>
#include <rapidjson/document.h>
#include <zstd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_client.hpp>

#include "bench_ratios.h"
#include "ozm/tevn/tevn_api.h"
#include "ozm/tevn/tevn_spi.h"
#include "sim/temp_home.h"
#include "sim/test_pki.h"
#include "sim/wss_gateway.h"
#include "tevn_baselines.h"
#include "tevn_push_frames.h"

namespace {

using namespace std::chrono_literals;
namespace tevn = ::ozm::tevn;
using tevn::ITEVNapi;

constexpr uint64_t kDocuments = uint64_t{bench::kPushFrames} * bench::kPushPerFrame;

// Counts arrivals; wakes the waiter once, when the count reaches the mark
// set before the burst (no lock or wake-up per arrival).
class Arrivals {
 public:
  void Add(uint64_t n = 1) {
    const uint64_t now = count_.fetch_add(n, std::memory_order_acq_rel) + n;
    const uint64_t mark = mark_.load(std::memory_order_acquire);
    if (now >= mark && now - n < mark) {
      std::lock_guard<std::mutex> lock(mutex_);
      cv_.notify_all();
    }
  }
  // Sets the mark `n` past the current count; returns it.
  uint64_t Expect(uint64_t n) {
    const uint64_t mark = count_.load(std::memory_order_acquire) + n;
    mark_.store(mark, std::memory_order_release);
    return mark;
  }
  uint64_t count() const { return count_.load(std::memory_order_acquire); }
  bool WaitFor(uint64_t mark, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return count_.load() >= mark; });
  }

 private:
  std::atomic<uint64_t> count_{0};
  std::atomic<uint64_t> mark_{~uint64_t{0}};
  std::mutex mutex_;
  std::condition_variable cv_;
};

class CountingSpi : public tevn::ITEVNspi {
 public:
  void OnLog(const int32_t&, const char*, uint32_t) override {}
  void OnMDSnapshot(tevn::MDSnapshot* data, uint32_t n) override {
    if (keep.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(mutex);
      snapshots.insert(snapshots.end(), data, data + n);
    }
    ITEVNapi::FreeMemory(data);
    arrivals.Add(n);
  }
  void OnKLine(tevn::KLine* data, uint32_t n, uint32_t) override {
    if (keep.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(mutex);
      klines.insert(klines.end(), data, data + n);
    }
    ITEVNapi::FreeMemory(data);
    arrivals.Add(n);
  }
  Arrivals arrivals;
  // While set, copies of the records (the check before the timed runs).
  std::atomic<bool> keep{false};
  std::mutex mutex;
  std::vector<tevn::MDSnapshot> snapshots;
  std::vector<tevn::KLine> klines;
};

template <size_t N>
void Set(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// The gateway's requests of one method on the push path, as (connection, id).
std::vector<std::pair<uint64_t, uint64_t>> Requests(const sim::WssGateway& gateway,
                                                    const std::string& method) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (const auto& frame : gateway.Messages()) {
    rapidjson::Document doc;
    doc.Parse(frame.bytes.c_str(), frame.bytes.size());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("method") ||
        !doc["method"].IsString() || method != doc["method"].GetString() ||
        !doc.HasMember("headers") || !doc["headers"].IsObject() ||
        !doc["headers"].HasMember("id") || !doc["headers"]["id"].IsUint64()) {
      continue;
    }
    out.emplace_back(frame.connection, doc["headers"]["id"].GetUint64());
  }
  return out;
}

template <typename Pred>
bool Within(std::chrono::seconds limit, Pred&& pred) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A bare websocketpp TLS client on its own I/O thread: verifies the gateway
// against the test CA like the library's link, decompresses each "Y" frame
// into a reused buffer and hands it to its one parser thread, which turns
// every document ("`"-separated) into its record and counts it.
class BareReader {
 public:
  using Client = websocketpp::client<websocketpp::config::asio_tls_client>;

  bool Connect(const std::string& url, const std::string& ca_file) {
    parser_ = std::thread([this] { Parse(); });
    client_.clear_access_channels(websocketpp::log::alevel::all);
    client_.clear_error_channels(websocketpp::log::elevel::all);
    client_.init_asio();
    client_.set_max_message_size(size_t{64} << 20);
    client_.set_tls_init_handler([ca_file](websocketpp::connection_hdl) {
      namespace ssl = boost::asio::ssl;
      auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
      SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
      boost::system::error_code ec;
      ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                           ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                           ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                       ec);
      ctx->set_verify_mode(ssl::verify_peer, ec);
      ctx->load_verify_file(ca_file, ec);
      return ctx;
    });
    Client* client = &client_;
    client_.set_tcp_pre_init_handler([client](websocketpp::connection_hdl hdl) {
      websocketpp::lib::error_code ec;
      const Client::connection_ptr con = client->get_con_from_hdl(hdl, ec);
      if (ec || !con) return;
      boost::system::error_code option_ec;
      con->get_raw_socket().set_option(boost::asio::ip::tcp::no_delay(true), option_ec);
    });
    client_.set_open_handler([this](websocketpp::connection_hdl) {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
      cv_.notify_all();
    });
    auto closed = [this](websocketpp::connection_hdl) {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      cv_.notify_all();
    };
    client_.set_close_handler(closed);
    client_.set_fail_handler(closed);
    client_.set_message_handler([this](websocketpp::connection_hdl, Client::message_ptr msg) {
      const std::string& frame = msg->get_payload();
      bytes_.fetch_add(frame.size(), std::memory_order_relaxed);
      if (frame.size() < 2 || frame[0] != 'Y') return;
      const unsigned long long size = ZSTD_getFrameContentSize(frame.data() + 1, frame.size() - 1);
      if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return;
      std::string text = TakeSpare();
      // One byte more for the NUL behind the last document.
      text.resize(static_cast<size_t>(size) + 1);
      const size_t n = ZSTD_decompressDCtx(dctx_.get(), text.data(), static_cast<size_t>(size),
                                           frame.data() + 1, frame.size() - 1);
      if (ZSTD_isError(n)) return;
      text.resize(n + 1);
      text[n] = '\0';
      std::lock_guard<std::mutex> lock(queue_mutex_);
      queue_.push_back(std::move(text));
      queue_cv_.notify_one();
    });
    websocketpp::lib::error_code ec;
    connection_ = client_.get_connection(url, ec);
    if (ec) return false;
    client_.connect(connection_);
    thread_ = std::thread([this] { client_.run(); });
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return open_ || closed_; }) && open_;
  }

  ~BareReader() {
    if (thread_.joinable()) {
      Client::connection_ptr connection = connection_;
      boost::asio::post(client_.get_io_service(), [connection] {
        websocketpp::lib::error_code ec;
        connection->close(websocketpp::close::status::normal, "bench end", ec);
      });
      std::unique_lock<std::mutex> lock(mutex_);
      if (!cv_.wait_for(lock, 5s, [&] { return closed_; })) client_.stop();
      lock.unlock();
      thread_.join();
    }
    if (parser_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        stop_ = true;
        queue_cv_.notify_one();
      }
      parser_.join();
    }
  }

  uint64_t bytes() const { return bytes_.load(); }
  // While set, copies of the records (the check before the timed runs).
  void Keep(bool keep) { keep_.store(keep, std::memory_order_release); }
  std::vector<tevn::MDSnapshot> snapshots;  // read once the arrivals are in
  std::vector<tevn::KLine> klines;
  Arrivals arrivals;  // records

 private:
  std::string TakeSpare() {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (spares_.empty()) return std::string();
    std::string text = std::move(spares_.back());
    spares_.pop_back();
    return text;
  }

  // The parser thread: each frame's documents in place, in order.
  void Parse() {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    for (;;) {
      queue_cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::string text = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      Documents(text.data(), text.size() - 1);
      lock.lock();
      spares_.push_back(std::move(text));
    }
  }

  // The documents of `size` bytes at `text` (NUL behind), joined by "`",
  // each record counted as it is made, as the client's callback counts.
  void Documents(char* text, size_t size) {
    const bool keep = keep_.load(std::memory_order_acquire);
    char* const end = text + size;
    for (char* begin = text; begin < end;) {
      char* stop = static_cast<char*>(std::memchr(begin, '`', static_cast<size_t>(end - begin)));
      if (stop == nullptr) stop = end;
      *stop = '\0';
      switch (base_.ConvertInsitu(begin)) {
        case bench::PushBaseline::Out::kSnapshot:
          benchmark::DoNotOptimize(&base_.snapshot());
          if (keep) snapshots.push_back(base_.snapshot());
          arrivals.Add();
          break;
        case bench::PushBaseline::Out::kKline:
          benchmark::DoNotOptimize(&base_.kline());
          if (keep) klines.push_back(base_.kline());
          arrivals.Add();
          break;
        case bench::PushBaseline::Out::kNone:
          break;
      }
      begin = stop + 1;
    }
  }

  Client client_;
  Client::connection_ptr connection_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  bool closed_ = false;
  std::atomic<uint64_t> bytes_{0};
  // The I/O thread's decompression context, kept for the connection.
  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> dctx_{ZSTD_createDCtx(), ZSTD_freeDCtx};
  // Frames' texts from the I/O thread to the parser, and back for reuse.
  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::string> queue_;
  std::vector<std::string> spares_;
  bool stop_ = false;
  std::thread parser_;
  std::atomic<bool> keep_{false};
  bench::PushBaseline base_;  // the parser thread's
};

// The gateway, the logged-on client and the bare reader, made once.
struct Bed {
  bool Start() {
    const uint16_t port = gateway.Listen("127.0.0.1");
    if (port == 0) return false;
    tevn::Cfg cfg;
    Set(cfg.server_vip, "127.0.0.1");
    cfg.port = port;
    Set(cfg.username, "u");
    Set(cfg.password, "p");
    auto result = std::async(std::launch::async, [&] { return ITEVNapi::Init(&spi, cfg); });
    if (!Within(10s, [&] { return !Requests(gateway, "ReqLogon").empty(); })) return false;
    const auto logon = Requests(gateway, "ReqLogon").front();
    client_connection = logon.first;
    gateway.SendText(client_connection,
                     R"({"headers":{"id":)" + std::to_string(logon.second) +
                         R"(,"tag":"OnRspLogon","token":"T"},"status":0,"data":{"virtual_ip":"",)"
                         R"("subscribe_limit_num":500,"total_control":100,"used_week_flow":0,)"
                         R"("push_bandwidth":1,"query_bandwidth":1,"permission_code":"3|16",)"
                         R"("function_id_permission":""},"factor_type":[]})");
    if (result.get() != 0) return false;
    initialised = true;

    // The 50 securities' snapshots (flag 10) and 1-minute K-lines (flag 1).
    std::vector<tevn::SubscribeItem> items;
    for (int s = 0; s < bench::kPushSecurities; ++s) {
      for (const uint64_t flag : {10u, 1u}) {
        tevn::SubscribeItem item{};
        item.market_type = 101;
        item.flag = flag;
        Set(item.security_code, std::to_string(bench::kPushFirstCode + s));
        items.push_back(item);
      }
    }
    if (ITEVNapi::Subscribe(items.data(), static_cast<uint32_t>(items.size())) != 0) return false;
    if (!Within(10s, [&] { return Requests(gateway, "ReqSubscribe").size() >= items.size(); })) {
      return false;
    }
    std::set<uint64_t> answered;
    for (const auto& [connection, id] : Requests(gateway, "ReqSubscribe")) {
      if (!answered.insert(id).second) continue;
      gateway.SendText(connection, R"({"headers":{"id":)" + std::to_string(id) +
                                       R"(,"tag":"OnRspSubscribe"},"status":0})");
    }

    const size_t before = gateway.Connections().size();
    if (!reader.Connect("wss://127.0.0.1:" + std::to_string(port) + "/ozm/raz/push",
                        home.CaFile()) ||
        !gateway.WaitForOpen(before + 1, 5s)) {
      return false;
    }
    // The reader's is the push-path connection that is not the client's.
    for (const auto& connection : gateway.Connections()) {
      if (connection.open && connection.path == "/ozm/raz/push" &&
          connection.id != client_connection) {
        reader_connection = connection.id;
      }
    }
    if (reader_connection == 0) return false;

    // Once: the same burst to both, and their records compared.
    const bench::PushFrames burst = bench::MakePushFrames(round);
    spi.keep.store(true);
    reader.Keep(true);
    const uint64_t row_mark = spi.arrivals.Expect(kDocuments);
    const uint64_t base_mark = reader.arrivals.Expect(kDocuments);
    if (!gateway.SendBinaries(client_connection, burst.frames) ||
        !gateway.SendBinaries(reader_connection, burst.frames) ||
        !spi.arrivals.WaitFor(row_mark, 30s) || !reader.arrivals.WaitFor(base_mark, 30s)) {
      return false;
    }
    spi.keep.store(false);
    reader.Keep(false);
    std::lock_guard<std::mutex> lock(spi.mutex);
    same_records = spi.snapshots.size() == reader.snapshots.size() &&
                   spi.klines.size() == reader.klines.size() &&
                   spi.snapshots.size() + spi.klines.size() == kDocuments &&
                   std::memcmp(spi.snapshots.data(), reader.snapshots.data(),
                               spi.snapshots.size() * sizeof(tevn::MDSnapshot)) == 0 &&
                   std::memcmp(spi.klines.data(), reader.klines.data(),
                               spi.klines.size() * sizeof(tevn::KLine)) == 0;
    return true;
  }

  ~Bed() {
    if (initialised) ITEVNapi::Release();
  }

  sim::TempHome home{sim::TestPki::Shared().ca_pem};
  sim::WssGateway gateway;
  CountingSpi spi;
  BareReader reader;
  uint64_t client_connection = 0;
  uint64_t reader_connection = 0;
  bool initialised = false;
  uint64_t round = 1;         // of the client's last burst
  bool same_records = false;  // the baseline's records are the client's
};

std::unique_ptr<Bed> g_bed;
bool g_bed_ready = false;

Bed* TestBed() {
  if (!g_bed) {
    g_bed = std::make_unique<Bed>();
    g_bed_ready = g_bed->Start();
  }
  return g_bed_ready ? g_bed.get() : nullptr;
}

void BM_PushOverTlsToCallback(benchmark::State& state) {
  Bed* bed = TestBed();
  if (bed == nullptr) {
    state.SkipWithError("no logged-on client");
    return;
  }
  if (!bed->same_records) {
    state.SkipWithError("the baseline's records differ from the client's");
    return;
  }
  uint64_t wire_bytes = 0;
  uint64_t mark = bed->spi.arrivals.count();
  for (auto _ : state) {
    state.PauseTiming();
    const bench::PushFrames burst = bench::MakePushFrames(++bed->round);
    // Nothing beyond one record per document came after the last burst.
    if (bed->spi.arrivals.count() != mark) {
      state.SkipWithError("more records than documents");
      return;
    }
    mark = bed->spi.arrivals.Expect(kDocuments);
    state.ResumeTiming();
    if (!bed->gateway.SendBinaries(bed->client_connection, burst.frames) ||
        !bed->spi.arrivals.WaitFor(mark, 30s)) {
      state.SkipWithError("records missing");
      return;
    }
    wire_bytes += burst.wire_bytes;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kDocuments));
  state.SetBytesProcessed(static_cast<int64_t>(wire_bytes));
}

void BM_Baseline_TlsReaderParser(benchmark::State& state) {
  Bed* bed = TestBed();
  if (bed == nullptr) {
    state.SkipWithError("no bare reader");
    return;
  }
  if (!bed->same_records) {
    state.SkipWithError("the baseline's records differ from the client's");
    return;
  }
  const bench::PushFrames burst = bench::MakePushFrames(1);
  const uint64_t bytes_before = bed->reader.bytes();
  uint64_t mark = bed->reader.arrivals.count();
  for (auto _ : state) {
    if (bed->reader.arrivals.count() != mark) {
      state.SkipWithError("more records than documents");
      return;
    }
    mark = bed->reader.arrivals.Expect(kDocuments);
    if (!bed->gateway.SendBinaries(bed->reader_connection, burst.frames) ||
        !bed->reader.arrivals.WaitFor(mark, 30s)) {
      state.SkipWithError("records missing");
      return;
    }
  }
  if (bed->reader.bytes() - bytes_before != state.iterations() * burst.wire_bytes) {
    state.SkipWithError("the reader's bytes differ from the frames sent");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kDocuments));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * burst.wire_bytes));
}

BENCHMARK(BM_PushOverTlsToCallback)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->MinTime(1.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_TlsReaderParser)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->MinTime(1.0)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int result = bench::RunWithRatios(
      argc, argv,
      {{"BM_PushOverTlsToCallback/min_time:1.000/process_time/real_time",
        "BM_Baseline_TlsReaderParser/min_time:1.000/process_time/real_time", /*cpu=*/true}},
      3);
  g_bed.reset();
  return result;
}
