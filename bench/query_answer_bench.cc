// Query answers on their way to public records, measured in the same run
// beside baselines that do the same work by hand, rows and baselines
// interleaved at random, five repetitions each, medians in the ratios:
//
// - in memory: a K-line and a code-table answer of 5,000 rows each go
//   through the answer decoder, the colocation wrapper and the facade's
//   adapter to an application callback that frees the records; the
//   baseline copies the same body into a reused buffer, reads it there in
//   place with RapidJSON's SAX Reader (SSE4.2) and a handler keyed on the
//   member names, and writes every field the row
//   converts into the public records (MDKLine, MDCodeTable) of a reused
//   array, numbers by std::from_chars (goal: at least 0.8x the baseline's
//   rate, CPU time);
// - over loopback: the same answers sent by the query service of the local
//   platform (its market generator silent, each answer one prebuilt body
//   behind a header) and received by IHRVApi callbacks, query by query; the
//   baseline logs a plain socket on to the same service of a platform of
//   its own through the relay, asks for each answer with the same kind of
//   request frame, reads the answer off the socket into a reused buffer
//   (default socket options, as the library's) and reads its body there into
//   public records as above (goal:
//   at least 0.5x the baseline's rate on the wall clock and on process CPU
//   time per record; the sim service's own CPU time, in this process for
//   both, is counted on both sides).
//
// Before its first timed round, each baseline compares its records with
// those the library hands the application for the same answer and stops
// with an error if they differ. Reported as rows and bytes per second, with
// the ratios to the baselines.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <rapidjson/reader.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "answer_body_handler.h"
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

size_t RecordSize(uint16_t type) {
  return type == kKlineType ? sizeof(zyl::MDKLine) : sizeof(zyl::MDCodeTable);
}

// The application: frees what arrives and counts the calls; with `capture`
// set, it keeps a copy of the records' bytes first.
class ReleasingApp : public zyl::IHRVKlineSpi, public zyl::IHRVCodeTableSpi {
 public:
  void OnMDKLine(zyl::MDKLine* data, uint32_t count, uint32_t /*type*/) override {
    Keep(data, count * sizeof(zyl::MDKLine));
    zyl::IHRVApi::FreeMemory(data);
    Done(count);
  }
  void OnMDCodeTable(zyl::MDCodeTable* data, uint32_t count) override {
    Keep(data, count * sizeof(zyl::MDCodeTable));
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

  std::vector<char>* capture = nullptr;

 private:
  void Keep(const void* data, size_t bytes) {
    if (capture == nullptr) return;
    capture->assign(static_cast<const char*>(data), static_cast<const char*>(data) + bytes);
  }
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

// ---- The hand-written reader of the baselines ---------------------------

// Text into a fixed field: cut at its width, the rest zero.
template <size_t N>
void PutText(char (&field)[N], std::string_view text) {
  const size_t n = std::min(text.size(), N);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, N - n);
}

int64_t Number(const char* from, const char* to) {
  int64_t value = 0;
  std::from_chars(from, to, value);
  return value;
}

// Code and market of "600000.sh".
void SplitCode(std::string_view full, std::string_view* code, uint8_t* market) {
  static constexpr struct {
    std::string_view suffix;
    uint8_t market;
  } kSuffixes[] = {{"sh", 101}, {"sz", 102}, {"bkzs", 201}, {"cffex", 4}, {"czce", 6},
                   {"shfe", 3}, {"dce", 5},  {"ine", 7},    {"neeq", 2}};
  *market = 0;
  const size_t dot = full.find('.');
  if (dot == std::string_view::npos) {
    *code = full;
    return;
  }
  *code = full.substr(0, dot);
  std::string_view suffix = full.substr(dot + 1);
  suffix = suffix.substr(0, suffix.find('.'));
  for (const auto& entry : kSuffixes) {
    if (suffix == entry.suffix) *market = entry.market;
  }
}

// One answer, {"code":"0","body":{"code":"...","data":["row",...]}}, read by
// RapidJSON's SAX Reader with a handler keyed on the member names: the top
// "code" must be "0", "body.code" gives the records' code and market, and
// each text of "body.data" becomes one public record of `out`, reused from
// answer to answer.
class AnswerReader : public bench::AnswerBodyHandler<AnswerReader> {
 public:
  explicit AnswerReader(uint16_t type) : kline_(type == kKlineType) {}

  // Reads the NUL-terminated `body` in place (its strings are not copied
  // again); the number of records, -1 when the answer is not a successful
  // one.
  int Read(char* body) {
    ResetPosition();
    code_ok_ = false;
    count_ = 0;
    code_length_ = 0;
    market_ = 0;
    code_after_rows_ = false;
    if (kline_) {
      klines_.resize(kRows);
    } else {
      codes_.resize(kRows);
    }
    rapidjson::InsituStringStream stream(body);
    if (reader_.Parse<rapidjson::kParseInsituFlag>(stream, *this).IsError() || !code_ok_) {
      return -1;
    }
    if (code_after_rows_) {
      for (size_t i = 0; i < count_; ++i) {
        klines_[i].market_type = market_;
        PutText(klines_[i].security_code, std::string_view(code_, code_length_));
      }
    }
    return static_cast<int>(count_);
  }
  const char* records() const {
    return kline_ ? reinterpret_cast<const char*>(klines_.data())
                  : reinterpret_cast<const char*>(codes_.data());
  }

  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (in_data_) {
      if (arrays_ != 1 || count_ == (kline_ ? klines_.size() : codes_.size())) return false;
      return kline_ ? KlineRow(text, text + length) : CodeTableRow(text, text + length);
    }
    if (depth_ == 1 && key_ == kCode) code_ok_ = length == 1 && text[0] == '0';
    if (depth_ == 2 && in_body_ && key_ == kCode && kline_) {
      std::string_view code;
      SplitCode(std::string_view(text, length), &code, &market_);
      code_length_ = std::min(code.size(), sizeof(code_));
      std::memcpy(code_, code.data(), code_length_);
      code_after_rows_ = count_ > 0;
    }
    return true;
  }

 private:
  // "date,open,high,low,close,volume,value"; volume and value are sent in
  // units of 1/100 and 1/100000 of the public ones. Each number is read up
  // to the comma behind it.
  bool KlineRow(const char* p, const char* end) {
    int64_t value[7];
    for (int i = 0; i < 7; ++i) {
      const auto result = std::from_chars(p, end, value[i]);
      if (result.ec != std::errc() || (i < 6 ? result.ptr == end || *result.ptr != ',' : false)) {
        return false;
      }
      p = result.ptr + 1;
    }
    zyl::MDKLine& r = klines_[count_++];
    r.market_type = market_;
    PutText(r.security_code, std::string_view(code_, code_length_));
    r.orig_time = 0;
    r.kline_time = value[0];
    r.open_price = value[1];
    r.high_price = value[2];
    r.low_price = value[3];
    r.close_price = value[4];
    r.volume_trade = value[5] / 100;
    r.value_trade = value[6] / 100000;
    return true;
  }

  // "code,symbol,english name,market,type,currency,x"; the English name may
  // hold commas, so the last four fields are found from the end.
  bool CodeTableRow(const char* p, const char* end) {
    const char* first = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(end - p)));
    if (first == nullptr) return false;
    const char* second =
        static_cast<const char*>(std::memchr(first + 1, ',', static_cast<size_t>(end - first - 1)));
    if (second == nullptr) return false;
    const char* back[4];  // the commas before the last, second-last ... field
    const char* at = end;
    for (int i = 0; i < 4; ++i) {
      do {
        if (at == second) return false;
        --at;
      } while (*at != ',');
      back[i] = at;
    }
    zyl::MDCodeTable& r = codes_[count_++];
    PutText(r.security_code, std::string_view(p, static_cast<size_t>(first - p)));
    PutText(r.symbol, std::string_view(first + 1, static_cast<size_t>(second - first - 1)));
    PutText(r.english_name,
            std::string_view(second + 1, static_cast<size_t>(back[3] - second - 1)));
    r.market_type = static_cast<uint8_t>(Number(back[3] + 1, back[2]));
    PutText(r.security_type,
            std::string_view(back[2] + 1, static_cast<size_t>(back[1] - back[2] - 1)));
    PutText(r.currency, std::string_view(back[1] + 1, static_cast<size_t>(back[0] - back[1] - 1)));
    return true;
  }

  const bool kline_;
  rapidjson::Reader reader_;
  std::vector<zyl::MDKLine> klines_;
  std::vector<zyl::MDCodeTable> codes_;
  bool code_ok_ = false;
  size_t count_ = 0;
  char code_[32] = {};
  size_t code_length_ = 0;
  uint8_t market_ = 0;
  bool code_after_rows_ = false;
};

// ---- In memory ---------------------------------------------------------

// The library's way from the answer body to the application, once.
struct InMemoryRow {
  explicit InMemoryRow(uint16_t type) : type(type) {
    mq::MemoryPool::Init();
    wjp::MemoryPool::Init();
    zyl::MemoryPool::Init(zyl::kColocationMode);
  }
  // Decodes and delivers the body; the rows the application got.
  uint32_t Run(uint64_t id) {
    const std::string& body = Body(type);
    mq::CachaImpl* cache = mq::CachaImpl::GetInstance();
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
    return app.Wait();
  }

  const uint16_t type;
  mq::OzmProtocolDecoder decoder{nullptr};
  ReleasingApp app;
};

// The records the library hands the application for the answer of `type`.
const std::vector<char>& LibraryRecords(uint16_t type) {
  static std::vector<char> kline;
  static std::vector<char> codes;
  std::vector<char>& records = type == kKlineType ? kline : codes;
  if (records.empty()) {
    InMemoryRow row(type);
    row.app.capture = &records;
    if (row.Run(~uint64_t{0} - type) != kRows) records.clear();
  }
  return records;
}

// True when the reader's last records are the library's.
bool SameRecords(uint16_t type, const AnswerReader& reader, int count) {
  const std::vector<char>& library = LibraryRecords(type);
  return count == kRows && library.size() == kRows * RecordSize(type) &&
         std::memcmp(library.data(), reader.records(), library.size()) == 0;
}

void InMemory(benchmark::State& state, uint16_t type) {
  InMemoryRow row(type);
  uint64_t id = 0;
  for (auto _ : state) {
    if (row.Run(++id) != kRows) {
      state.SkipWithError("the answer did not reach the application whole");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Body(type).size()));
}

// The body is copied into a reused buffer and read there in place.
void HandReader(benchmark::State& state, uint16_t type) {
  const std::string& body = Body(type);
  AnswerReader reader(type);
  std::vector<char> buffer(body.size() + 1);
  const auto read = [&] {
    std::memcpy(buffer.data(), body.c_str(), body.size() + 1);
    return reader.Read(buffer.data());
  };
  if (!SameRecords(type, reader, read())) {
    state.SkipWithError("the baseline's records are not the library's");
    return;
  }
  for (auto _ : state) {
    const int count = read();
    benchmark::DoNotOptimize(reader.records());
    if (count != kRows) {
      state.SkipWithError("the baseline read fewer records");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}

void BM_KlineAnswerToPublic(benchmark::State& state) { InMemory(state, kKlineType); }
void BM_KlineHandReader(benchmark::State& state) { HandReader(state, kKlineType); }
void BM_CodeTableAnswerToPublic(benchmark::State& state) { InMemory(state, kCodeTableType); }
void BM_CodeTableHandReader(benchmark::State& state) { HandReader(state, kCodeTableType); }

// ---- Over loopback -------------------------------------------------------

sim::MarketOptions PlatformOptions() {
  sim::MarketOptions options;
  options.rate = 0;
  options.securities.clear();
  options.username = "bench";
  options.password = "bench-password";
  return options;
}

// The answer is built once; the service only puts a header in front of it.
sim::QueryScript AnswerScript(uint16_t type) {
  sim::QueryScript answer;
  answer.shared_body = std::make_shared<const std::string>(Body(type));
  return answer;
}

void Loopback(benchmark::State& state, uint16_t type) {
  // Taken before Init, with the library's pools and registries to itself.
  const std::vector<char>& expected = LibraryRecords(type);
  sim::MarketPlatform platform(PlatformOptions());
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
  const sim::QueryScript answer = AnswerScript(type);
  ReleasingApp app;
  zyl::ReqKline req{};
  std::strcpy(req.security_code, "600000");
  req.market = zyl::kSSE;
  req.cyc_type = zyl::MDDayKline;
  req.begin_date = 20230104;
  req.end_date = 20230104;
  req.begin_time = 930;
  req.end_time = 1500;
  const auto query = [&] {
    platform.query().QueueScript(answer);
    const int rc = type == kKlineType ? zyl::IHRVApi::QueryKline(&app, req)
                                      : zyl::IHRVApi::QueryCodeTable(&app);
    return rc == 0 ? app.Wait() : 0;
  };
  // The first answer, untimed, shows the records are those of the answer.
  std::vector<char> first;
  app.capture = &first;
  const bool whole = query() == kRows;
  app.capture = nullptr;
  if (!whole || first != expected) {
    state.SkipWithError("the first answer did not come back whole and as in memory");
  } else {
    for (auto _ : state) {
      if (query() != kRows) {
        state.SkipWithError("the query did not come back whole");
        break;
      }
    }
  }
  zyl::IHRVApi::Release();
  platform.Stop();
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Body(type).size()));
}

bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, char* to, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = recv(fd, to + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// Reads one answer frame into `buffer` (header, body, a NUL behind); the
// body's length, or -1.
int64_t ReadAnswer(int fd, std::vector<char>& buffer) {
  constexpr size_t kHeader = sim::query_wire::kHeaderSize;
  char header[kHeader];
  if (!ReadAll(fd, header, kHeader)) return -1;
  uint32_t length = 0;
  std::memcpy(&length, header + 11, sizeof(length));
  if (buffer.size() < size_t{length} + 1) buffer.resize(size_t{length} + 1);
  if (!ReadAll(fd, buffer.data(), length)) return -1;
  buffer[length] = '\0';
  return length;
}

template <typename T>
void PutLe(std::string& out, size_t at, T value) {
  std::memcpy(&out[at], &value, sizeof(value));
}

// A plain TCP socket logged on to the query service of `port`'s relay: the
// relay's preamble and the logon frame, as the library writes them.
int LogOnPlainSocket(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  std::string preamble(17, '\0');
  PutLe<uint16_t>(preamble, 0, 0x7EA5);
  preamble[2] = 1;
  PutLe<uint32_t>(preamble, 3, 1);
  PutLe<uint32_t>(preamble, 7, 4);
  PutLe<uint16_t>(preamble, 11, 13);
  PutLe<uint32_t>(preamble, 13, 2);  // the query service
  std::string logon(103, '\0');
  PutLe<uint16_t>(logon, 0, 1);
  PutLe<int32_t>(logon, 2, 30000);
  std::memcpy(&logon[6], "bench", 5);
  std::memcpy(&logon[38], "bench-password", 14);
  std::vector<char> answer;
  if (!SendAll(fd, preamble + sim::QueryPeer::Frame(sim::query_wire::kLogon, 0, logon)) ||
      ReadAnswer(fd, answer) < 0 || std::strstr(answer.data(), "\"0\"") == nullptr) {
    close(fd);
    return -1;
  }
  return fd;
}

// The request frame for the answer of `type`: the K-line request's fixed
// body (code, flags, dates and times), or the code table's empty one.
std::string RequestFrame(uint16_t type, uint64_t id) {
  std::string body;
  if (type == kKlineType) {
    body.assign(69, '\0');
    std::memcpy(&body[0], "600000.sh", 9);
    body[47] = 0;  // day K-lines
    body[52] = 1;  // auto-complete
    PutLe<int32_t>(body, 53, 20230104);
    PutLe<int32_t>(body, 57, 20230104);
    PutLe<int32_t>(body, 61, 930);
    PutLe<int32_t>(body, 65, 1500);
  }
  return sim::QueryPeer::Frame(type, id, body);
}

// The same answers from the same service of a platform of its own, asked
// for and read by a plain socket on the benchmark's thread, the body read
// into public records by the hand-written reader.
void PlainReader(benchmark::State& state, uint16_t type) {
  LibraryRecords(type);  // before the platform, as in Loopback
  sim::MarketPlatform platform(PlatformOptions());
  const int fd = LogOnPlainSocket(platform.Start());
  if (fd < 0) {
    state.SkipWithError("the plain socket did not log on");
    platform.Stop();
    return;
  }
  const sim::QueryScript answer = AnswerScript(type);
  AnswerReader reader(type);
  std::vector<char> buffer;
  uint64_t id = 0;
  int64_t frame_bytes = 0;
  const auto query = [&] {
    platform.query().QueueScript(answer);
    const int64_t length =
        SendAll(fd, RequestFrame(type, ++id)) ? ReadAnswer(fd, buffer) : int64_t{-1};
    frame_bytes = length + static_cast<int64_t>(sim::query_wire::kHeaderSize);
    return length < 0 ? -1 : reader.Read(buffer.data());
  };
  if (!SameRecords(type, reader, query())) {
    state.SkipWithError("the baseline's records are not the library's");
  } else {
    for (auto _ : state) {
      if (query() != kRows) {
        state.SkipWithError("the answer did not come whole");
        break;
      }
    }
  }
  close(fd);
  platform.Stop();
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(state.iterations() * frame_bytes);
}

void BM_KlineLoopbackToPublic(benchmark::State& state) { Loopback(state, kKlineType); }
void BM_KlinePlainReader(benchmark::State& state) { PlainReader(state, kKlineType); }
void BM_CodeTableLoopbackToPublic(benchmark::State& state) { Loopback(state, kCodeTableType); }
void BM_CodeTablePlainReader(benchmark::State& state) { PlainReader(state, kCodeTableType); }

BENCHMARK(BM_KlineAnswerToPublic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KlineHandReader)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CodeTableAnswerToPublic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CodeTableHandReader)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KlineLoopbackToPublic)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_KlinePlainReader)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_CodeTableLoopbackToPublic)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_CodeTablePlainReader)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::RunWithRatios(argc, argv,
                              {{"BM_KlineAnswerToPublic", "BM_KlineHandReader"},
                               {"BM_CodeTableAnswerToPublic", "BM_CodeTableHandReader"},
                               {"BM_KlineLoopbackToPublic/process_time/real_time",
                                "BM_KlinePlainReader/process_time/real_time", true},
                               {"BM_CodeTableLoopbackToPublic/process_time/real_time",
                                "BM_CodeTablePlainReader/process_time/real_time", true}},
                              5);
}
