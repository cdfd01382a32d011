#include "common/exit_stop.h"

#include <openssl/ssl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace ozm::common {
namespace {

struct Stop {
  void (*stop)();
  pid_t pid;  // the process whose client registered it last
};

// mutex guards stops.
struct Registry {
  std::mutex mutex;
  std::vector<Stop> stops;
};

Registry& GetRegistry() {
  static Registry* const registry = new Registry();  // used by the exit handler
  return *registry;
}

// Constant-initialised: the handler may be registered several times and runs
// the stops once.
std::atomic<bool> g_stopped{false};

void RunStops() {
  if (g_stopped.exchange(true)) return;
  Registry& registry = GetRegistry();
  std::vector<Stop> stops;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    stops = registry.stops;
  }
  const pid_t self = getpid();
  for (const Stop& stop : stops) {
    if (stop.pid != self) continue;
    try {
      stop.stop();
    } catch (...) {
      // An exception may not leave an exit handler; the next client still
      // stops.
    }
  }
}

}  // namespace

bool ExitStarted() { return g_stopped.load(); }

void StopAtExit(void (*stop)()) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const pid_t self = getpid();
  for (Stop& known : registry.stops) {
    if (known.stop == stop) {
      known.pid = self;
      return;
    }
  }
  registry.stops.push_back(Stop{stop, self});
  // OpenSSL registers its own clean-up at exit on its first use: used first
  // now, it is cleaned up after the stops, which close TLS links.
  OPENSSL_init_ssl(0, nullptr);
  std::atexit(&RunStops);
}

}  // namespace ozm::common
