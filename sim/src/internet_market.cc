#include "sim/internet_market.h"

#include <rapidjson/document.h>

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
};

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
    const auto code = params->value.FindMember("security_code");
    if (code != params->value.MemberEnd() && code->value.IsString()) {
      request.code = code->value.GetString();
    }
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

// HHMMSS of `seconds` after 09:30:00, wrapping at midnight.
uint64_t ClockAfterOpen(uint64_t seconds) {
  const uint64_t of_day = (9 * 3600 + 30 * 60 + seconds) % (24 * 3600);
  return of_day / 3600 * 10000 + of_day / 60 % 60 * 100 + of_day % 60;
}

// A whole stock snapshot whose price moves with `step`, one second after
// another from 09:30:00.
std::string Snapshot(uint64_t id, uint64_t step) {
  const int64_t last = 1000000 + static_cast<int64_t>(step % 50) * 100;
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
      R"({"1":101,"2":"600000","3":1,"4":)" + std::to_string(ClockAfterOpen(step) * 1000) +
      R"(,"5":"T111","6":990000,"7":1000000,"8":)" + std::to_string(last + 500) + R"(,"9":)" +
      std::to_string(last - 500) + R"(,"10":)" + std::to_string(last) + R"(,"11":0,"12":")" +
      levels_bid + R"(","13":")" + volumes + R"(","14":")" + levels_offer + R"(","15":")" +
      volumes + R"(","16":)" + std::to_string(step + 1) + R"(,"17":)" +
      std::to_string(1000 * (step + 1)) + R"(,"18":)" + std::to_string(last * 10 * (step + 1)) +
      R"(,"19":0,"20":1100000,"21":900000})";
  return R"({"headers":{"id":)" + std::to_string(id) + R"(,"tag":"14"},"status":0,"data":)" + data +
         "}";
}

// A one-minute K-line (wire type 2); volume and value in the push's units.
// The bar of the `minute`th minute from 09:30 on 2024-01-02.
std::string KLine(uint64_t id, uint64_t minute) {
  const int64_t open = 1000000 + static_cast<int64_t>(minute % 20) * 100;
  const uint64_t hhmm = ClockAfterOpen(minute * 60) / 100;
  return R"({"headers":{"id":)" + std::to_string(id) +
         R"(,"tag":"2"},"status":0,"data":{"1":"600000","2":101,"3":)" +
         std::to_string(hhmm * 100000) + R"(,"4":)" + std::to_string(202401020000 + hhmm) +
         R"(,"5":)" + std::to_string(open) + R"(,"6":)" + std::to_string(open + 300) + R"(,"7":)" +
         std::to_string(open - 200) + R"(,"8":)" + std::to_string(open + 100) + R"(,"9":)" +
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
  size_t seen = 0;
  std::map<uint64_t, uint64_t> logged_on;  // push connection -> next snapshot id
  std::map<uint64_t, uint64_t> kline_ids;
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
          if (gateway_.SendText(frame.connection, LogonAnswer(request.id))) {
            logged_on[frame.connection] = 1;
            kline_ids[frame.connection] = 1;
            ++frames_sent_;
          }
        } else if (request.method == "ReqSubscribe" || request.method == "ReqUnSubscribe") {
          const std::string tag =
              request.method == "ReqSubscribe" ? "OnRspSubscribe" : "OnRspUnSubscribe";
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
      for (auto& [connection, id] : logged_on) {
        if (gateway_.SendText(connection, Snapshot(id, step))) {
          ++id;
          ++frames_sent_;
        }
        if (step % (options_.rate == 0 ? 1 : options_.rate) == 0 &&
            gateway_.SendText(connection, KLine(kline_ids[connection]++, step / 60))) {
          ++frames_sent_;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace sim
