// zyl-sim: the local platform on loopback. A relay with UMS, push and
// securities information behind it, pushing synthetic K-lines, derived
// snapshots and factors to every logged-on client at --rate snapshots a second.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <string>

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
    sim::MarketOptions market;
    market.port = options.port;
    if (options.rate > 0) market.rate = options.rate;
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
