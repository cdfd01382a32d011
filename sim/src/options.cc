/*
 * Parses the simulator's command line into Options and supplies the usage text. Each value option
 * takes its value as --name=value or as the next argument; a later repeat overwrites an earlier
 * one, and the first unknown option or bad value stops parsing with a message in error.
 */
#include "sim/options.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace sim {
namespace {

bool ParseNumber(const std::string& text, uint64_t max, uint64_t* value) {
  // A leading digit is required because strtoull alone would accept an empty string, spaces or a
  // sign such as -1.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  // errno catches overflow, *end trailing text, and max the option's own range: 65536 is a bad
  // port.
  if (errno != 0 || *end != '\0' || v > max) return false;
  *value = v;
  return true;
}

}  // namespace

const char* Usage() {
  return "usage: zyl-sim [--port P] [--rate N] [--user NAME] [--password TEXT]\n"
         "               [--internet --ca-out FILE]\n"
         "  --port P         port on 127.0.0.1 of the relay, or of the gateway with\n"
         "                   --internet (default 0: a free port)\n"
         "  --rate N         market-data records per second; 0 (default) keeps the\n"
         "                   platform's own rate (10 colocation, 5 internet)\n"
         "  --user NAME      the one user the platform accepts (default demo)\n"
         "  --password TEXT  that user's password (default demo-password)\n"
         "  --internet       serve the TLS WebSocket gateway instead of the relay\n"
         "  --ca-out FILE    where the gateway's CA certificate is written (internet)\n"
         "The listening port is printed on stdout: \"... listening on 127.0.0.1:PORT\".\n";
}

bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string name = arg;
    std::string value;
    bool has_value = false;
    // Only arguments starting with -- split at the first '=': --port=8080 gives --port and 8080,
    // while -h=1 stays whole and is unknown.
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    // Flags take no value; one given with = is ignored.
    if (name == "--help" || name == "-h") {
      options->help = true;
      continue;
    }
    if (name == "--internet") {
      options->internet = true;
      continue;
    }
    if (name != "--port" && name != "--rate" && name != "--ca-out" && name != "--user" &&
        name != "--password") {
      *error = "unknown option: " + arg;
      return false;
    }
    if (!has_value) {
      if (i + 1 >= argc) {
        *error = "missing value for " + name;
        return false;
      }
      // The next argument is taken as the value even if it starts with --.
      value = argv[++i];
    }
    uint64_t number = 0;
    if (name == "--ca-out") {
      options->ca_out = value;
    } else if (name == "--user") {
      options->user = value;
    } else if (name == "--password") {
      options->password = value;
    } else if (name == "--port") {
      if (!ParseNumber(value, std::numeric_limits<uint16_t>::max(), &number)) {
        *error = "bad port: " + value;
        return false;
      }
      options->port = static_cast<uint16_t>(number);
    } else {
      if (!ParseNumber(value, std::numeric_limits<uint32_t>::max(), &number)) {
        *error = "bad rate: " + value;
        return false;
      }
      options->rate = static_cast<uint32_t>(number);
    }
  }
  return true;
}

}  // namespace sim
