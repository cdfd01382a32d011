// Command line of zyl-sim.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

struct Options {
  uint16_t port = 0;  // Relay or (internet) gateway port on 127.0.0.1; 0: a free one.
  uint32_t rate = 0;  // Market-data records per second, for the data peers.
  bool help = false;
  // Internet mode: the TLS WebSocket gateway instead of the relay, its CA
  // certificate written to `ca_out`.
  bool internet = false;
  std::string ca_out;
  // The one account the platform accepts, in both modes; the demo's by
  // default.
  std::string user = "demo";
  std::string password = "demo-password";
};

// Reads `--port P`, `--rate N` (also as --port=P), `--internet`,
// `--ca-out FILE`, `--user NAME`, `--password TEXT` and `--help`. False with
// `error` set on anything else or a bad number.
bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error);

// The usage text printed by --help and after a bad option.
const char* Usage();

}  // namespace sim
