// Replay throughput and cost, each beside a baseline that does the same work
// by hand, measured in the same run, rows and baselines interleaved at
// random, five repetitions each, medians in the ratio lines:
//  - Stream: records per second that reach a counting IHistorySpi when five
//    tasks stream from the sim replay service over loopback, through the
//    replay module (its five decoding workers) and the colocation history
//    engine. The baseline is a plain socket logged on to the same sim
//    service through the relay with the library's own logon frame, sending
//    the library's own request frames (task ids renewed) and reading the
//    answers the same sender writes (TCP_QUICKACK after every read, as the
//    library's connection): a reader thread cuts the frames at
//    their headers and hands each body to one of five worker threads chosen
//    by task id, which reads it as the decode baseline does. Its threads
//    are made once, outside the timed loop. Both are timed by the wall
//    clock; a second ratio line compares records per second of process CPU
//    time (the sim service's own CPU time, in this process for both, is
//    counted on both sides).
//  - Decode: one 100-row stock snapshot body decoded into replay records and
//    converted into the 521-byte colocation records, by the one-pass path
//    and by the parsed-document path (plain_allowed = false); the baseline
//    copies the body into a reused buffer, reads it there in place with
//    RapidJSON's SAX Reader (SSE4.2) and a handler keyed on the member names,
//    and writes every field into colocation records of a reused array,
//    numbers by std::from_chars. Timed by CPU time.
//  - Idle: process CPU over 2 s with five silent open tasks; beside the
//    module not started.
// Before its first timed round each baseline compares its records with the
// library's for the same body and stops with an error if they differ.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <rapidjson/reader.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "answer_body_handler.h"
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
    port = relay.Start();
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
  uint16_t port = 0;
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
BENCHMARK(BM_ReplayStreamFiveTasks)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// ---- The hand-written reader of the baselines ---------------------------

using ColocSnapshot = ozm::wjp::MDQuerySnapshot;
static_assert(sizeof(ColocSnapshot) == 521, "the colocation snapshot record");

// Text into a fixed field: cut at its width, the rest zero.
template <size_t N>
void PutText(char (&field)[N], std::string_view text) {
  const size_t n = std::min(text.size(), N);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, N - n);
}

// A body {"code":"0","body":{"dataType":"1","data":["row",...]}} of stock
// snapshot rows read by RapidJSON's SAX Reader in place, with a handler keyed
// on the member names: each row text becomes one colocation record of a
// reused array.
class SnapshotBodyReader : public bench::AnswerBodyHandler<SnapshotBodyReader> {
 public:
  // Reads the NUL-terminated `body` in place; the number of records, -1
  // when it is not a successful answer of stock snapshots.
  int Read(char* body) {
    ResetPosition();
    code_ok_ = false;
    stock_ = false;
    count_ = 0;
    rapidjson::InsituStringStream stream(body);
    if (reader_.Parse<rapidjson::kParseInsituFlag>(stream, *this).IsError() || !code_ok_ ||
        !stock_) {
      return -1;
    }
    return static_cast<int>(count_);
  }
  const ColocSnapshot* records() const { return records_.data(); }

  bool String(const char* text, rapidjson::SizeType length, bool) {
    const std::string_view value(text, length);
    if (in_data_) return arrays_ == 1 && StockRow(text, text + length);
    if (depth_ == 1 && key_ == kCode) code_ok_ = value == "0";
    if (depth_ == 2 && in_body_ && key_ == kDataType) stock_ = value == "1";
    return true;
  }

 private:
  // The number at `p` up to `stop` or the row's end; false for anything
  // else.
  static bool Number(const char*& p, const char* end, int64_t& value) {
    const auto result = std::from_chars(p, end, value);
    if (result.ec != std::errc() || (result.ptr != end && *result.ptr != ',')) return false;
    p = result.ptr;
    return true;
  }
  // The text at `p` up to the next comma.
  static std::string_view Text(const char*& p, const char* end) {
    const void* comma = std::memchr(p, ',', static_cast<size_t>(end - p));
    const char* stop = comma != nullptr ? static_cast<const char*>(comma) : end;
    const std::string_view text(p, static_cast<size_t>(stop - p));
    p = stop;
    return text;
  }
  // Past the comma behind a field; false at the row's end.
  static bool Next(const char*& p, const char* end) {
    if (p == end) return false;
    ++p;
    return true;
  }
  // Up to `slots` '|'-separated numbers; the slots not sent are 0 and the
  // values past the last slot are not read.
  static bool Ladder(const char*& p, const char* end, int64_t* slots, size_t count) {
    std::memset(slots, 0, count * sizeof(int64_t));
    for (size_t slot = 0;; ++slot) {
      int64_t value = 0;
      const auto result = std::from_chars(p, end, value);
      if (result.ec != std::errc()) return false;
      std::memcpy(&slots[slot], &value, sizeof(value));
      p = result.ptr;
      if (p == end || *p == ',') return true;
      if (*p != '|') return false;
      ++p;
      if (slot + 1 == count) {
        Text(p, end);
        return true;
      }
    }
  }

  // "code.market,time,phase,6 prices,4 ladders of 10,15 figures".
  bool StockRow(const char* p, const char* end) {
    if (count_ == records_.size()) records_.resize(records_.size() * 2 + 64);
    ColocSnapshot& r = records_[count_];
    const std::string_view full = Text(p, end);
    const size_t dot = full.find('.');
    if (dot == std::string_view::npos) return false;
    std::string_view suffix = full.substr(dot + 1);
    suffix = suffix.substr(0, suffix.find('.'));
    PutText(r.security_code, full.substr(0, dot));
    r.market_type = suffix == "sh" ? 101 : suffix == "sz" ? 102 : 0;
    int64_t value = 0;
    if (!Next(p, end) || !Number(p, end, value) || !Next(p, end)) return false;
    r.orig_time = value;
    PutText(r.trading_phase_code, Text(p, end));
    int64_t prices[6];
    for (int64_t& price : prices) {
      if (!Next(p, end) || !Number(p, end, price)) return false;
    }
    std::memcpy(&r.pre_close_price, prices, sizeof(prices));
    int64_t ladder[10];
    for (int64_t* field : {r.bid_price, r.bid_volume, r.offer_price, r.offer_volume}) {
      if (!Next(p, end) || !Ladder(p, end, ladder, 10)) return false;
      std::memcpy(field, ladder, sizeof(ladder));
    }
    int64_t figures[15];
    for (int64_t& figure : figures) {
      if (!Next(p, end) || !Number(p, end, figure)) return false;
    }
    std::memcpy(&r.num_trades, figures, sizeof(figures));
    ++count_;
    return true;
  }

  rapidjson::Reader reader_;
  std::vector<ColocSnapshot> records_;
  bool code_ok_ = false;
  bool stock_ = false;
  size_t count_ = 0;
};

// Keeps the bytes of the records it gets.
class CapturingHistory : public ozm::wjp::IHistorySpi {
 public:
  void OnMDSnapshot(const int64_t&, ozm::wjp::MDQuerySnapshot* data,
                    const uint32_t& count) override {
    bytes.assign(reinterpret_cast<const char*>(data),
                 reinterpret_cast<const char*>(data) + size_t{count} * sizeof(*data));
    ozm::wjp::IOZMApi::FreeMemory(data);
  }
  std::vector<char> bytes;
};

// True when the reader's records of `body` are those the library hands the
// application for it.
bool SameAsLibrary(const std::string& body) {
  ozm::modules::replay::MemoryPool::Init();
  ozm::wjp::MemoryPool::Init();
  CapturingHistory history;
  ozm::wjp::HistorySpiWrapper wrapper(&history);
  const auto packet = ozm::modules::replay::ReplayRowDecoders::DoHandleReplayBody(
      body.data(), static_cast<uint32_t>(body.size()), 10203, 0);
  if (packet.result != 0) return false;
  wrapper.OnReplayData(packet.records, packet.count, 1, packet.data_type);
  std::string copy = body;
  SnapshotBodyReader reader;
  const int count = reader.Read(copy.data());
  return count > 0 && history.bytes.size() == size_t(count) * sizeof(ColocSnapshot) &&
         std::memcmp(history.bytes.data(), reader.records(), history.bytes.size()) == 0;
}

// The frames the library writes to the replay service: its logon and one
// stock snapshot request, taken from the sim service once.
struct LibraryFrames {
  Bytes logon;
  Bytes request;
};

const LibraryFrames& TakeLibraryFrames() {
  static const LibraryFrames frames = [] {
    LibraryFrames out;
    ReplayRig rig;
    {
      ozm::wjp::HistoryEngineImpl engine([&rig] { rig.OnLoggedOn(); });
      rig.Start(&engine);
      ozm::wjp::ReqHistoryItem item{101, "600000"};
      CountingHistory history;
      if (engine.ReqReplayTask(&history, Request(1, &item)) != 0) std::abort();
      history.WaitFinals(1);
      engine.Release();
    }
    for (const sim::ReplayFrame& frame : rig.peer.Frames()) {
      if (frame.type == sim::replay::kLogon && out.logon.empty()) out.logon = frame.frame;
      if (frame.type == 10203 && out.request.empty()) out.request = frame.frame;
    }
    return out;
  }();
  return frames;
}

void PutTaskId(Bytes& frame, uint64_t id) { std::memcpy(&frame[3], &id, sizeof(id)); }

bool SendAll(int fd, const char* data, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// A plain socket logged on to the sim replay service through the relay,
// with a reader thread and five decoding workers made once.
class PlainReplayClient {
 public:
  static constexpr size_t kHeader = 19;

  explicit PlainReplayClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      std::abort();
    }
    // The relay's preamble for the replay service, then the library's logon.
    char preamble[17] = {};
    const uint16_t marker = 0x7EA5;
    const uint32_t one = 1, four = 4, service = sim::kServiceReplay;
    const uint16_t thirteen = 13;
    std::memcpy(preamble, &marker, 2);
    preamble[2] = 1;
    std::memcpy(preamble + 3, &one, 4);
    std::memcpy(preamble + 7, &four, 4);
    std::memcpy(preamble + 11, &thirteen, 2);
    std::memcpy(preamble + 13, &service, 4);
    const Bytes& logon = TakeLibraryFrames().logon;
    if (!SendAll(fd_, preamble, sizeof(preamble)) || !SendAll(fd_, logon.data(), logon.size())) {
      std::abort();
    }
    for (int i = 0; i < kTasks; ++i) {
      workers_[i].thread = std::thread([this, i] { Work(workers_[i]); });
    }
    reader_ = std::thread([this] { ReadFrames(); });
  }
  ~PlainReplayClient() {
    ::shutdown(fd_, SHUT_RDWR);
    reader_.join();
    for (Worker& worker : workers_) {
      {
        std::lock_guard<std::mutex> lock(worker.mu);
        worker.stop = true;
      }
      worker.cv.notify_all();
      worker.thread.join();
    }
    ::close(fd_);
  }

  // Sends the request frames (task ids renewed) and waits until `packets`
  // answer packets have been decoded; the records they held, or -1.
  int64_t Run(std::vector<Bytes>& requests, uint64_t packets) {
    const uint64_t records_before = records_.load();
    uint64_t target = 0;
    {
      std::lock_guard<std::mutex> lock(done_mu_);
      target = target_ = packets_ + packets;
    }
    for (Bytes& request : requests) {
      PutTaskId(request, ++next_id_);
      if (!SendAll(fd_, request.data(), request.size())) return -1;
    }
    std::unique_lock<std::mutex> lock(done_mu_);
    if (!done_cv_.wait_for(lock, 30s, [&] { return packets_ >= target || failed_; }) || failed_) {
      return -1;
    }
    return static_cast<int64_t>(records_.load() - records_before);
  }

 private:
  struct Worker {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> bodies;
    bool stop = false;
    std::thread thread;
  };

  // Cuts the stream into frames and hands each answer body, NUL-terminated,
  // to the worker of its task.
  void ReadFrames() {
    std::string buffer(1 << 20, '\0');
    size_t have = 0;
    for (;;) {
      if (buffer.size() - have < 64 * 1024) buffer.resize(buffer.size() * 2);
      const ssize_t n = ::recv(fd_, &buffer[have], buffer.size() - have, 0);
      if (n <= 0) return;
      // As the library's replay connection: acknowledged at once after every
      // read, so a sender under Nagle's rule is not held for the delayed
      // acknowledgement.
      const int on = 1;
      ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof(on));
      have += static_cast<size_t>(n);
      size_t at = 0;
      while (have - at >= kHeader) {
        uint32_t length = 0;
        std::memcpy(&length, &buffer[at + 11], sizeof(length));
        if (have - at < kHeader + length) break;
        uint16_t type = 0;
        uint64_t task = 0;
        std::memcpy(&type, &buffer[at + 1], sizeof(type));
        std::memcpy(&task, &buffer[at + 3], sizeof(task));
        if (type == 10203) {
          Worker& worker = workers_[task % kTasks];
          {
            std::lock_guard<std::mutex> lock(worker.mu);
            worker.bodies.emplace_back(&buffer[at + kHeader], length);
          }
          worker.cv.notify_one();
        }
        at += kHeader + length;
      }
      std::memmove(&buffer[0], &buffer[at], have - at);
      have -= at;
    }
  }

  void Work(Worker& worker) {
    SnapshotBodyReader reader;
    for (;;) {
      std::string body;
      {
        std::unique_lock<std::mutex> lock(worker.mu);
        worker.cv.wait(lock, [&] { return worker.stop || !worker.bodies.empty(); });
        if (worker.bodies.empty()) return;
        body = std::move(worker.bodies.front());
        worker.bodies.pop_front();
      }
      const int count = reader.Read(body.data());
      benchmark::DoNotOptimize(reader.records());
      if (count > 0) records_ += static_cast<uint64_t>(count);
      bool wake = false;
      {
        std::lock_guard<std::mutex> lock(done_mu_);
        ++packets_;
        if (count < 0) failed_ = true;
        wake = packets_ == target_ || failed_;
      }
      // Only the last packet of a round wakes the waiting thread.
      if (wake) done_cv_.notify_all();
    }
  }

  int fd_ = -1;
  Worker workers_[kTasks];
  std::thread reader_;
  uint64_t next_id_ = 1000;
  std::atomic<uint64_t> records_{0};
  std::mutex done_mu_;
  std::condition_variable done_cv_;
  uint64_t packets_ = 0;
  uint64_t target_ = 0;
  bool failed_ = false;
};

void BM_PlainReplayStreamFiveWorkers(benchmark::State& state) {
  if (!SameAsLibrary(ReplayPeer::RowsBody(Rows(kRowsPerPacket), "0", "1"))) {
    state.SkipWithError("the baseline's records are not the library's");
    return;
  }
  const LibraryFrames& frames = TakeLibraryFrames();
  if (frames.logon.empty() || frames.request.empty()) {
    state.SkipWithError("the library's frames were not seen");
    return;
  }
  ReplayRig rig;
  PlainReplayClient client(rig.port);
  std::vector<Bytes> requests(kTasks, frames.request);
  const uint64_t packets = uint64_t{kTasks} * kPacketsPerTask;
  uint64_t records = 0;
  for (auto _ : state) {
    const int64_t got = client.Run(requests, packets);
    if (got != static_cast<int64_t>(packets) * kRowsPerPacket) {
      state.SkipWithError("the plain client decoded fewer records than were sent");
      break;
    }
    records += static_cast<uint64_t>(got);
  }
  state.SetItemsProcessed(static_cast<int64_t>(records));
}
BENCHMARK(BM_PlainReplayStreamFiveWorkers)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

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

void DecodeIntoColocationRecords(benchmark::State& state, bool plain_allowed) {
  static QuietLogger logger;
  wug::log::Logger::InstallLogger(&logger);
  ozm::modules::replay::MemoryPool::Init();
  ozm::wjp::MemoryPool::Init();
  DroppingHistory history;
  ozm::wjp::HistorySpiWrapper wrapper(&history);
  const std::string& body = StockBody();
  for (auto _ : state) {
    const auto packet = ozm::modules::replay::ReplayRowDecoders::DoHandleReplayBody(
        body.data(), static_cast<uint32_t>(body.size()), 10203, 0, plain_allowed);
    if (packet.result != 0 || packet.count != 100) std::abort();
    wrapper.OnReplayData(packet.records, packet.count, 1, packet.data_type);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  wug::log::Logger::InstallLogger(nullptr);
}

void BM_DecodeStock100IntoColocationRecords(benchmark::State& state) {
  DecodeIntoColocationRecords(state, true);
}
BENCHMARK(BM_DecodeStock100IntoColocationRecords);

void BM_DecodeStock100ParsedIntoColocationRecords(benchmark::State& state) {
  DecodeIntoColocationRecords(state, false);
}
BENCHMARK(BM_DecodeStock100ParsedIntoColocationRecords);

void BM_HandReaderStock100IntoColocationRecords(benchmark::State& state) {
  const std::string& body = StockBody();
  if (!SameAsLibrary(body)) {
    state.SkipWithError("the baseline's records are not the library's");
    return;
  }
  SnapshotBodyReader reader;
  std::vector<char> buffer(body.size() + 1);
  for (auto _ : state) {
    std::memcpy(buffer.data(), body.c_str(), body.size() + 1);
    if (reader.Read(buffer.data()) != 100) std::abort();
    benchmark::DoNotOptimize(reader.records());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_HandReaderStock100IntoColocationRecords);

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
BENCHMARK(BM_IdleCpuFiveSilentTasks)
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_IdleCpuModuleNotStarted(benchmark::State& state) {
  double cpu = 0;
  for (auto _ : state) {
    const double before = ProcessCpuMillis();
    std::this_thread::sleep_for(2s);
    cpu = ProcessCpuMillis() - before;
  }
  state.counters["cpu_ms_per_2s"] = cpu;
}
BENCHMARK(BM_IdleCpuModuleNotStarted)
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::RunWithRatios(
      argc, argv,
      {{"BM_ReplayStreamFiveTasks/process_time/real_time",
        "BM_PlainReplayStreamFiveWorkers/process_time/real_time", true},
       {"BM_DecodeStock100IntoColocationRecords", "BM_HandReaderStock100IntoColocationRecords"},
       {"BM_DecodeStock100ParsedIntoColocationRecords",
        "BM_HandReaderStock100IntoColocationRecords"}},
      5);
}
