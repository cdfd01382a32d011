// Levels and codes of the events the colocation client reports through
// IOZMSpi::OnEvent.
#pragma once

#include <cstdint>

namespace ozm {
namespace wjp {

enum class EventLevel : uint32_t {
  kInfo = 1,
  kWarn = 2,
  kError = 3,
};

enum class EventCode : uint32_t {
  kUMSConnectSuccess = 1,
  kUMSConnectFailed = 2,
  kUMSLogonSuccess = 3,  // never raised: a logon shows as the services starting
  kUMSLogonFailed = 4,
  kUMSHeartbeatTimeout = 5,
  kChannelTCPInitSuccess = 6,
  kChannelTCPInitFailed = 7,
  kChannelTCPConnectSuccess = 8,
  kChannelTCPConnectFailed = 9,
  kChannelTCPLogonSuccess = 10,
  kChannelTCPLogonFailed = 11,
  kChannelTCPSessionClosed = 12,
  kChannelTCPHeartbeatTimeout = 13,
};

// "kInfo", "kWarn", "kError"; "kNone" for any other level.
inline const char* EventLevelName(uint32_t level) {
  switch (level) {
    case 1:
      return "kInfo";
    case 2:
      return "kWarn";
    case 3:
      return "kError";
    default:
      return "kNone";
  }
}

// The enumerator's name for codes 1 to 13; "kNone" for any other code.
inline const char* EventCodeName(uint32_t code) {
  static const char* const kNames[] = {
      "kNone",
      "kUMSConnectSuccess",
      "kUMSConnectFailed",
      "kUMSLogonSuccess",
      "kUMSLogonFailed",
      "kUMSHeartbeatTimeout",
      "kChannelTCPInitSuccess",
      "kChannelTCPInitFailed",
      "kChannelTCPConnectSuccess",
      "kChannelTCPConnectFailed",
      "kChannelTCPLogonSuccess",
      "kChannelTCPLogonFailed",
      "kChannelTCPSessionClosed",
      "kChannelTCPHeartbeatTimeout",
  };
  return code < sizeof(kNames) / sizeof(kNames[0]) ? kNames[code] : kNames[0];
}

}  // namespace wjp
}  // namespace ozm
