// zyl-sim: the local platform on loopback. A relay with UMS, push, query,
// replay and securities information behind it, pushing synthetic K-lines,
// derived snapshots and factors to each logged-on client as it subscribed;
// with --internet the TLS WebSocket gateway instead. Only the account of
// --user and --password logs on.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "sim/internet_market.h"
#include "sim/market_platform.h"
#include "sim/options.h"

int main(int argc, char** argv) {
  sim::Options options;
  std::string error;
  if (!sim::ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "zyl-sim: %s\n%s", error.c_str(), sim::Usage());
    return 2;
  }
  if (options.help) {
    std::fputs(sim::Usage(), stdout);
    return 0;
  }

  // Block the stop signals before any thread starts, so that every thread
  // inherits the mask and only sigwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    if (options.internet) {
      if (options.ca_out.empty()) {
        std::fprintf(stderr, "zyl-sim: --internet needs --ca-out FILE\n%s", sim::Usage());
        return 2;
      }
      // Certificates made now, for this run only.
      const sim::TestPki pki = sim::TestPki::Make();
      {
        std::ofstream ca(options.ca_out, std::ios::binary | std::ios::trunc);
        ca << pki.ca_pem;
        if (!ca) {
          std::fprintf(stderr, "zyl-sim: cannot write %s\n", options.ca_out.c_str());
          return 1;
        }
      }
      sim::InternetMarketOptions market;
      market.port = options.port;
      if (options.rate > 0) market.rate = options.rate;
      market.username = options.user;
      market.password = options.password;
      sim::InternetMarket gateway(market, pki);
      const uint16_t port = gateway.Start();
      if (port == 0) {
        if (options.port != 0) {
          std::fprintf(stderr, "zyl-sim: the gateway could not listen on 127.0.0.1:%u\n",
                       static_cast<unsigned>(options.port));
        } else {
          std::fprintf(stderr, "zyl-sim: the gateway could not listen\n");
        }
        return 1;
      }
      std::printf("zyl-sim internet gateway listening on 127.0.0.1:%u\n",
                  static_cast<unsigned>(port));
      std::fflush(stdout);
      int signal_number = 0;
      sigwait(&stop_signals, &signal_number);
      gateway.Stop();
      std::printf("zyl-sim stopped after %llu frames\n",
                  static_cast<unsigned long long>(gateway.frames_sent()));
      return 0;
    }
    sim::MarketOptions market;
    market.port = options.port;
    if (options.rate > 0) market.rate = options.rate;
    market.username = options.user;
    market.password = options.password;
    sim::MarketPlatform platform(market);
    uint16_t port = platform.Start();
    std::printf("zyl-sim relay listening on 127.0.0.1:%u\n", static_cast<unsigned>(port));
    std::fflush(stdout);

    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    platform.Stop();
    std::printf("zyl-sim stopped after %llu frames\n",
                static_cast<unsigned long long>(platform.frames_sent()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zyl-sim: %s\n", e.what());
    return 1;
  }
  return 0;
}
