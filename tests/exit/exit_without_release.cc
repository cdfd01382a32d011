// An application that leaves main without calling Release: the library's
// threads must stop at process exit before the static objects they use are
// destroyed, so the process ends with 0 and no sanitizer report. One case per
// run, named by the first argument; each starts a client and returns from
// main while its threads are busy (logged on with data flowing, or retrying a
// peer that is not there). The "released_twice" cases check that the ordinary
// path, Release (twice) then return, stays clean.
//
// The platform peers are function statics made before the client starts, so
// they outlive it as a separate zyl-sim process would. The callback objects
// are statics too, except with the second argument "spi_gone": then they are
// deleted right before main returns, as an application's locals of main are
// gone when the exit begins, and any call of the exit path into them is a use
// after free. Those runs leave the clients quiet (refused, or logged on with
// nothing subscribed), so nothing but the exit path could reach the objects.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "orvane/zyl/hrv_api.h"
#include "orvane/zyl/hrv_records.h"
#include "orvane/zyl/hrv_spi.h"
#include "orvane/zyl/hrv_types.h"
#include "ozm/modules/query/query_api.h"
#include "ozm/modules/replay/replay_api.h"
#include "ozm/tevn/tevn_api.h"
#include "ozm/tevn/tevn_spi.h"
#include "ozm/wjp/ozm_api.h"
#include "ozm/wjp/ozm_spi.h"
#include "sim/internet_market.h"
#include "sim/market_platform.h"
#include "sim/temp_home.h"
#include "sim/test_pki.h"

namespace {

namespace zyl = ::orvane::zyl;
using Millis = std::chrono::milliseconds;

constexpr Millis kWait{30000};

template <size_t N>
void Set(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::strncpy(field, text.c_str(), N - 1);
}

template <typename Pred>
bool Eventually(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(Millis(10));
  }
  return true;
}

// Set by "spi_gone": AppObject() then hands out objects that main deletes
// before it returns.
bool g_spi_gone = false;
std::vector<void (*)()> g_deletes;

// When an application object was last called (steady clock, ns).
std::atomic<int64_t> g_last_call{0};

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Called() { g_last_call.store(Now()); }

// The clients' threads report the start (channels logging on, a refused
// client stopping) for a moment after Init has returned. A report landing
// between the delete and the exit would be the test's own use after free,
// which no library can prevent; so the objects go once nothing has called
// them for a while.
bool Quiet() {
  constexpr int64_t kQuietNs = 500 * 1000 * 1000;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (Now() - g_last_call.load() < kQuietNs) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(Millis(10));
  }
  return true;
}

template <typename T>
T& AppObject() {
  if (!g_spi_gone) {
    static T kept;
    return kept;
  }
  static T* gone = nullptr;
  if (gone == nullptr) {
    gone = new T();
    g_deletes.push_back([] {
      delete gone;
      gone = nullptr;
    });
  }
  return *gone;
}

// A loopback port with nothing listening: bound, read back, closed.
uint16_t ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Logs to the console too, so that a line written during exit shows up.
class HrvSpi : public zyl::IHRVSpi {
 public:
  void OnLog(const int32_t&, const char*, uint32_t) override { Called(); }
  void OnEvent(uint32_t, uint32_t, const char*, uint32_t) override { Called(); }
  void OnIndicator(const char*, uint32_t) override { Called(); }
  void OnLogon(zyl::LogonResponse* rsp) override {
    Called();
    ++logons;
    zyl::IHRVApi::FreeMemory(rsp);
  }
  void OnKLine(zyl::MDKLine* data, uint32_t, uint32_t) override { Count(data); }
  void OnSnapshotDerive(zyl::MDSnapshotDerive* data, uint32_t) override { Count(data); }
  void OnMDSnapshotL1(zyl::MDSnapshotL1* data, uint32_t) override { Count(data); }
  void OnFactor(zyl::Factor* factor) override { Count(factor); }

  std::atomic<int> logons{0};
  std::atomic<int> records{0};

 private:
  void Count(void* block) {
    ++records;
    zyl::IHRVApi::FreeMemory(block);
  }
};

HrvSpi& Spi() { return AppObject<HrvSpi>(); }

zyl::SubscribeItem Item(uint8_t market, uint64_t flag, const char* code) {
  zyl::SubscribeItem item{};
  item.market = market;
  item.flag = flag;
  Set(item.security_code, code);
  return item;
}

// ---- Colocation mode ---------------------------------------------------------

zyl::Cfg ColocCfg(uint16_t port, const char* password = "demo-password") {
  zyl::Cfg cfg{};
  Set(cfg.server_vip, "127.0.0.1");
  cfg.port = port;
  Set(cfg.username, "demo");
  Set(cfg.password, password);
  cfg.channel_mode = zyl::kChannelModeTcp | zyl::kChannelModeQtcp | zyl::kChannelModeRtcp;
  return cfg;
}

uint16_t StartPlatform() {
  static sim::MarketPlatform platform{[] {
    sim::MarketOptions options;
    options.rate = 50;
    return options;
  }()};
  return platform.Start();
}

sim::TempHome& Home(bool with_ca) {
  static sim::TempHome home{with_ca ? sim::TestPki::Shared().ca_pem : std::string()};
  return home;
}

// Logged on, subscribed, records arriving.
bool ColocLoggedOn() {
  Home(false);
  const uint16_t port = StartPlatform();
  if (zyl::IHRVApi::Init(&Spi(), ColocCfg(port), zyl::kColocationMode) != zyl::kSuccess) {
    return false;
  }
  const zyl::SubscribeItem items[] = {Item(zyl::kSSE, zyl::k1MinKline, "600000"),
                                      Item(zyl::kSSE, zyl::kSnapshotDerive, "600000")};
  if (zyl::IHRVApi::Subscribe(items, 2) != zyl::kSuccess) return false;
  return Eventually([] { return Spi().records.load() >= 3; });
}

// Init fails; the clients it started go on retrying.
bool ColocInitFailed() {
  Home(false);
  return zyl::IHRVApi::Init(&Spi(), ColocCfg(ClosedPort()), zyl::kColocationMode) == zyl::kFailure;
}

// Logged on with nothing subscribed: no record flows.
bool ColocIdle() {
  Home(false);
  return zyl::IHRVApi::Init(&Spi(), ColocCfg(StartPlatform()), zyl::kColocationMode) ==
         zyl::kSuccess;
}

// The platform refuses the password.
bool ColocRefused() {
  Home(false);
  return zyl::IHRVApi::Init(&Spi(), ColocCfg(StartPlatform(), "wrong"), zyl::kColocationMode) ==
         zyl::kFailure;
}

bool ColocReleasedTwice() {
  if (!ColocLoggedOn()) return false;
  return zyl::IHRVApi::Release() == zyl::kSuccess && zyl::IHRVApi::Release() == zyl::kSuccess;
}

class OzmSpi : public ozm::wjp::IOZMSpi {
 public:
  void OnLog(const int32_t&, char*, uint32_t) override { Called(); }
  void OnLogon(ozm::wjp::LogonResponse) override { Called(); }
  void OnIndicator(char*, uint32_t) override { Called(); }
  void OnEvent(uint32_t, uint32_t, char*, uint32_t) override { Called(); }
};

ozm::wjp::Cfg OzmCfg(uint16_t port, const char* password = "demo-password") {
  ozm::wjp::Cfg cfg;
  Set(cfg.ip, "127.0.0.1");
  cfg.port = port;
  Set(cfg.username, "demo");
  Set(cfg.password, password);
  cfg.channel_mode = zyl::kChannelModeTcp;
  return cfg;
}

// The colocation client alone.
bool OzmInitFailed() {
  Home(false);
  return ozm::wjp::IOZMApi::Init(&AppObject<OzmSpi>(), OzmCfg(ClosedPort())) != 0;
}

bool OzmIdle() {
  Home(false);
  return ozm::wjp::IOZMApi::Init(&AppObject<OzmSpi>(), OzmCfg(StartPlatform())) == 0;
}

bool OzmRefused() {
  Home(false);
  return ozm::wjp::IOZMApi::Init(&AppObject<OzmSpi>(), OzmCfg(StartPlatform(), "wrong")) != 0;
}

class QuerySpi final : public ozm::modules::query::QuerySpi {
 public:
  void OnResponseStatus(uint64_t) override { Called(); }
  void OnSocketStatus(const ozm::modules::query::SocketStatus& status) override {
    Called();
    if (status == ozm::modules::query::kConnected) ++connected;
  }
  std::atomic<int> connected{0};
};
class KlineSpi : public ozm::modules::query::IKlineSpi {
 public:
  void OnStatus(ozm::modules::query::RspQueryStatus* status) override {
    Called();
    ozm::modules::query::QueryApi::FreeMemory(status);
  }
};

// The query client alone, its first query (which starts the connection) sent
// to `port`.
bool StartQuery(uint16_t port) {
  namespace query = ::ozm::modules::query;
  QuerySpi& spi = AppObject<QuerySpi>();
  KlineSpi& kline_spi = AppObject<KlineSpi>();
  query::QueryService service;
  Set(service.ip, "127.0.0.1");
  service.port = port;
  service.username = "demo";
  service.password = "demo-password";
  service.service_name = "q";
  service.user_channels = zyl::kChannelModeQtcp;
  service.union_types = "1%";
  const uint32_t points = 1000;
  if (!query::QueryApi::Init(service, &spi, points)) return false;
  query::ReqKline req{};
  Set(req.security_code, "600000");
  req.market = zyl::kSSE;
  req.cyc_type = 1;  // 1-minute bars
  req.begin_date = 20240102;
  req.end_date = 20240105;
  query::QueryApi::QueryKline(&kline_spi, req);
  return true;
}

// The connection goes on retrying a peer that is not there after the query
// has failed.
bool QueryStarted() { return StartQuery(ClosedPort()); }

// A peer that takes the connection and never answers: at exit the client is
// connected, waiting for its logon answer.
bool QueryWaiting() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);  // open until the process ends
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 4) != 0) {
    return false;
  }
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (!StartQuery(ntohs(addr.sin_port))) return false;
  return Eventually([] { return AppObject<QuerySpi>().connected.load() > 0; });
}

class ReplaySpi : public ozm::modules::replay::ReplaySpi {
 public:
  void OnSocketStatus(const ozm::modules::replay::SocketStatus&) override { ++reports; }
  std::atomic<int> reports{0};
};

// An application whose own exit takes a while: a static object made before
// the client starts waits in its destructor, up to one retry period and a
// half, for one more socket report of the replay client (which retries every
// 4 s). A client still running then reports and logs while the static
// objects made after this one are already destroyed; a stopped one reports
// nothing.
class SlowExit {
 public:
  explicit SlowExit(const ReplaySpi& spi) : spi_(spi) {}
  ~SlowExit() {
    const int seen = spi_.reports.load();
    const auto deadline = std::chrono::steady_clock::now() + Millis(6000);
    while (spi_.reports.load() == seen && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(Millis(10));
    }
  }

 private:
  const ReplaySpi& spi_;
};

// The replay client alone, reconnecting to a peer that is not there: its
// first attempt has been reported (connecting, then closed).
bool ReplayStarted() {
  namespace replay = ::ozm::modules::replay;
  static ReplaySpi spi;
  static SlowExit slow_exit(spi);
  replay::ReplayService service;
  service.port = ClosedPort();
  Set(service.ip, "127.0.0.1");
  Set(service.username, "demo");
  Set(service.password, "demo-password");
  if (replay::ReplayApi::Init(&spi, service) != 0) return false;
  return Eventually([] { return spi.reports.load() >= 2; });
}

// ---- Internet mode -----------------------------------------------------------

zyl::Cfg InternetCfg(uint16_t port, const char* password = "demo-password") {
  zyl::Cfg cfg{};
  Set(cfg.server_vip, "127.0.0.1");
  cfg.port = port;
  Set(cfg.username, "demo");
  Set(cfg.password, password);
  return cfg;
}

uint16_t StartGateway() {
  static sim::InternetMarket market{sim::InternetMarketOptions{}, sim::TestPki::Shared()};
  return market.Start();
}

bool InternetLoggedOn() {
  Home(true);
  const uint16_t port = StartGateway();
  if (port == 0) return false;
  if (zyl::IHRVApi::Init(&Spi(), InternetCfg(port), zyl::kInternetMode) != zyl::kSuccess) {
    return false;
  }
  const zyl::SubscribeItem items[] = {Item(zyl::kSSE, zyl::kSnapshot, "600000"),
                                      Item(zyl::kSSE, zyl::k1MinKline, "600000")};
  if (zyl::IHRVApi::Subscribe(items, 2) != zyl::kSuccess) return false;
  return Eventually([] { return Spi().records.load() >= 3; });
}

bool InternetInitFailed() {
  Home(true);
  return zyl::IHRVApi::Init(&Spi(), InternetCfg(ClosedPort()), zyl::kInternetMode) == zyl::kFailure;
}

bool InternetIdle() {
  Home(true);
  const uint16_t port = StartGateway();
  return port != 0 &&
         zyl::IHRVApi::Init(&Spi(), InternetCfg(port), zyl::kInternetMode) == zyl::kSuccess;
}

bool InternetRefused() {
  Home(true);
  const uint16_t port = StartGateway();
  return port != 0 && zyl::IHRVApi::Init(&Spi(), InternetCfg(port, "wrong"), zyl::kInternetMode) ==
                          zyl::kFailure;
}

bool InternetReleasedTwice() {
  if (!InternetLoggedOn()) return false;
  return zyl::IHRVApi::Release() == zyl::kSuccess && zyl::IHRVApi::Release() == zyl::kSuccess;
}

class TevnSpi : public ozm::tevn::ITEVNspi {
 public:
  void OnLog(const int32_t&, const char*, uint32_t) override { Called(); }
  void OnLogon(ozm::tevn::LogonResponse) override { Called(); }
};

// The internet client alone.
bool TevnInitFailed() {
  Home(true);
  TevnSpi& spi = AppObject<TevnSpi>();
  ozm::tevn::Cfg cfg;
  Set(cfg.server_vip, "127.0.0.1");
  cfg.port = ClosedPort();
  Set(cfg.username, "u");
  Set(cfg.password, "p");
  return ozm::tevn::ITEVNapi::Init(&spi, cfg) != 0;
}

struct Case {
  const char* name;
  bool (*run)();
};

constexpr Case kCases[] = {
    {"coloc_logged_on", ColocLoggedOn},
    {"coloc_init_failed", ColocInitFailed},
    {"coloc_idle", ColocIdle},
    {"coloc_refused", ColocRefused},
    {"coloc_released_twice", ColocReleasedTwice},
    {"ozm_init_failed", OzmInitFailed},
    {"ozm_idle", OzmIdle},
    {"ozm_refused", OzmRefused},
    {"query_started", QueryStarted},
    {"query_waiting", QueryWaiting},
    {"replay_started", ReplayStarted},
    {"internet_logged_on", InternetLoggedOn},
    {"internet_init_failed", InternetInitFailed},
    {"internet_idle", InternetIdle},
    {"internet_refused", InternetRefused},
    {"internet_released_twice", InternetReleasedTwice},
    {"tevn_init_failed", TevnInitFailed},
};

}  // namespace

int main(int argc, char** argv) {
  const bool spi_gone = argc == 3 && std::strcmp(argv[2], "spi_gone") == 0;
  if (argc != 2 && !spi_gone) {
    std::fprintf(stderr, "usage: %s CASE [spi_gone]\n", argv[0]);
    return 2;
  }
  g_spi_gone = spi_gone;
  for (const Case& c : kCases) {
    if (std::strcmp(argv[1], c.name) != 0) continue;
    if (!c.run()) {
      std::fprintf(stderr, "%s: the client did not reach the state the case needs\n", c.name);
      return 1;
    }
    if (g_spi_gone && !Quiet()) {
      std::fprintf(stderr, "%s: the client did not fall quiet\n", c.name);
      return 1;
    }
    for (void (*remove)() : g_deletes) remove();
    std::printf("%s: returning from main\n", c.name);
    return 0;
  }
  std::fprintf(stderr, "unknown case %s\n", argv[1]);
  return 2;
}
