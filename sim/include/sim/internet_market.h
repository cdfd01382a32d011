// The platform's internet side for zyl-sim: the TLS WebSocket gateway with a
// synthetic market behind it. On the push path it answers logons (the
// configured account only: an unknown user gets status -97, a wrong password
// -95) and subscriptions, and pushes to each logged-on connection what it
// subscribed: stock snapshots (wire data type 14) and one-minute K-lines (2)
// of the codes named, 0 meaning both types and an empty code 600000, with
// synthetic figures for any code. On the query path it answers K-line
// queries with the bars of the period and range asked (QueryBars: minute bars
// yyyyMMddHHmm, longer ones yyyyMMdd). Every figure follows the price path of
// sim/market_data.h, the one the colocation side uses too, at the local wall
// clock: a pushed K-line is the current minute's bar as far as it has traded.
//
// Threads: one market thread of its own reads what the gateway recorded and
// answers; Start and Stop come from the owner's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "sim/test_pki.h"
#include "sim/wss_gateway.h"

namespace sim {

struct InternetMarketOptions {
  uint16_t port = 0;  // on 127.0.0.1; 0: a free one
  uint32_t rate = 5;  // snapshots a second per subscribed security
  // The one account the gateway accepts.
  std::string username = "demo";
  std::string password = "demo-password";
};

class InternetMarket {
 public:
  explicit InternetMarket(const InternetMarketOptions& options, const TestPki& pki);
  ~InternetMarket();
  InternetMarket(const InternetMarket&) = delete;
  InternetMarket& operator=(const InternetMarket&) = delete;

  // Listens (on options.port when it is not 0) and starts the market thread;
  // the port, 0 on failure.
  uint16_t Start();
  void Stop();
  uint64_t frames_sent() const { return frames_sent_.load(); }

  // The answer document of one query-path request text: for ReqGetKline the
  // bars of its period_type, dates and times, for anything else "".
  static std::string QueryAnswer(const std::string& request);

 private:
  void Run();

  InternetMarketOptions options_;
  WssGateway gateway_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> frames_sent_{0};
  std::thread thread_;
};

}  // namespace sim
