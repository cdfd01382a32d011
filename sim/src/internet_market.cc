#include "sim/internet_market.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kPushPath[] = "/ozm/raz/push";
constexpr char kQueryPath[] = "/ozm/raz/query";
constexpr char kCode[] = "600000";
constexpr int kMarket = 101;

struct Request {
  bool ok = false;
  uint64_t id = 0;
  std::string method;
  uint32_t period = 0;
  std::string code;
  // Logon.
  std::string username;
  std::string password;
  // Subscriptions.
  uint64_t data_type = 0;
  uint32_t market = 0;
  uint32_t category = 0;
};

// Wire data types of what the market pushes; 0 subscribes every type.
constexpr uint64_t kWireKline1Min = 2;
constexpr uint64_t kWireSnapshot = 14;

Request ReadRequest(const std::string& text) {
  Request request;
  rapidjson::Document document;
  document.Parse(text.data(), text.size());
  if (document.HasParseError() || !document.IsObject()) return request;
  const auto headers = document.FindMember("headers");
  const auto method = document.FindMember("method");
  if (headers == document.MemberEnd() || !headers->value.IsObject() ||
      method == document.MemberEnd() || !method->value.IsString()) {
    return request;
  }
  const auto id = headers->value.FindMember("id");
  if (id != headers->value.MemberEnd() && id->value.IsUint64()) request.id = id->value.GetUint64();
  request.method = method->value.GetString();
  const auto params = document.FindMember("params");
  if (params != document.MemberEnd() && params->value.IsObject()) {
    const auto period = params->value.FindMember("period_type");
    if (period != params->value.MemberEnd() && period->value.IsUint()) {
      request.period = period->value.GetUint();
    }
    const rapidjson::Value& p = params->value;
    const auto text = [&p](const char* name, std::string* out) {
      const auto member = p.FindMember(name);
      if (member != p.MemberEnd() && member->value.IsString()) {
        out->assign(member->value.GetString(), member->value.GetStringLength());
      }
    };
    const auto number = [&p](const char* name, uint64_t* out) {
      const auto member = p.FindMember(name);
      if (member != p.MemberEnd() && member->value.IsUint64()) *out = member->value.GetUint64();
    };
    text("security_code", &request.code);
    text("securityCode", &request.code);
    text("Username", &request.username);
    text("Password", &request.password);
    uint64_t market = 0;
    uint64_t category = 0;
    number("subscribeDataType", &request.data_type);
    number("marketType", &market);
    number("categoryType", &category);
    request.market = static_cast<uint32_t>(market);
    request.category = static_cast<uint32_t>(category);
  }
  request.ok = true;
  return request;
}

std::string LogonAnswer(uint64_t id) {
  return R"({"headers":{"id":)" + std::to_string(id) +
         R"(,"tag":"OnRspLogon","token":"sim-token"},"status":0,"data":{"virtual_ip":"",)"
         R"("subscribe_limit_num":500,"total_control":100,"used_week_flow":1250000000,)"
         R"("push_bandwidth":10,"query_bandwidth":10,"permission_code":"1|2|3|16|24",)"
         R"("function_id_permission":"demo"},"factor_type":[]})";
}

// The refusal of a logon: -97 for an unknown user, -95 for a wrong password.
std::string LogonRefusal(uint64_t id, int32_t status) {
  return R"({"headers":{"id":)" + std::to_string(id) + R"(,"tag":"OnRspLogon"},"status":)" +
         std::to_string(status) + R"(,"data":{}})";
}

// A price level for a code: 600000 keeps its figures, any other code gets
// its own, the same in every run.
int64_t BaseFor(const std::string& code) {
  if (code == kCode) return 1000000;
  uint64_t hash = 1469598103934665603ULL;
  for (unsigned char c : code) hash = (hash ^ c) * 1099511628211ULL;
  return 100000 + static_cast<int64_t>(hash % 900) * 10000;
}

// HHMMSS of `seconds` after 09:30:00, wrapping at midnight.
uint64_t ClockAfterOpen(uint64_t seconds) {
  const uint64_t of_day = (9 * 3600 + 30 * 60 + seconds) % (24 * 3600);
  return of_day / 3600 * 10000 + of_day / 60 % 60 * 100 + of_day % 60;
}

// A whole stock snapshot whose price moves with `step`, one second after
// another from 09:30:00.
std::string Snapshot(uint64_t id, uint64_t step, const std::string& code, uint32_t market,
                     uint32_t category) {
  const int64_t base = BaseFor(code);
  const int64_t last = base + static_cast<int64_t>(step % 50) * 100;
  std::string levels_bid;
  std::string levels_offer;
  std::string volumes;
  for (int i = 0; i < 10; ++i) {
    const char* sep = i == 0 ? "" : "|";
    levels_bid += sep + std::to_string(last - 100 * (i + 1));
    levels_offer += sep + std::to_string(last + 100 * (i + 1));
    volumes += sep + std::to_string(100 * (i + 1));
  }
  std::string data =
      R"({"1":)" + std::to_string(market) + R"(,"2":")" + code + R"(","3":)" +
      std::to_string(category) + R"(,"4":)" + std::to_string(ClockAfterOpen(step) * 1000) +
      R"(,"5":"T111","6":)" + std::to_string(base - 10000) + R"(,"7":)" + std::to_string(base) +
      R"(,"8":)" + std::to_string(last + 500) + R"(,"9":)" + std::to_string(last - 500) +
      R"(,"10":)" + std::to_string(last) + R"(,"11":0,"12":")" + levels_bid + R"(","13":")" +
      volumes + R"(","14":")" + levels_offer + R"(","15":")" + volumes + R"(","16":)" +
      std::to_string(step + 1) + R"(,"17":)" + std::to_string(1000 * (step + 1)) + R"(,"18":)" +
      std::to_string(last * 10 * (step + 1)) + R"(,"19":0,"20":)" +
      std::to_string(base + base / 10) + R"(,"21":)" + std::to_string(base - base / 10) + "}";
  return R"({"headers":{"id":)" + std::to_string(id) + R"(,"tag":"14"},"status":0,"data":)" + data +
         "}";
}

// A one-minute K-line (wire type 2); volume and value in the push's units.
// The bar of the `minute`th minute from 09:30 on 2024-01-02.
std::string KLine(uint64_t id, uint64_t minute, const std::string& code, uint32_t market) {
  const int64_t open = BaseFor(code) + static_cast<int64_t>(minute % 20) * 100;
  const uint64_t hhmm = ClockAfterOpen(minute * 60) / 100;
  return R"({"headers":{"id":)" + std::to_string(id) + R"(,"tag":"2"},"status":0,"data":{"1":")" +
         code + R"(","2":)" + std::to_string(market) + R"(,"3":)" + std::to_string(hhmm * 100000) +
         R"(,"4":)" + std::to_string(202401020000 + hhmm) + R"(,"5":)" + std::to_string(open) +
         R"(,"6":)" + std::to_string(open + 300) + R"(,"7":)" + std::to_string(open - 200) +
         R"(,"8":)" + std::to_string(open + 100) + R"(,"9":)" +
         std::to_string((1000 + minute) * 100) + R"(,"10":)" +
         std::to_string((1000000 + minute) * 100000) + "}}";
}

// Three bars of the queried period, volume and value in the query's units.
std::string KlineAnswer(const Request& request) {
  const std::string code = request.code.empty() ? kCode : request.code;
  std::string rows;
  for (int i = 0; i < 3; ++i) {
    const int64_t open = 1000000 + i * 200;
    if (i != 0) rows += ",";
    rows += "\"" + code + "," + std::to_string(kMarket) + "," + std::to_string(20240102 + i) + "," +
            std::to_string(open) + "," + std::to_string(open + 500) + "," +
            std::to_string(open - 300) + "," + std::to_string(open + 200) + "," +
            std::to_string((i + 1) * 1234500) + "," + std::to_string((i + 1) * 98765400000LL) +
            "\"";
  }
  return R"({"headers":{"id":)" + std::to_string(request.id) + R"(,"tag":")" +
         std::to_string(request.period) +
         R"(","pack_num":1,"all_pack_num":1},"status":0,"data":[)" + rows + "]}";
}

}  // namespace

InternetMarket::InternetMarket(const InternetMarketOptions& options, const TestPki& pki)
    : options_(options), gateway_(pki) {}

InternetMarket::~InternetMarket() { Stop(); }

uint16_t InternetMarket::Start() {
  const uint16_t port = gateway_.Listen("127.0.0.1");
  if (port == 0) return 0;
  thread_ = std::thread([this] { Run(); });
  return port;
}

void InternetMarket::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  gateway_.Stop();
}

void InternetMarket::Run() {
  struct Subscription {
    uint64_t data_type = 0;
    uint32_t market = 0;
    uint32_t category = 0;
    std::string code;
  };
  struct PushState {
    uint64_t snapshot_id = 1;
    uint64_t kline_id = 1;
    std::vector<Subscription> subscriptions;
  };
  size_t seen = 0;
  std::map<uint64_t, PushState> logged_on;  // push connection -> its state
  uint64_t step = 0;
  const auto period = std::chrono::milliseconds(1000 / (options_.rate == 0 ? 1 : options_.rate));
  auto next_push = Clock::now() + period;
  while (!stop_) {
    const std::vector<WssGateway::Frame> messages = gateway_.Messages();
    for (; seen < messages.size(); ++seen) {
      const WssGateway::Frame& frame = messages[seen];
      const Request request = ReadRequest(frame.bytes);
      if (!request.ok) continue;
      if (frame.path == kPushPath) {
        if (request.method == "ReqLogon") {
          const int32_t refusal = request.username != options_.username   ? -97
                                  : request.password != options_.password ? -95
                                                                          : 0;
          if (refusal != 0) {
            if (gateway_.SendText(frame.connection, LogonRefusal(request.id, refusal))) {
              ++frames_sent_;
            }
          } else if (gateway_.SendText(frame.connection, LogonAnswer(request.id))) {
            logged_on[frame.connection];
            ++frames_sent_;
          }
        } else if (request.method == "ReqSubscribe" || request.method == "ReqUnSubscribe") {
          const bool subscribe = request.method == "ReqSubscribe";
          const auto state = logged_on.find(frame.connection);
          if (state != logged_on.end()) {
            auto& subs = state->second.subscriptions;
            if (subscribe) {
              subs.push_back({request.data_type, request.market, request.category, request.code});
            } else {
              // An unsubscription ends every subscription it covers.
              subs.erase(
                  std::remove_if(subs.begin(), subs.end(),
                                 [&](const Subscription& sub) {
                                   return (request.data_type == 0 ||
                                           request.data_type == sub.data_type) &&
                                          (request.market == 0 || request.market == sub.market) &&
                                          (request.code.empty() || request.code == sub.code);
                                 }),
                  subs.end());
            }
          }
          const std::string tag = subscribe ? "OnRspSubscribe" : "OnRspUnSubscribe";
          gateway_.SendText(frame.connection, R"({"headers":{"id":)" + std::to_string(request.id) +
                                                  R"(,"tag":")" + tag + R"("},"status":0})");
          ++frames_sent_;
        }
      } else if (frame.path == kQueryPath && request.method == "ReqGetKline") {
        if (gateway_.SendText(frame.connection, KlineAnswer(request))) ++frames_sent_;
      }
    }
    if (Clock::now() >= next_push) {
      next_push += period;
      ++step;
      const bool minute_bar = step % (options_.rate == 0 ? 1 : options_.rate) == 0;
      for (auto& [connection, state] : logged_on) {
        // Each security once per kind, however many subscriptions name it.
        std::set<std::pair<std::string, uint32_t>> snapshots;
        std::set<std::pair<std::string, uint32_t>> klines;
        std::map<std::pair<std::string, uint32_t>, uint32_t> categories;
        for (const Subscription& sub : state.subscriptions) {
          const std::string code = sub.code.empty() ? std::string(kCode) : sub.code;
          const uint32_t market = sub.market == 0 ? kMarket : sub.market;
          const auto key = std::make_pair(code, market);
          if (sub.data_type == 0 || sub.data_type == kWireSnapshot) {
            snapshots.insert(key);
            categories[key] = sub.category;
          }
          if (sub.data_type == 0 || sub.data_type == kWireKline1Min) klines.insert(key);
        }
        for (const auto& [code, market] : snapshots) {
          if (gateway_.SendText(connection, Snapshot(state.snapshot_id, step, code, market,
                                                     categories[{code, market}]))) {
            ++state.snapshot_id;
            ++frames_sent_;
          }
        }
        if (!minute_bar) continue;
        for (const auto& [code, market] : klines) {
          if (gateway_.SendText(connection, KLine(state.kline_id, step / 60, code, market))) {
            ++state.kline_id;
            ++frames_sent_;
          }
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace sim
