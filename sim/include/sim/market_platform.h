// The whole local platform on loopback: a relay with the UMS, push, query,
// replay and securities-information services behind it, and a generator that pushes
// synthetic market data to every logged-on push connection. zyl-sim runs one;
// tests and the demo can run one in-process.
//
// Threads: the peers run on the platform's loop; the generator runs on a
// thread of its own and only sends through the peers' thread-safe calls.
// mu_ guards stop_.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/loop.h"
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
  std::vector<MarketSecurity> securities = {
      {"600000", 101, 102300}, {"600519", 101, 17250000}, {"000001", 102, 113400}};
};

class MarketPlatform {
 public:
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
  // The answer body of one query: K-lines (one for the first and one for
  // the last day asked), the code table of every security, a stock
  // snapshot; other kinds, and securities the platform lacks, get no rows.
  std::string QueryAnswer(const QueryFrame& request) const;

 private:
  void Generate();
  Bytes BuildFrame(uint64_t tick, bool with_klines);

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
};

}  // namespace sim
