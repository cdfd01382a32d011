#include "sim/internet_market.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/market_data.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

// Frames are told apart by the path they arrived on; logon and subscriptions come on this one, and
// pushes go back on the same connection.
constexpr char kPushPath[] = "/ozm/raz/push";
constexpr char kQueryPath[] = "/ozm/raz/query";
// Code and market used when a request or subscription leaves them out, as an empty code or a
// market of 0.
constexpr char kCode[] = "600000";
constexpr int kMarket = 101;

// The fields read from one JSON request; a field that is absent or of the wrong JSON type keeps
// its zero or empty default.
struct Request {
  // True only when the text parsed as an object with a `headers` object and a string `method`;
  // every other field may still hold its default.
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
  // K-line queries.
  uint64_t begin_date = 0;
  uint64_t end_date = 0;
  uint64_t begin_time = 0;
  uint64_t end_time = 0;
};

// Wire data types of what the market pushes; 0 subscribes every type.
constexpr uint64_t kWireKline1Min = 2;
constexpr uint64_t kWireSnapshot = 14;

// Where two spellings of a key are both present, the one read later wins: `securityCode` over
// `security_code`, and `market_type` over `marketType`. Market and category are read as 64-bit
// values and cut to 32 bits.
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
  // A missing or non-integer id leaves 0, and the answer echoes that 0.
  if (id != headers->value.MemberEnd() && id->value.IsUint64()) request.id = id->value.GetUint64();
  request.method = method->value.GetString();
  const auto params = document.FindMember("params");
  if (params != document.MemberEnd() && params->value.IsObject()) {
    const auto period = params->value.FindMember("period_type");
    // period_type must fit an unsigned 32-bit value, otherwise it stays 0, which KlineAnswer maps
    // to no bars.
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
    number("market_type", &market);
    number("begin_date", &request.begin_date);
    number("end_date", &request.end_date);
    number("begin_time", &request.begin_time);
    number("end_time", &request.end_time);
    number("categoryType", &category);
    request.market = static_cast<uint32_t>(market);
    request.category = static_cast<uint32_t>(category);
  }
  request.ok = true;
  return request;
}

// A fixed successful logon answer in which only the echoed request id varies.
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

// Wall-clock milliseconds since the epoch, used for the market's local time; the steady Clock only
// paces the push loop.
int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// HHmmssSSS of local time at an epoch time.
int64_t LocalClock(int64_t epoch_ms) {
  // Worked: local 09:31:05.250 gives minute HHMM 931, then (931 x 100 + 5) x 1000 + 250 =
  // 93105250.
  int second = 0;
  const int64_t minute = LocalMinute(epoch_ms, &second);
  return (static_cast<int64_t>(HhmmOfMinute(minute)) * 100 + second) * 1000 + epoch_ms % 1000;
}

// A whole stock snapshot of the market's price path at `now_ms`; the day's
// totals in shares and yuan.
std::string Snapshot(uint64_t id, int64_t now_ms, const std::string& code, uint32_t market,
                     uint32_t category) {
  const int64_t base = BasePrice(code);
  int second = 0;
  const int64_t minute = LocalMinute(now_ms, &second);
  const MarketBar now = PartialMinuteBar(code, base, minute, second);
  // The day's volume and value are everything before the current minute plus the part of this
  // minute already traded, so they grow from push to push within a minute.
  int64_t volume = 0;
  int64_t value_e5 = 0;
  DayTotalsBefore(code, base, minute, &volume, &value_e5);
  volume += now.volume;
  value_e5 += now.value_e5;
  const int64_t last = now.close;
  const int64_t open = DayOpen(code, base, minute);
  const int64_t pre_close = PreviousClose(code, base, minute);
  // Ten price levels on each side, one tick apart. With last 102300 and tick 100 the bids run
  // 102200, 102100 ... and the offers 102400, 102500 ..., and every level shows 100, 200 ... 1000
  // shares.
  const int64_t tick = base >= 10000 ? 100 : 1;
  std::string levels_bid;
  std::string levels_offer;
  std::string volumes;
  for (int i = 0; i < 10; ++i) {
    const char* sep = i == 0 ? "" : "|";
    levels_bid += sep + std::to_string(last - tick * (i + 1));
    levels_offer += sep + std::to_string(last + tick * (i + 1));
    volumes += sep + std::to_string(100 * (i + 1));
  }
  // High and low come only from open and last. The limits in fields 20 and 21 are the previous
  // close plus and minus a tenth by integer division: 102300 gives 112530 and 92070. Field 18
  // turns yuan x 100000 into whole yuan.
  std::string data = R"({"1":)" + std::to_string(market) + R"(,"2":")" + code + R"(","3":)" +
                     std::to_string(category) + R"(,"4":)" + std::to_string(LocalClock(now_ms)) +
                     R"(,"5":"T111","6":)" + std::to_string(pre_close) + R"(,"7":)" +
                     std::to_string(open) + R"(,"8":)" + std::to_string(std::max(open, last)) +
                     R"(,"9":)" + std::to_string(std::min(open, last)) + R"(,"10":)" +
                     std::to_string(last) + R"(,"11":0,"12":")" + levels_bid + R"(","13":")" +
                     volumes + R"(","14":")" + levels_offer + R"(","15":")" + volumes +
                     R"(","16":)" + std::to_string(volume / 1000 + 1) + R"(,"17":)" +
                     std::to_string(volume) + R"(,"18":)" + std::to_string(value_e5 / 100000) +
                     R"(,"19":0,"20":)" + std::to_string(pre_close + pre_close / 10) + R"(,"21":)" +
                     std::to_string(pre_close - pre_close / 10) + "}";
  // The tag "14" is the same value as kWireSnapshot.
  return R"({"headers":{"id":)" + std::to_string(id) + R"(,"tag":"14"},"status":0,"data":)" + data +
         "}";
}

// The one-minute K-line (wire type 2) of the current minute as far as it has
// traded; volume (shares x 100) and value (yuan x 100000) in the push's units.
std::string KLine(uint64_t id, int64_t now_ms, const std::string& code, uint32_t market) {
  // Field 4 holds the bar's yyyymmddHHMM minute from MinuteBar, while field 3 holds the push's
  // HHmmssSSS clock.
  int second = 0;
  const int64_t minute = LocalMinute(now_ms, &second);
  const MarketBar bar = PartialMinuteBar(code, BasePrice(code), minute, second);
  return R"({"headers":{"id":)" + std::to_string(id) + R"(,"tag":"2"},"status":0,"data":{"1":")" +
         code + R"(","2":)" + std::to_string(market) + R"(,"3":)" +
         std::to_string(LocalClock(now_ms)) + R"(,"4":)" + std::to_string(bar.time) + R"(,"5":)" +
         std::to_string(bar.open) + R"(,"6":)" + std::to_string(bar.high) + R"(,"7":)" +
         std::to_string(bar.low) + R"(,"8":)" + std::to_string(bar.close) + R"(,"9":)" +
         std::to_string(bar.volume * 100) + R"(,"10":)" + std::to_string(bar.value_e5) + "}}";
}

// The bars of the queried period and range (QueryBars), in one pack; volume
// and value in the query's units, as the pushes carry them.
std::string KlineAnswer(const Request& request) {
  // Requests without a code or market get the defaults, as subscriptions do.
  const std::string code = request.code.empty() ? kCode : request.code;
  const uint32_t market = request.market == 0 ? kMarket : request.market;
  KlinePeriod period;
  // 10000..10007: 1, 3, 5, 10, 15, 30, 60, 120 minutes; 10100..10104: day,
  // week, month, season, year.
  static constexpr int kMinutes[] = {1, 3, 5, 10, 15, 30, 60, 120};
  static constexpr KlinePeriod::Kind kLonger[] = {KlinePeriod::kDay, KlinePeriod::kWeek,
                                                  KlinePeriod::kMonth, KlinePeriod::kSeason,
                                                  KlinePeriod::kYear};
  std::vector<MarketBar> bars;
  // Worked: 10004 takes kMinutes[4], which is 15-minute bars, and 10102 takes kLonger[2], which is
  // months. Any other period leaves bars empty, and the answer still goes out with an empty data
  // array and the period as its tag.
  if (request.period >= 10000 && request.period <= 10007) {
    period.kind = KlinePeriod::kMinutes;
    period.minutes = kMinutes[request.period - 10000];
  } else if (request.period >= 10100 && request.period <= 10104) {
    period.kind = kLonger[request.period - 10100];
  }
  if ((request.period >= 10000 && request.period <= 10007) ||
      (request.period >= 10100 && request.period <= 10104)) {
    // Dates and times are cut to 32 bits, and QueryBars reads them as yyyymmdd and HHMM.
    bars =
        QueryBars(code, BasePrice(code), period, static_cast<int32_t>(request.begin_date),
                  static_cast<int32_t>(request.end_date), static_cast<int32_t>(request.begin_time),
                  static_cast<int32_t>(request.end_time));
  }
  std::string rows;
  for (const MarketBar& bar : bars) {
    if (!rows.empty()) rows += ",";
    // Each bar is one quoted, comma-joined string of code, market, time, open, high, low, close,
    // volume x 100 and value.
    rows += "\"" + code + "," + std::to_string(market) + "," + std::to_string(bar.time) + "," +
            std::to_string(bar.open) + "," + std::to_string(bar.high) + "," +
            std::to_string(bar.low) + "," + std::to_string(bar.close) + "," +
            std::to_string(bar.volume * 100) + "," + std::to_string(bar.value_e5) + "\"";
  }
  return R"({"headers":{"id":)" + std::to_string(request.id) + R"(,"tag":")" +
         std::to_string(request.period) +
         R"(","pack_num":1,"all_pack_num":1},"status":0,"data":[)" + rows + "]}";
}

}  // namespace

InternetMarket::InternetMarket(const InternetMarketOptions& options, const TestPki& pki)
    : options_(options), gateway_(pki) {}

// Stops the push thread and the gateway even when Stop was not called.
InternetMarket::~InternetMarket() { Stop(); }

// Answers a K-line query text directly, without the gateway; a text that does not parse, or any
// other method, gives an empty string.
std::string InternetMarket::QueryAnswer(const std::string& text) {
  const Request request = ReadRequest(text);
  if (!request.ok || request.method != "ReqGetKline") return "";
  return KlineAnswer(request);
}

uint16_t InternetMarket::Start() {
  // A port of 0 from Listen counts as failure: no thread starts and 0 is returned.
  const uint16_t port = gateway_.Listen("127.0.0.1", options_.port);
  if (port == 0) return 0;
  thread_ = std::thread([this] { Run(); });
  return port;
}

void InternetMarket::Stop() {
  // stop_ is set first so that Run leaves its loop within one 10 ms pass. Joining before
  // gateway_.Stop keeps Run from sending on a stopped gateway.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  gateway_.Stop();
}

void InternetMarket::Run() {
  // One subscription as it was asked; zero or empty fields are kept as given and only turned into
  // defaults when pushing.
  struct Subscription {
    uint64_t data_type = 0;
    uint32_t market = 0;
    uint32_t category = 0;
    std::string code;
  };
  // Per-connection sequence ids for snapshots and K-lines, both starting at 1 and advancing only
  // when a frame was sent.
  struct PushState {
    uint64_t snapshot_id = 1;
    uint64_t kline_id = 1;
    std::vector<Subscription> subscriptions;
  };
  // Count of gateway frames already handled; each pass reads only the frames from this index on,
  // so each frame is handled once.
  size_t seen = 0;
  std::map<uint64_t, PushState> logged_on;  // push connection -> its state
  uint64_t step = 0;
  // Rate 4 gives 250 ms between pushes. Rate 0 is treated as 1 to avoid dividing by zero, which
  // gives 1000 ms.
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
          // The username is checked first, so a wrong name together with a wrong password gives
          // -97.
          const int32_t refusal = request.username != options_.username   ? -97
                                  : request.password != options_.password ? -95
                                                                          : 0;
          if (refusal != 0) {
            if (gateway_.SendText(frame.connection, LogonRefusal(request.id, refusal))) {
              ++frames_sent_;
            }
          } else if (gateway_.SendText(frame.connection, LogonAnswer(request.id))) {
            // The connection counts as logged on only once the answer was sent; operator[] keeps
            // the subscriptions of a connection that logs on again.
            logged_on[frame.connection];
            ++frames_sent_;
          }
        } else if (request.method == "ReqSubscribe" || request.method == "ReqUnSubscribe") {
          const bool subscribe = request.method == "ReqSubscribe";
          // Changes from a connection that never logged on are dropped, yet they are still
          // answered with status 0.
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
                                   // A zero data type, a zero market or an empty code matches
                                   // anything, and category is never compared, so an
                                   // unsubscription with all three empty clears the whole list.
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
      // Adding period to the last deadline rather than to now keeps a fixed schedule; after a
      // stall the loop catches up one push per pass.
      next_push += period;
      ++step;
      // With rate 4, steps 4, 8, 12 ... also push K-lines, so these go out about once a second
      // while snapshots go out every step.
      const bool minute_bar = step % (options_.rate == 0 ? 1 : options_.rate) == 0;
      // One timestamp serves every frame of this step, so all connections see the same prices.
      const int64_t now_ms = NowMillis();
      for (auto& [connection, state] : logged_on) {
        // Each security once per kind, however many subscriptions name it.
        std::set<std::pair<std::string, uint32_t>> snapshots;
        std::set<std::pair<std::string, uint32_t>> klines;
        // When several subscriptions name one security, the last one read sets its snapshot
        // category.
        std::map<std::pair<std::string, uint32_t>, uint32_t> categories;
        for (const Subscription& sub : state.subscriptions) {
          const std::string code = sub.code.empty() ? std::string(kCode) : sub.code;
          const uint32_t market = sub.market == 0 ? kMarket : sub.market;
          const auto key = std::make_pair(code, market);
          // Data type 0 subscribes both kinds; a type other than the two wire types pushes
          // nothing.
          if (sub.data_type == 0 || sub.data_type == kWireSnapshot) {
            snapshots.insert(key);
            categories[key] = sub.category;
          }
          if (sub.data_type == 0 || sub.data_type == kWireKline1Min) klines.insert(key);
        }
        for (const auto& [code, market] : snapshots) {
          if (gateway_.SendText(connection, Snapshot(state.snapshot_id, now_ms, code, market,
                                                     categories[{code, market}]))) {
            ++state.snapshot_id;
            ++frames_sent_;
          }
        }
        if (!minute_bar) continue;
        for (const auto& [code, market] : klines) {
          if (gateway_.SendText(connection, KLine(state.kline_id, now_ms, code, market))) {
            ++state.kline_id;
            ++frames_sent_;
          }
        }
      }
    }
    // The 10 ms pause bounds how late a new frame or a push deadline is noticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace sim
