// Settings that start the TCP replay client.
#pragma once

#include <cstdint>
#include <vector>

namespace ozm::modules::replay {

// Filled by the colocation core before each start of the replay service (the
// first six fields, with bounded copies) and copied whole by ReplayApi::Init,
// which keeps no reference to the caller's object. Text fields are NUL-padded.
// Holders of a copy wipe `password` and `token` before releasing it.
struct ReplayService {
  uint16_t sourceFrom = 0;  // source number of the logon and cancel bodies
  uint16_t port = 0;        // relay port
  char ip[24] = {};         // relay address
  char username[32] = {};
  char password[64] = {};  // plain text
  char token[128] = {};    // token from the user-management service
  // Copied along by the TCP client; nothing reads them.
  uint8_t reserved = 0;
  std::vector<uint16_t> reserved_list;
};

}  // namespace ozm::modules::replay
