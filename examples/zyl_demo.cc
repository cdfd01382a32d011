// A small market-data application: logs on in colocation mode, subscribes
// K-lines, derived snapshots and a factor for a few securities, asks for their
// securities information, queries a day K-line and the code table, prints
// what arrives for a while, then releases. With --internet it logs on in internet mode instead (the
// gateway's CA in $HOME/tevn_file/.ca.crt), subscribes stock snapshots and K-lines, and asks for
// day K-lines with one asynchronous query.
//
//   zyl_demo [--internet] <host> <port> [seconds] [user] [password]
//
// It prints how long Init took, the logon document with its token replaced by
// <hidden>, every record (each time field raw and, in brackets, as a clock
// time) and the final status of each query with the meaning of its code, and
// calls Release on every path, a failed Init included. Log lines of warning
// level and above are printed as they come; IHRVSpi::OnIndicator and OnEvent
// are not overridden since the library calls them in neither mode.
//
// Uses only the library's public headers.
#include <orvane/zyl/hrv_api.h>
#include <orvane/zyl/hrv_records.h>
#include <orvane/zyl/hrv_spi.h>
#include <orvane/zyl/hrv_types.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

namespace zyl = orvane::zyl;

namespace {

std::mutex print_mutex;

template <typename... Args>
void Print(const char* format, Args... args) {
  std::lock_guard<std::mutex> lock(print_mutex);
  std::printf(format, args...);
  std::fflush(stdout);
}

// Texts of fixed-width fields may fill the field without a NUL.
template <size_t N>
std::string Text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// The library passes prices through in the platform's own scale; zyl-sim sends
// them multiplied by 10000.
double Price(int64_t scaled) { return static_cast<double>(scaled) / 10000.0; }

// Time fields come in several forms (the README's table of times); each is
// printed raw and, beside it, as a clock time.
int Digits(int64_t value) {
  int digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

// A K-line's kline_time: yyyyMMdd, yyyyMMddHHmm or yyyyMMddHHmmssSSS.
std::string BarTime(int64_t v) {
  char text[32];
  if (v < 0) return "?";
  switch (Digits(v)) {
    case 8:
      std::snprintf(text, sizeof(text), "%04d-%02d-%02d", static_cast<int>(v / 10000),
                    static_cast<int>(v / 100 % 100), static_cast<int>(v % 100));
      return text;
    case 12:
      std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d", static_cast<int>(v / 100000000),
                    static_cast<int>(v / 1000000 % 100), static_cast<int>(v / 10000 % 100),
                    static_cast<int>(v / 100 % 100), static_cast<int>(v % 100));
      return text;
    case 17: {
      const int64_t day = v / 1000000000;
      const int64_t clock = v % 1000000000;  // HHmmssSSS
      std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%03d",
                    static_cast<int>(day / 10000), static_cast<int>(day / 100 % 100),
                    static_cast<int>(day % 100), static_cast<int>(clock / 10000000),
                    static_cast<int>(clock / 100000 % 100), static_cast<int>(clock / 1000 % 100),
                    static_cast<int>(clock % 1000));
      return text;
    }
    default:
      return "?";
  }
}

// A pushed record's orig_time: epoch milliseconds (shown in local time) or
// HHmmssSSS.
std::string OrigTime(int64_t v) {
  char text[40];
  if (v < 0) return "?";
  if (Digits(v) >= 12) {
    const std::time_t seconds = static_cast<std::time_t>(v / 1000);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return "?";
    const size_t n = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + n, sizeof(text) - n, ".%03d", static_cast<int>(v % 1000));
    return text;
  }
  if (v > 235959999) return "?";
  std::snprintf(text, sizeof(text), "%02d:%02d:%02d.%03d", static_cast<int>(v / 10000000),
                static_cast<int>(v / 100000 % 100), static_cast<int>(v / 1000 % 100),
                static_cast<int>(v % 1000));
  return text;
}

// What a result code (ErrorCode of hrv_types.h) means.
const char* CodeName(int32_t code) {
  static const struct {
    int32_t code;
    const char* name;
  } kNames[] = {
      {zyl::kSuccess, "success"},
      {zyl::kFailure, "failure"},
      {zyl::kUnInited, "not initialised"},
      {zyl::kNullSpi, "no callback object"},
      {zyl::kParamIllegal, "illegal parameter"},
      {zyl::kNetError, "network error"},
      {zyl::kPermissionError, "no permission"},
      {zyl::kLogonFailed, "logon failed"},
      {zyl::kAllocateMemoryFailed, "out of record memory"},
      {zyl::kChannelError, "channel error"},
      {zyl::kOverLoad, "overload"},
      {zyl::kLogoned, "logged on already"},
      {zyl::kNonQueryTimePeriod, "outside query hours"},
      {zyl::kDbAndCodeTableNoCode, "unknown security code"},
      {zyl::kIllegalMode, "not offered in this mode"},
      {zyl::kThreadBusy, "busy"},
      {zyl::kParseDataError, "answer not readable"},
      {zyl::kTimeout, "timed out"},
      {zyl::kFlowOverLimit, "flow over limit"},
      {zyl::kOverMaxSubLimit, "too many subscriptions"},
      {zyl::kLostConnection, "connection lost"},
      {zyl::kOverMaxQueryLimit, "too many queries"},
      {zyl::kDataEmpty, "no data"},
      {zyl::kUserNotExist, "no such user"},
      {zyl::kVerifyFailure, "verification failed"},
  };
  for (const auto& entry : kNames) {
    if (entry.code == code) return entry.name;
  }
  return "see ErrorCode in hrv_types.h";
}

// The logon document with the value of its "token" member replaced: the token
// is a credential and does not belong in an output.
std::string WithoutToken(std::string document) {
  const std::string key = "\"token\":\"";
  const size_t at = document.find(key);
  if (at == std::string::npos) return document;
  const size_t from = at + key.size();
  size_t end = from;
  while (end < document.size() && document[end] != '"') end += document[end] == '\\' ? 2 : 1;
  if (end >= document.size()) return document.substr(0, from) + "<hidden>\"";
  return document.substr(0, from) + "<hidden>" + document.substr(end);
}

class DemoSpi : public zyl::IHRVSpi, public zyl::IHRVSecuritiesInfoSpi {
 public:
  std::atomic<uint64_t> klines{0}, snapshots{0}, factors{0}, infos{0}, logons{0};

  void OnLog(const int32_t& level, const char* text, uint32_t len) override {
    if (level >= 3) Print("[log %d] %.*s\n", level, static_cast<int>(len), text);
  }

  void OnLogon(zyl::LogonResponse* rsp) override {
    Print("logon summary: %s\n", WithoutToken(std::string(rsp->json_data, rsp->data_size)).c_str());
    ++logons;
    zyl::IHRVApi::FreeMemory(rsp);
  }

  void OnKLine(zyl::MDKLine* data, uint32_t count, uint32_t kline_type) override {
    for (uint32_t i = 0; i < count; ++i) {
      zyl::MDKLine k;
      std::memcpy(&k, &data[i], sizeof(k));  // records are packed: copy fields out
      Print("kline   %-8s market %3u type %u  bar %" PRId64
            " (%s)  O %.2f H %.2f L %.2f C %.2f  vol %" PRId64 "\n",
            Text(k.security_code).c_str(), k.market_type, kline_type, k.kline_time,
            BarTime(k.kline_time).c_str(), Price(k.open_price), Price(k.high_price),
            Price(k.low_price), Price(k.close_price), k.volume_trade);
    }
    klines += count;
    zyl::IHRVApi::FreeMemory(data);  // every record array goes back to the library
  }

  void OnSnapshotDerive(zyl::MDSnapshotDerive* data, uint32_t count) override {
    for (uint32_t i = 0; i < count; ++i) {
      zyl::MDSnapshotDerive s;
      std::memcpy(&s, &data[i], sizeof(s));
      Print("derived %-8s market %3u  time %" PRId64 " (%s)  average %.2f\n",
            Text(s.security_code).c_str(), s.market_type, s.orig_time,
            OrigTime(s.orig_time).c_str(), Price(static_cast<int64_t>(s.average_price)));
    }
    snapshots += count;
    zyl::IHRVApi::FreeMemory(data);
  }

  void OnMDSnapshotL1(zyl::MDSnapshotL1* data, uint32_t count) override {
    for (uint32_t i = 0; i < count; ++i) {
      zyl::MDSnapshotL1 s;
      std::memcpy(&s, &data[i], sizeof(s));
      int64_t bid = 0;
      int64_t offer = 0;
      std::memcpy(&bid, &s.bid_price[0], sizeof(bid));
      std::memcpy(&offer, &s.offer_price[0], sizeof(offer));
      Print("snapshot %-8s market %3u  time %" PRId64 " (%s)  last %.2f  bid %.2f  offer %.2f\n",
            Text(s.security_code).c_str(), s.market_type, s.orig_time,
            OrigTime(s.orig_time).c_str(), Price(s.last_price), Price(bid), Price(offer));
    }
    snapshots += count;
    zyl::IHRVApi::FreeMemory(data);
  }

  void OnFactor(zyl::Factor* factor) override {
    zyl::Factor f;
    std::memcpy(&f, factor, sizeof(f));
    Print("factor  %.*s\n", static_cast<int>(f.data_size), f.json_data);
    ++factors;
    zyl::IHRVApi::FreeMemory(factor);
  }

  void OnMDSecuritiesInfo(zyl::MDCodeTableRecord* data, uint32_t count) override {
    for (uint32_t i = 0; i < count; ++i) {
      zyl::MDCodeTableRecord r;
      std::memcpy(&r, &data[i], sizeof(r));
      Print("info    %-8s market %3u  symbol '%s'\n", Text(r.security_code).c_str(), r.market_type,
            Text(r.symbol).c_str());
    }
    infos += count;
    zyl::IHRVApi::FreeMemory(data);
  }

  void OnStatus(zyl::RspQueryStatus* status) override {
    int32_t code = 0;
    std::memcpy(&code, &status->error_code, sizeof(code));
    Print("securities information query ended with %d (%s)\n", code, CodeName(code));
    zyl::IHRVApi::FreeMemory(status);
  }
};

// The answers of the K-line and code-table queries. Each query gets exactly
// one call: its records, or OnStatus when it ends without them.
class QuerySpi : public zyl::IHRVKlineSpi, public zyl::IHRVCodeTableSpi {
 public:
  std::atomic<uint64_t> klines{0}, codes{0};
  std::atomic<bool> kline_ended{false};  // the K-line query has had its one call

  void OnMDKLine(zyl::MDKLine* data, uint32_t count, uint32_t kline_type) override {
    for (uint32_t i = 0; i < count; ++i) {
      zyl::MDKLine k;
      std::memcpy(&k, &data[i], sizeof(k));
      Print("queried kline %-8s market %3u type %u  bar %" PRId64
            " (%s)  O %.2f H %.2f L %.2f C %.2f  vol %" PRId64 "\n",
            Text(k.security_code).c_str(), k.market_type, kline_type, k.kline_time,
            BarTime(k.kline_time).c_str(), Price(k.open_price), Price(k.high_price),
            Price(k.low_price), Price(k.close_price), k.volume_trade);
    }
    klines += count;
    kline_ended = true;
    zyl::IHRVApi::FreeMemory(data);
  }

  void OnMDCodeTable(zyl::MDCodeTable* data, uint32_t count) override {
    for (uint32_t i = 0; i < count; ++i) {
      zyl::MDCodeTable c;
      std::memcpy(&c, &data[i], sizeof(c));
      Print("code table    %-8s market %3u  %s (%s, %s)\n", Text(c.security_code).c_str(),
            c.market_type, Text(c.symbol).c_str(), Text(c.security_type).c_str(),
            Text(c.currency).c_str());
    }
    codes += count;
    zyl::IHRVApi::FreeMemory(data);
  }

  void OnStatus(zyl::RspQueryStatus* status) override {
    zyl::RspQueryStatus s;
    std::memcpy(&s, status, sizeof(s));
    Print("query of data type %u ended with %d (%s): %.*s\n", s.data_type, s.error_code,
          CodeName(s.error_code), static_cast<int>(s.msg_len), s.error_msg);
    kline_ended = true;
    zyl::IHRVApi::FreeMemory(status);
  }
};

// Init blocks until the client has logged on or given up; prints how long that
// took. After a failed Init the facade stays initialised, so Release comes
// before any new Init, on every path.
int TimedInit(const zyl::IHRVSpi* spi, const zyl::Cfg& cfg, uint16_t mode) {
  const auto start = std::chrono::steady_clock::now();
  const int rc = zyl::IHRVApi::Init(spi, cfg, mode);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("Init: %d (%s) after %.1f ms\n", rc, CodeName(rc), ms);
  std::fflush(stdout);
  if (rc != 0) zyl::IHRVApi::Release();
  return rc;
}

void PrintResult(const char* call, int rc) {
  std::printf("%s: %d (%s)\n", call, rc, CodeName(rc));
  std::fflush(stdout);
}

// Internet mode: snapshots and K-lines pushed, day K-lines queried.
int RunInternet(const zyl::Cfg& cfg, int seconds) {
  std::printf("libzyl %s, internet mode, gateway %s:%u\n", zyl::IHRVApi::GetVersion(),
              cfg.server_vip, static_cast<unsigned>(cfg.port));
  DemoSpi spi;
  QuerySpi queried;
  int rc = TimedInit(&spi, cfg, zyl::kInternetMode);
  if (rc != 0) return 1;
  zyl::SubscribeItem items[2];
  std::memset(items, 0, sizeof(items));
  for (size_t i = 0; i < 2; ++i) {
    items[i].market = 101;
    items[i].flag = i == 0 ? zyl::kSnapshot : zyl::k1MinKline;
    items[i].category_type = 1;
    std::snprintf(items[i].security_code, sizeof(items[i].security_code), "600000");
  }
  rc = zyl::IHRVApi::Subscribe(items, 2);
  PrintResult("Subscribe", rc);

  zyl::ReqKline req;
  std::memset(&req, 0, sizeof(req));
  std::snprintf(req.security_code, sizeof(req.security_code), "600000");
  req.market = 101;
  req.cyc_type = zyl::MDDayKline;
  req.auto_complete = 1;
  req.begin_date = 20240102;
  req.end_date = 20240105;
  req.begin_time = 930;
  req.end_time = 1500;
  rc = zyl::IHRVApi::QueryKline(&queried, req);
  PrintResult("QueryKline", rc);
  if (rc != 0) queried.kline_ended = true;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline ||
         (!queried.kline_ended &&
          std::chrono::steady_clock::now() < deadline + std::chrono::seconds(5))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  zyl::IHRVApi::Release();
  std::printf("received %" PRIu64 " snapshots, %" PRIu64 " K-lines, %" PRIu64 " queried K-lines\n",
              spi.snapshots.load(), spi.klines.load(), queried.klines.load());
  return spi.logons.load() > 0 && spi.snapshots.load() > 0 && spi.klines.load() > 0 &&
                 queried.klines.load() > 0
             ? 0
             : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool internet = argc > 1 && std::strcmp(argv[1], "--internet") == 0;
  if (internet) {
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: zyl_demo [--internet] <host> <port> [seconds] [user] [password]\n");
    return 2;
  }
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 5;
  const char* user = argc > 4 ? argv[4] : "demo";
  const char* password = argc > 5 ? argv[5] : "demo-password";

  zyl::Cfg cfg;
  std::memset(&cfg, 0, sizeof(cfg));
  std::snprintf(cfg.server_vip, sizeof(cfg.server_vip), "%s", argv[1]);
  cfg.port = static_cast<uint16_t>(std::atoi(argv[2]));
  std::snprintf(cfg.username, sizeof(cfg.username), "%s", user);
  std::snprintf(cfg.password, sizeof(cfg.password), "%s", password);
  cfg.channel_mode = zyl::kChannelModeTcp | zyl::kChannelModeQtcp;
  cfg.query_thread_num = 3;
  cfg.query_timeout_minutes = 1;
  cfg.query_points = 1000;
  if (internet) return RunInternet(cfg, seconds);

  std::printf("libzyl %s, colocation mode, relay %s:%u\n", zyl::IHRVApi::GetVersion(),
              cfg.server_vip, static_cast<unsigned>(cfg.port));
  DemoSpi spi;
  int rc = TimedInit(&spi, cfg, zyl::kColocationMode);
  if (rc != 0) return 1;

  const struct {
    uint8_t market;
    const char* code;
  } securities[] = {{101, "600000"}, {101, "600519"}, {102, "000001"}};

  zyl::SubscribeItem items[6];
  std::memset(items, 0, sizeof(items));
  for (size_t i = 0; i < 3; ++i) {
    for (size_t j = 0; j < 2; ++j) {
      zyl::SubscribeItem& item = items[i * 2 + j];
      item.market = securities[i].market;
      item.flag = j == 0 ? zyl::k1MinKline : zyl::kSnapshotDerive;
      std::snprintf(item.security_code, sizeof(item.security_code), "%s", securities[i].code);
    }
  }
  rc = zyl::IHRVApi::Subscribe(items, 6);
  PrintResult("Subscribe", rc);

  zyl::SubFactorItem factor;
  std::memset(&factor, 0, sizeof(factor));
  std::snprintf(factor.factor_type, sizeof(factor.factor_type), "style");
  std::snprintf(factor.factor_sub_type, sizeof(factor.factor_sub_type), "value");
  std::snprintf(factor.factor_name, sizeof(factor.factor_name), "pe");
  rc = zyl::IHRVApi::SubFactor(&factor, 1);
  PrintResult("SubFactor", rc);

  zyl::SubCodeTableItem codes[3];
  std::memset(codes, 0, sizeof(codes));
  for (size_t i = 0; i < 3; ++i) {
    codes[i].market = securities[i].market;
    std::snprintf(codes[i].security_code, sizeof(codes[i].security_code), "%s", securities[i].code);
  }
  rc = zyl::IHRVApi::QuerySecuritiesInfo(&spi, codes, 3);
  PrintResult("QuerySecuritiesInfo", rc);

  // The day K-lines of the first days of 2024, and the code table.
  QuerySpi query_spi;
  zyl::ReqKline kline;
  std::memset(&kline, 0, sizeof(kline));
  std::snprintf(kline.security_code, sizeof(kline.security_code), "%s", securities[0].code);
  kline.market = securities[0].market;
  kline.cyc_type = zyl::MDDayKline;
  kline.begin_date = 20240102;
  kline.end_date = 20240105;
  kline.begin_time = 930;
  kline.end_time = 1500;
  rc = zyl::IHRVApi::QueryKline(&query_spi, kline);
  PrintResult("QueryKline", rc);
  rc = zyl::IHRVApi::QueryCodeTable(&query_spi);
  PrintResult("QueryCodeTable", rc);

  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  zyl::IHRVApi::Release();
  std::printf("received %" PRIu64 " K-lines, %" PRIu64 " derived snapshots, %" PRIu64
              " factors, %" PRIu64 " securities information records, %" PRIu64
              " queried K-lines, %" PRIu64 " code-table rows\n",
              spi.klines.load(), spi.snapshots.load(), spi.factors.load(), spi.infos.load(),
              query_spi.klines.load(), query_spi.codes.load());
  return spi.klines.load() > 0 ? 0 : 1;
}
