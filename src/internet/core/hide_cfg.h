// The internet client's settings from its settings file "tevn.json".
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace ozm {
namespace tevn {

#pragma pack(push, 1)
// One decoder group of the push channel: one queue and one decoder thread.
struct GroupConfig {
  uint16_t group_id;
  uint32_t queue_size;  // entries of the group's queue
};
#pragma pack(pop)
static_assert(sizeof(GroupConfig) == 6, "GroupConfig is packed");

// Not packed: it owns texts and maps. Filled by HandleFile::HandleTevnJson at
// the client's start, then only read.
struct HideCfg {
  bool use_vip = false;             // "UseVip": add `vip` to the server list
  bool write_log = true;            // "WriteLog": keep the daily log file
  uint16_t max_query_number = 10;   // "MaxQueryNumber", 1 to 1000
  uint16_t query_parse_number = 1;  // "QueryParseNumber", 1 to 16 decoder threads
  std::string vip = "127.0.0.1";    // "Vip": further server addresses, ';' between
  // "DataTypeConfig": data type name -> decoder group id
  std::unordered_map<std::string, uint16_t> data_type_groups;
  // "GroupConfig": group id -> group
  std::unordered_map<uint16_t, GroupConfig> groups;
};

}  // namespace tevn
}  // namespace ozm
