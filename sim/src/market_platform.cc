#include "sim/market_platform.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <set>

namespace sim {
namespace {

constexpr uint32_t kUmsService = 1;
constexpr uint32_t kQueryService = 2;
constexpr uint32_t kReplayService = 3;
constexpr uint32_t kPushService = 4;
constexpr uint32_t kSecuritiesInfoService = 5;
constexpr auto kTick = std::chrono::milliseconds(100);
constexpr uint64_t kTicksPerSecond = 10;

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A price that wanders a little around the base, the same for every client.
int64_t PriceAt(int64_t base, uint64_t tick, size_t index) {
  int64_t step = static_cast<int64_t>((tick * 7 + index * 13) % 41) - 20;
  return base + step * std::max<int64_t>(base / 2000, 1);
}

// The rows of a query answer as a JSON array's items: "a","b".
std::string JsonRows(const std::vector<std::string>& rows) {
  std::string data;
  for (const std::string& row : rows) data += (data.empty() ? "\"" : ",\"") + row + "\"";
  return data;
}

}  // namespace

MarketPlatform::MarketPlatform(MarketOptions options)
    : options_(std::move(options)),
      relay_(loop_),
      ums_(loop_),
      push_(loop_),
      wjs_(loop_),
      replay_(loop_),
      query_(loop_) {
  replay_.SetResponder(&MarketPlatform::ReplayAnswer);
  query_.SetResponder([this](const QueryFrame& request) { return QueryAnswer(request); });
  UmsScript script;
  script.token = "zyl-sim-token";
  script.service_info = ServiceList();
  ums_.SetScript(script);
  PushPeer::Answer logon;
  logon.code = 0;
  logon.text = "logon success";
  push_.SetDefaultLogonAnswer(logon);
  PushPeer::Answer password;
  password.code = 0;
  password.text = "password changed";
  push_.SetDefaultPasswordAnswer(password);
}

MarketPlatform::~MarketPlatform() { Stop(); }

std::string MarketPlatform::ServiceList() {
  // Union types 1-27: every push kind and the permission code of every
  // query kind (K-lines 1-13, code table 23, securities information 24,
  // ex-factor table 25, tick kinds 15 and 16, snapshots 17-20, 26 and 27).
  std::string union_types;
  for (int code = 1; code <= 27; ++code) {
    union_types += (code == 1 ? "" : ",") + std::to_string(code);
  }
  return R"({"DataAuthority":{"UnionType":[)" + union_types +
         R"(],"Factor":["style:value{pe;pb}|growth{g1}"]},)"
         R"("AuthService":[{"ChannelMode":"TCP","Name":"zyl-sim push","Instance":["sim"]},)"
         R"({"ChannelMode":"QTCP","Name":"zyl-sim query","Instance":["sim"]},)"
         R"({"ChannelMode":"RTCP","Name":"zyl-sim replay","Instance":["sim"]}]})";
}

std::vector<Bytes> MarketPlatform::ReplayAnswer(const ReplayFrame& request) {
  // The codes of the request: "codes":"600000.sh,000001.sz".
  std::vector<std::string> codes;
  const std::string key = "\"codes\":\"";
  const size_t start = request.json.find(key);
  if (start != std::string::npos) {
    const size_t from = start + key.size();
    const size_t end = request.json.find('"', from);
    std::string list = request.json.substr(from, end == std::string::npos ? 0 : end - from);
    size_t at = 0;
    while (at <= list.size() && !list.empty()) {
      const size_t comma = list.find(',', at);
      codes.push_back(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  constexpr uint16_t kPackets = 3;
  std::vector<Bytes> out;
  for (uint16_t n = 1; n <= kPackets; ++n) {
    std::vector<std::string> rows;
    std::string data_type;
    for (size_t i = 0; i < codes.size(); ++i) {
      const std::string seq = std::to_string(n * 100 + i);
      if (request.type == 10203) {
        data_type = "1";
        std::string row = codes[i] + ",9300" + seq + "000,T111";
        for (int f = 3; f < 28; ++f) {
          row += ",";
          row += (f >= 9 && f <= 12) ? "1000|1010|1020|1030|1040" : std::to_string(100000 + f);
        }
        rows.push_back(row);
      } else if (request.type == 10201) {
        rows.push_back(codes[i] + "," + seq + ",1,9300" + seq +
                       "000,102300,100,10230000,1,2,B,F,011," + seq + ",");
      } else {
        rows.push_back(codes[i] + ",2024010509" + std::to_string(30 + n) +
                       ",102300,102500,102100,102400,10000,1024000000");
      }
    }
    out.push_back(ReplayPeer::Packet(request.type, request.id, kPackets, n, rows, data_type));
  }
  return out;
}

std::string MarketPlatform::QueryAnswer(const QueryFrame& request) const {
  const std::string& full_code = request.security_code;
  const std::string code = full_code.substr(0, full_code.find('.'));
  int64_t base = 0;
  for (const MarketSecurity& security : options_.securities) {
    if (security.code == code) base = security.base_price;
  }
  const auto answer = [&](const std::vector<std::string>& rows) {
    return R"({"code":"0","body":{"code":")" + full_code + R"(","data":[)" + JsonRows(rows) + "]}}";
  };
  if (request.type == 10200) {
    // The code table lists every security: code, name, English name,
    // market, kind, currency.
    std::vector<std::string> rows;
    for (const MarketSecurity& security : options_.securities) {
      rows.push_back(security.code + ",SIM" + security.code + ",Sim " + security.code + "," +
                     std::to_string(security.market) + ",ES,CNY,x");
    }
    return R"({"code":"0","body":{"data":[)" + JsonRows(rows) + "]}}";
  }
  if (base == 0) {
    // A security the platform does not trade: an empty answer.
    return answer({});
  }
  if (request.type >= 10000 && request.type <= 10013) {
    // One K-line for the first and one for the last day asked: date, open,
    // high, low, close, volume (hundredths), value (hundred-thousandths).
    std::vector<std::string> rows;
    std::set<int32_t> days = {request.begin_date, request.end_date};
    size_t index = 0;
    for (int32_t day : days) {
      const int64_t close = PriceAt(base, static_cast<uint64_t>(day), index++);
      rows.push_back(std::to_string(day) + "," + std::to_string(base) + "," +
                     std::to_string(std::max(base, close)) + "," +
                     std::to_string(std::min(base, close)) + "," + std::to_string(close) +
                     ",1000000,1024000000000");
    }
    return answer(rows);
  }
  if (request.type == 100) {
    // One stock snapshot: time, phase, then 25 fields.
    std::string row = "93000000,T";
    for (int f = 2; f < 27; ++f) row += "," + std::to_string(base + f);
    return R"({"code":"0","body":{"code":")" + full_code + R"(","dataType":"1","data":[")" + row +
           R"("]}})";
  }
  // Other kinds answer with no rows.
  return answer({});
}

uint16_t MarketPlatform::Start() {
  loop_.Start();
  relay_.Register(kUmsService, &ums_);
  relay_.Register(kPushService, &push_);
  relay_.Register(kSecuritiesInfoService, &wjs_);
  relay_.Register(kReplayService, &replay_);
  relay_.Register(kQueryService, &query_);
  uint16_t port = relay_.Start(options_.port);
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = false;
    started_ = true;
  }
  generator_ = std::thread([this] { Generate(); });
  return port;
}

void MarketPlatform::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!started_) return;
    started_ = false;
    stop_ = true;
  }
  cv_.notify_all();
  if (generator_.joinable()) generator_.join();
  ums_.Stop();
  push_.Stop();
  wjs_.Stop();
  replay_.Stop();
  query_.Stop();
  loop_.Stop();
}

uint64_t MarketPlatform::frames_sent() const {
  std::lock_guard<std::mutex> lock(mu_);
  return frames_sent_;
}

Bytes MarketPlatform::BuildFrame(uint64_t tick, bool with_klines) {
  if (options_.securities.empty()) return {};  // a platform that pushes nothing
  const int64_t now_ms = NowMillis();
  Bytes items;
  if (with_klines) {
    std::vector<WireKLine> klines;
    for (size_t i = 0; i < options_.securities.size(); ++i) {
      const MarketSecurity& security = options_.securities[i];
      WireKLine k;
      k.security_code = security.code;
      k.market = security.market;
      k.orig_time = now_ms;
      k.kline_time = now_ms / 60000 * 60;  // the minute the bar belongs to
      k.open = PriceAt(security.base_price, tick, i);
      k.close = PriceAt(security.base_price, tick + 3, i);
      k.high = std::max(k.open, k.close) + security.base_price / 1000;
      k.low = std::min(k.open, k.close) - security.base_price / 1000;
      k.volume = 100 * static_cast<int64_t>(1 + (tick + i) % 50);
      k.total_volume = k.volume * static_cast<int64_t>(tick + 1);
      k.value = k.volume * k.close;
      k.total_value = k.value * static_cast<int64_t>(tick + 1);
      klines.push_back(k);
    }
    Bytes item = PushPeer::KLineItem(push::kKline1Min, klines);
    items.insert(items.end(), item.begin(), item.end());

    std::string factor =
        R"({"headers":{"tx_name":"sim","factor":"value"},"code":")" +
        options_.securities[tick / kTicksPerSecond % options_.securities.size()].code +
        R"(","pe":)" + std::to_string(10 + tick % 7) + "}";
    Bytes factor_item = PushPeer::FactorItem(factor);
    items.insert(items.end(), factor_item.begin(), factor_item.end());
  }

  // rate derived snapshots a second, spread over the ticks of that second.
  uint64_t due = options_.rate * (tick % kTicksPerSecond + 1) / kTicksPerSecond -
                 options_.rate * (tick % kTicksPerSecond) / kTicksPerSecond;
  if (due > 0) {
    std::vector<WireSnapshotDerive> snapshots;
    for (uint64_t n = 0; n < due; ++n) {
      size_t i = (tick + n) % options_.securities.size();
      const MarketSecurity& security = options_.securities[i];
      WireSnapshotDerive s;
      s.market_type = security.market;
      s.security_code = security.code;
      s.orig_time = now_ms;
      s.pre_close_price = security.base_price;
      s.open_price = PriceAt(security.base_price, 0, i);
      s.last_price = PriceAt(security.base_price, tick, i);
      s.high_price = std::max(s.open_price, s.last_price);
      s.low_price = std::min(s.open_price, s.last_price);
      s.total_volume_trade = 100 * static_cast<int64_t>(tick + 1);
      s.total_value_trade = s.total_volume_trade * s.last_price;
      s.change_price = s.last_price - s.pre_close_price;
      s.average_price = static_cast<uint64_t>((s.high_price + s.low_price + s.last_price) / 3);
      s.circulation_shares = 1000000000ULL * (i + 1);
      s.total_shares = s.circulation_shares * 2;
      snapshots.push_back(s);
    }
    Bytes item = PushPeer::SnapshotDeriveItem(snapshots);
    items.insert(items.end(), item.begin(), item.end());
  }
  if (items.empty()) return {};
  return PushPeer::Frame(items);
}

void MarketPlatform::Generate() {
  uint64_t tick = 0;
  auto next = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    next += kTick;
    cv_.wait_until(lock, next, [this] { return stop_; });
    if (stop_) break;
    lock.unlock();
    std::set<size_t> logged_on;
    for (const PushRequest& request : push_.Requests(push::kLogonRequest)) {
      logged_on.insert(request.connection);
    }
    uint64_t sent = 0;
    if (!logged_on.empty()) {
      Bytes frame = BuildFrame(tick, tick % kTicksPerSecond == 0);
      if (!frame.empty()) {
        auto connections = push_.Connections();
        for (size_t index : logged_on) {
          if (index < connections.size() && !connections[index]->closed()) {
            connections[index]->Send(frame);
            ++sent;
          }
        }
      }
    }
    ++tick;
    lock.lock();
    frames_sent_ += sent;
  }
}

}  // namespace sim
