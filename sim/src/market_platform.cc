/*
 * Runs the simulated market platform: one event loop carries a relay that routes service numbers 1
 * to 5 to their peer objects, and a generator thread turns what push clients asked for into data
 * frames. Replay and query requests are answered as they arrive from the same price-path functions
 * (MinuteBar, QueryBars, PartialMinuteBar), so bars and snapshots for a code agree across
 * services. Start must come before anything is served; Stop, also run by the destructor, joins the
 * generator before stopping the peers and then the loop. mu_ guards the start and stop flags and
 * the frame count, while the per-connection state is read and written from Generate's thread.
 */
#include "sim/market_platform.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "sim/market_data.h"

namespace sim {
namespace {

// Service numbers the relay dispatches on; Start registers one peer under each.
constexpr uint32_t kUmsService = 1;
constexpr uint32_t kQueryService = 2;
constexpr uint32_t kReplayService = 3;
constexpr uint32_t kPushService = 4;
constexpr uint32_t kSecuritiesInfoService = 5;
// Generate wakes every kTick, so kTicksPerSecond must stay 1000 ms divided by kTick; BuildFrame
// uses it to find the first tick of a second and to spread the record rate.
constexpr auto kTick = std::chrono::milliseconds(100);
constexpr uint64_t kTicksPerSecond = 10;

// Wall-clock milliseconds since the epoch, stamped into K-line and snapshot records as their
// original time.
int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Subscription flags WantedBy accepts besides 0, which asks for both: kKlineBit yields K-lines and
// kSnapshotDeriveBit derived snapshots.
constexpr uint64_t kKlineBit = 0x2;
constexpr uint64_t kSnapshotDeriveBit = 0x80;

// The rows of a query answer as a JSON array's items: "a","b".
std::string JsonRows(const std::vector<std::string>& rows) {
  std::string data;
  // No rows give an empty string, so an empty answer still ends as "data":[].
  for (const std::string& row : rows) data += (data.empty() ? "\"" : ",\"") + row + "\"";
  return data;
}

}  // namespace

// Wires every peer to the one loop_, then scripts the answers: replay from the static
// ReplayAnswer, query from QueryAnswer on this object, UMS with the single configured account and
// the service list, and push logon and password change both with code 0.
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
  UmsAccount account;
  account.username = options_.username;
  account.password_text = UmsPeer::PasswordText(options_.password);
  account.code = kRefusalCode;
  account.message = kRefusalText;
  ums_.SetAccount(account);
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
  // The query service grants 3000 query points, the most the query client
  // uses. Union types 1-27: every push kind and the permission code of every
  // query kind (K-lines 1-13, code table 23, securities information 24,
  // ex-factor table 25, tick kinds 15 and 16, snapshots 17-20, 26 and 27).
  std::string union_types;
  for (int code = 1; code <= 27; ++code) {
    union_types += (code == 1 ? "" : ",") + std::to_string(code);
  }
  return R"({"DataAuthority":{"UnionType":[)" + union_types +
         R"(],"Factor":["style:value{pe;pb}|growth{g1}"]},)"
         R"("AuthService":[{"ChannelMode":"TCP","Name":"zyl-sim push","Instance":["sim"]},)"
         R"({"ChannelMode":"QTCP","Name":"zyl-sim query","Instance":["sim"],)"
         R"("QueryMaxPoints":"3000"},)"
         R"({"ChannelMode":"RTCP","Name":"zyl-sim replay","Instance":["sim"]}]})";
}

// Answers any replay request with exactly three packets numbered 1 to 3, each with one row per
// requested code; an absent or empty codes list gives three packets with no rows.
std::vector<Bytes> MarketPlatform::ReplayAnswer(const ReplayFrame& request) {
  // The codes of the request: "codes":"600000.sh,000001.sz".
  std::vector<std::string> codes;
  const std::string key = "\"codes\":\"";
  const size_t start = request.json.find(key);
  if (start != std::string::npos) {
    const size_t from = start + key.size();
    const size_t end = request.json.find('"', from);
    // A missing closing quote leaves the list empty, and then no codes are read.
    std::string list = request.json.substr(from, end == std::string::npos ? 0 : end - from);
    size_t at = 0;
    // Splits on commas and keeps empty pieces: "a,,b" gives a, an empty code, and b.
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
      // seq ties each row to its packet and position: packet 2, code index 1 gives 201.
      const std::string seq = std::to_string(n * 100 + i);
      // Type 10203 rows hold the code, a time built from seq, then fields 3 to 27, where fields 9
      // to 12 carry a fixed five-part list and the rest are 100000 plus the field number; only
      // this type sets the packet's data type.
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
        // K-lines of the market's price path, the volume and value in the
        // service's units.
        const std::string code = codes[i].substr(0, codes[i].find('.'));
        // Packet n takes the bar of minute 930 + n - 1, so the three packets carry three
        // consecutive minutes of one fixed day; volume is scaled by 100 as in QueryAnswer.
        const MarketBar bar =
            MinuteBar(code, BasePrice(code), CalendarMinute(20240105, 930 + n - 1));
        rows.push_back(codes[i] + "," + std::to_string(bar.time) + "," + std::to_string(bar.open) +
                       "," + std::to_string(bar.high) + "," + std::to_string(bar.low) + "," +
                       std::to_string(bar.close) + "," + std::to_string(bar.volume * 100) + "," +
                       std::to_string(bar.value_e5));
      }
    }
    // Each packet carries the request's type and id, the total of 3 and its own number.
    out.push_back(ReplayPeer::Packet(request.type, request.id, kPackets, n, rows, data_type));
  }
  return out;
}

// Answers a query as JSON text: the code table for type 10200, bars for the K-line types, one
// snapshot for type 100, and an empty data list for everything else.
std::string MarketPlatform::QueryAnswer(const QueryFrame& request) const {
  const std::string& full_code = request.security_code;
  const std::string code = full_code.substr(0, full_code.find('.'));
  int64_t base = 0;
  // The code before the dot selects the security; the loop does not stop, so with duplicate codes
  // the last base price wins, and an unlisted code leaves base at 0.
  for (const MarketSecurity& security : options_.securities) {
    if (security.code == code) base = security.base_price;
  }
  const auto answer = [&](const std::vector<std::string>& rows) {
    return R"({"code":"0","body":{"code":")" + full_code + R"(","data":[)" + JsonRows(rows) + "]}}";
  };
  // The code table comes before the base check, so it is answered whatever security code the
  // request names.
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
  // 10005 is excluded here, which is why kMinutes holds a 0 at that index.
  if (request.type >= 10000 && request.type <= 10013 && request.type != 10005) {
    // The bars the period and range ask for: date or date and minute, open,
    // high, low, close, volume (shares x 100), value (yuan x 100000).
    KlinePeriod period;
    switch (request.type) {
      case 10009:
        period.kind = KlinePeriod::kDay;
        break;
      case 10010:
        period.kind = KlinePeriod::kWeek;
        break;
      case 10011:
        period.kind = KlinePeriod::kMonth;
        break;
      case 10012:
        period.kind = KlinePeriod::kSeason;
        break;
      case 10013:
        period.kind = KlinePeriod::kYear;
        break;
      default: {
        // The minute kinds by message type: 10000 1, 10001 5, 10002 30,
        // 10003 60, 10004 120, 10006 15, 10007 3, 10008 10 minutes.
        static constexpr int kMinutes[] = {1, 5, 30, 60, 120, 0, 15, 3, 10};
        period.kind = KlinePeriod::kMinutes;
        // type - 10000 is 0 to 8 here, inside kMinutes, because 10009 to 10013 were taken by the
        // earlier cases.
        period.minutes = kMinutes[request.type - 10000];
      }
    }
    std::vector<std::string> rows;
    // The request's date and time range goes to QueryBars as it is.
    for (const MarketBar& bar : QueryBars(code, base, period, request.begin_date, request.end_date,
                                          request.begin_time, request.end_time)) {
      rows.push_back(std::to_string(bar.time) + "," + std::to_string(bar.open) + "," +
                     std::to_string(bar.high) + "," + std::to_string(bar.low) + "," +
                     std::to_string(bar.close) + "," + std::to_string(bar.volume * 100) + "," +
                     std::to_string(bar.value_e5));
    }
    return answer(rows);
  }
  if (request.type == 100) {
    // One stock snapshot: time, phase, then 25 fields.
    std::string row = "93000000,T";
    // Fields 2 to 26 are base plus the field number: base 1000 gives 1002 through 1026.
    for (int f = 2; f < 27; ++f) row += "," + std::to_string(base + f);
    return R"({"code":"0","body":{"code":")" + full_code + R"(","dataType":"1","data":[")" + row +
           R"("]}})";
  }
  // Other kinds answer with no rows.
  return answer({});
}

// The loop starts first because every peer runs on it, and all five peers are registered before
// the relay opens its port; the port the relay reports is returned.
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

// Does nothing unless started, so a second call, or the destructor after an explicit Stop, returns
// at once.
void MarketPlatform::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!started_) return;
    started_ = false;
    stop_ = true;
  }
  // Wakes the generator out of its tick wait; it is joined before the peers stop, so no frame goes
  // out after their connections are aborted.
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

// Applies the push requests received since the last call: Requests returns the whole history, and
// requests_read_ counts those already applied, so each one is applied once.
void MarketPlatform::ReadRequests() {
  const std::vector<PushRequest> requests = push_.Requests();
  for (; requests_read_ < requests.size(); ++requests_read_) {
    const PushRequest& request = requests[requests_read_];
    // State is keyed by the connection index PushPeer recorded and is created on first sight.
    ConnectionState& state = states_[request.connection];
    const size_t length = request.msg_len;
    const size_t count = length == 0 ? 0 : request.payload.size() / length;
    for (size_t n = 0; n < count; ++n) {
      const Bytes record = request.payload.substr(n * length, length);
      if (request.msg_type == push::kLogonRequest) {
        state.logged_on = true;
      } else if (request.msg_type == push::kSubscribe || request.msg_type == push::kUnsubscribe) {
        PushSubscription item;
        // A record of the wrong size is skipped, not treated as an error.
        if (!ParseSubscription(record, &item)) continue;
        if (request.msg_type == push::kSubscribe) {
          // Subscriptions are appended as they come, so a repeated one is listed twice; WantedBy
          // merges them.
          state.subscriptions.push_back({item.flag, item.market, item.security_code});
          continue;
        }
        // An unsubscription ends every subscription it covers.
        auto& subs = state.subscriptions;
        subs.erase(
            std::remove_if(subs.begin(), subs.end(),
                           [&](const Subscription& sub) {
                             // A zero flag, zero market or empty code matches anything: an
                             // unsubscription with all three clears every subscription.
                             return (item.flag == 0 || item.flag == sub.flag) &&
                                    (item.market == 0 || item.market == sub.market) &&
                                    (item.security_code.empty() || item.security_code == sub.code);
                           }),
            subs.end());
      } else if (request.msg_type == push::kFactorSubscribe ||
                 request.msg_type == push::kFactorUnsubscribe) {
        PushFactorRequest item;
        if (!ParseFactorRequest(record, &item)) continue;
        const std::pair<std::string, std::string> key(item.factor_type, item.factor_sub_type);
        auto& factors = state.factors;
        // Removing first keeps each factor pair at most once; an unsubscription only removes.
        factors.erase(std::remove(factors.begin(), factors.end(), key), factors.end());
        if (request.msg_type == push::kFactorSubscribe) factors.push_back(key);
      }
    }
    // A logon is marked even when it carries no records, as with a msg_len of 0.
    if (request.msg_type == push::kLogonRequest) state.logged_on = true;
  }
}

// Merges a connection's subscriptions into one entry per code and market, marking whether it wants
// K-lines, derived snapshots or both.
std::vector<MarketPlatform::Wanted> MarketPlatform::WantedBy(const ConnectionState& state) const {
  std::vector<Wanted> wanted;
  const auto add = [&](const MarketSecurity& security, uint64_t flag) {
    auto it = std::find_if(wanted.begin(), wanted.end(), [&](const Wanted& w) {
      return w.security.code == security.code && w.security.market == security.market;
    });
    if (it == wanted.end()) {
      wanted.push_back(Wanted{security, false, false});
      it = wanted.end() - 1;
    }
    // Flags only add: once one subscription wants a kind, a later one cannot clear it.
    it->kline = it->kline || flag == 0 || flag == kKlineBit;
    it->derive = it->derive || flag == 0 || flag == kSnapshotDeriveBit;
  };
  for (const Subscription& sub : state.subscriptions) {
    // Subscriptions with any other flag yield nothing here.
    if (sub.flag != 0 && sub.flag != kKlineBit && sub.flag != kSnapshotDeriveBit) continue;
    // No code means every listed security of that market, or of all markets for market 0.
    if (sub.code.empty()) {
      for (const MarketSecurity& security : options_.securities) {
        if (sub.market == 0 || sub.market == security.market) add(security, sub.flag);
      }
      continue;
    }
    const auto listed = std::find_if(
        options_.securities.begin(), options_.securities.end(), [&](const MarketSecurity& s) {
          return s.code == sub.code && (sub.market == 0 || sub.market == s.market);
        });
    if (listed != options_.securities.end()) {
      add(*listed, sub.flag);
    } else {
      // A code the platform does not list is still served, with market 101 when none was given and
      // the code's own base price.
      add(MarketSecurity{sub.code, sub.market == 0 ? uint8_t{101} : sub.market,
                         BasePrice(sub.code)},
          sub.flag);
    }
  }
  return wanted;
}

// Builds one push frame for a connection, or an empty Bytes when nothing is due, which Generate
// takes as nothing to send.
Bytes MarketPlatform::BuildFrame(uint64_t tick, bool with_klines, const std::vector<Wanted>& wanted,
                                 bool with_factor) {
  const int64_t now_ms = NowMillis();
  int second = 0;
  // minute and second place now on the price path, so the partial bar and the day totals grow
  // through the minute.
  const int64_t minute = LocalMinute(now_ms, &second);
  Bytes items;
  if (with_klines) {
    // The bar of the current minute as far as it has traded; volume in
    // shares x 100 and value in yuan x 100000, as the service sends them.
    std::vector<WireKLine> klines;
    for (const Wanted& w : wanted) {
      if (!w.kline) continue;
      const MarketSecurity& security = w.security;
      const MarketBar bar = PartialMinuteBar(security.code, security.base_price, minute, second);
      int64_t day_volume = 0;
      int64_t day_value = 0;
      DayTotalsBefore(security.code, security.base_price, minute, &day_volume, &day_value);
      WireKLine k;
      k.security_code = security.code;
      k.market = security.market;
      k.orig_time = now_ms;
      // Whole minutes in seconds: now_ms 125000 gives 2 * 60 = 120.
      k.kline_time = now_ms / 60000 * 60;  // the minute the bar belongs to
      k.open = bar.open;
      k.high = bar.high;
      k.low = bar.low;
      k.close = bar.close;
      k.volume = bar.volume * 100;
      k.value = bar.value_e5;
      // Day totals add the bars before this minute to the partial one; total volume is scaled by
      // 100 like volume.
      k.total_volume = (day_volume + bar.volume) * 100;
      k.total_value = day_value + bar.value_e5;
      klines.push_back(k);
    }
    if (!klines.empty()) {
      Bytes item = PushPeer::KLineItem(push::kKline1Min, klines);
      items.insert(items.end(), item.begin(), item.end());
    }
  }
  // The factor record names one code per second, cycling through the wanted codes, else the listed
  // ones, else 600000; pe runs from 10 to 16 with the tick.
  if (with_klines && with_factor) {
    const std::string code =
        !wanted.empty() ? wanted[tick / kTicksPerSecond % wanted.size()].security.code
        : !options_.securities.empty()
            ? options_.securities[tick / kTicksPerSecond % options_.securities.size()].code
            : std::string("600000");
    std::string factor = R"({"headers":{"tx_name":"sim","factor":"value"},"code":")" + code +
                         R"(","pe":)" + std::to_string(10 + tick % 7) + "}";
    Bytes factor_item = PushPeer::FactorItem(factor);
    items.insert(items.end(), factor_item.begin(), factor_item.end());
  }

  // rate derived snapshots a second, spread over the ticks of that second.
  std::vector<size_t> derived;
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (wanted[i].derive) derived.push_back(i);
  }
  // due is how much rate * t / 10 grows over one tick, so a second sends exactly rate records:
  // rate 5 gives 0,1,0,1,0,1,0,1,0,1 for ticks 0 to 9, and rate 0 sends none.
  uint64_t due = options_.rate * (tick % kTicksPerSecond + 1) / kTicksPerSecond -
                 options_.rate * (tick % kTicksPerSecond) / kTicksPerSecond;
  if (due > 0 && !derived.empty()) {
    std::vector<WireSnapshotDerive> snapshots;
    for (uint64_t n = 0; n < due; ++n) {
      // Offsetting by tick moves successive ticks through the derived securities instead of always
      // starting at the first.
      size_t i = derived[(tick + n) % derived.size()];
      const MarketSecurity& security = wanted[i].security;
      WireSnapshotDerive s;
      s.market_type = security.market;
      s.security_code = security.code;
      s.orig_time = now_ms;
      // The day so far on the same path as the K-lines; totals in shares and
      // yuan.
      const MarketBar now = PartialMinuteBar(security.code, security.base_price, minute, second);
      int64_t day_volume = 0;
      int64_t day_value = 0;
      DayTotalsBefore(security.code, security.base_price, minute, &day_volume, &day_value);
      s.pre_close_price = PreviousClose(security.code, security.base_price, minute);
      s.open_price = DayOpen(security.code, security.base_price, minute);
      s.last_price = now.close;
      // High and low come only from the open and the last price.
      s.high_price = std::max(s.open_price, s.last_price);
      s.low_price = std::min(s.open_price, s.last_price);
      s.total_volume_trade = day_volume + now.volume;
      // value_e5 is yuan x 100000, so dividing gives whole yuan.
      s.total_value_trade = (day_value + now.value_e5) / 100000;
      s.change_price = s.last_price - s.pre_close_price;
      // Average price is value per share times 10000: 50000 yuan over 1000 shares gives 500000;
      // with no volume the last price is used.
      s.average_price =
          s.total_volume_trade == 0
              ? static_cast<uint64_t>(s.last_price)
              : static_cast<uint64_t>(s.total_value_trade * 10000 / s.total_volume_trade);
      // Share counts depend only on the position in wanted: the first entry gets 1000000000, the
      // second twice that, and total shares double each.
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

// Runs on the generator thread, one pass per 100 ms tick, holding mu_ only while waiting and while
// adding to frames_sent_.
void MarketPlatform::Generate() {
  uint64_t tick = 0;
  auto next = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    // Deadlines advance by kTick from the start, so a slow pass is made up by a shorter wait
    // rather than drifting.
    next += kTick;
    cv_.wait_until(lock, next, [this] { return stop_; });
    if (stop_) break;
    lock.unlock();
    ReadRequests();
    uint64_t sent = 0;
    // K-lines and factors go out only on the first tick of each second.
    const bool second = tick % kTicksPerSecond == 0;
    auto connections = push_.Connections();
    for (const auto& [index, state] : states_) {
      // A connection is served only once it has logged on and while PushPeer lists it as open.
      if (!state.logged_on || index >= connections.size() || connections[index]->closed()) {
        continue;
      }
      // The one factor the platform computes: style, value.
      const bool factor =
          std::any_of(state.factors.begin(), state.factors.end(),
                      [](const auto& f) { return f.first == "style" && f.second == "value"; });
      const Bytes frame = BuildFrame(tick, second, WantedBy(state), factor);
      if (frame.empty()) continue;
      connections[index]->Send(frame);
      ++sent;
    }
    ++tick;
    lock.lock();
    frames_sent_ += sent;
  }
}

}  // namespace sim
