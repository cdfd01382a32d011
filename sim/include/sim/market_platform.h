// The whole local platform on loopback: a relay with the UMS, push, query,
// replay and securities-information services behind it, and a generator that pushes
// synthetic market data to the logged-on push connections. zyl-sim runs one;
// tests and the demo can run one in-process.
//
// Like the platform, it pushes to each connection only what that connection
// subscribed: one-minute K-lines (data-type bit 0x2) and derived snapshots
// (0x80) of the securities named, a data type of 0 meaning both, a market of
// 0 any market and an empty code every listed security; factors only after a
// factor subscription of their type and sub type. A code it does not list
// gets synthetic data all the same. UMS accepts only the configured account
// and refuses any other user or password. Every figure follows the price path
// of sim/market_data.h, the one the internet side uses too: a pushed K-line is
// the current minute's bar as far as it has traded, so its open stays fixed
// within the minute.
//
// Threads: the peers run on the platform's loop; the generator runs on a
// thread of its own and only sends through the peers' thread-safe calls.
// mu_ guards stop_, started_ and frames_sent_; the subscription state is the
// generator's alone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/loop.h"
#include "sim/market_data.h"
#include "sim/push_peer.h"
#include "sim/query_peer.h"
#include "sim/relay.h"
#include "sim/replay_peer.h"
#include "sim/ums_peer.h"
#include "sim/wjs_peer.h"

namespace sim {

struct MarketSecurity {
  std::string code;
  uint8_t market = 0;
  int64_t base_price = 0;  // price units as the service sends them
};

struct MarketOptions {
  uint16_t port = 0;
  // Derived snapshots per second across all securities; K-lines go out once
  // a second per security and one factor a second.
  uint32_t rate = 10;
  std::vector<MarketSecurity> securities = {{"600000", 101, BasePrice("600000")},
                                            {"600519", 101, BasePrice("600519")},
                                            {"000001", 102, BasePrice("000001")}};
  // The one account UMS accepts; anything else gets kRefusalCode.
  std::string username = "demo";
  std::string password = "demo-password";
};

class MarketPlatform {
 public:
  // The UMS error code and text of a refused logon.
  static constexpr int32_t kRefusalCode = 1001;
  static constexpr const char* kRefusalText = "username or password is wrong";

  explicit MarketPlatform(MarketOptions options);
  ~MarketPlatform();

  MarketPlatform(const MarketPlatform&) = delete;
  MarketPlatform& operator=(const MarketPlatform&) = delete;

  // Starts the loop, the relay and the generator; returns the relay's port.
  uint16_t Start();
  void Stop();

  // The service list UMS hands out: the push service, the query service
  // ("QTCP"), the replay service ("RTCP"), and the permission codes of every
  // push and query kind.
  static std::string ServiceList();

  uint64_t frames_sent() const;
  UmsPeer& ums() { return ums_; }
  PushPeer& push() { return push_; }
  WjsPeer& wjs() { return wjs_; }
  ReplayPeer& replay() { return replay_; }
  QueryPeer& query() { return query_; }

  // Synthetic answer packets for one replay request: three packets of rows
  // for each requested code, of the kind its message type asks for.
  static std::vector<Bytes> ReplayAnswer(const ReplayFrame& request);
  // The answer body of one query: K-lines of the period and range asked
  // (QueryBars: minute bars yyyyMMddHHmm, longer ones yyyyMMdd), the code
  // table of every security, a stock snapshot; other kinds, and securities
  // the platform lacks, get no rows.
  std::string QueryAnswer(const QueryFrame& request) const;

 private:
  // What one push connection asked for, from its subscription requests.
  struct Subscription {
    uint64_t flag = 0;
    uint8_t market = 0;
    std::string code;
  };
  struct Wanted {
    MarketSecurity security;
    bool kline = false;
    bool derive = false;
  };
  struct ConnectionState {
    bool logged_on = false;
    std::vector<Subscription> subscriptions;
    std::vector<std::pair<std::string, std::string>> factors;  // type, sub type
  };

  void Generate();
  // Takes the requests recorded since the last call into states_.
  void ReadRequests();
  std::vector<Wanted> WantedBy(const ConnectionState& state) const;
  Bytes BuildFrame(uint64_t tick, bool with_klines, const std::vector<Wanted>& wanted,
                   bool with_factor);

  MarketOptions options_;
  Loop loop_;
  Relay relay_;
  UmsPeer ums_;
  PushPeer push_;
  WjsPeer wjs_;
  ReplayPeer replay_;
  QueryPeer query_;
  std::thread generator_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool started_ = false;
  uint64_t frames_sent_ = 0;
  // Generator thread only.
  std::map<size_t, ConnectionState> states_;
  size_t requests_read_ = 0;
};

}  // namespace sim
