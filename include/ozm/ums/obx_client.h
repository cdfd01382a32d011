// UMS authentication client: logs a user on to UMS, the user-management and
// authentication service behind the relay, and hands the token and the
// service information (a JSON text) to its caller.
//
// The client connects to the first server entry (through the relay when
// OBXAuthInfo::use_relay is set), sends the authentication request with the
// double-hashed password, keeps a heartbeat once logged on, and reports
// through OBXClientSpi. When no authorised service needs a lasting UMS link
// it stops and closes its connection right after OBXClientSpi::OnGetServiceInfo.
// Every closed connection moves on to the next server entry, 2 s later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zyl_export.h"

namespace ozm::ums {

inline constexpr uint32_t kMaxUmsServers = 10;
inline constexpr uint32_t kMaxAuthNames = 20;

#pragma pack(push, 1)

// One UMS server (in this system: the relay).
struct ServerEntry {
  char host[32];                // address text, NUL-terminated
  uint16_t port;                // TCP port
  uint16_t reserved;            // not read by the client
  uint16_t heartbeat_interval;  // seconds; heartbeat period, time-out three periods
};
static_assert(sizeof(ServerEntry) == 38, "ServerEntry is 38 bytes on the interface");

// The server list; entries are tried in order, round robin.
struct Config {
  uint32_t ums_cnt;  // valid entries, 1 to kMaxUmsServers
  ServerEntry servers[kMaxUmsServers];
};
static_assert(sizeof(Config) == 384, "Config is 384 bytes on the interface");
static_assert(offsetof(Config, servers) == 4, "servers at offset 4");

struct AccountInfo {
  char username[64];   // NUL-terminated
  char password[256];  // NUL-terminated plain password, unless OBXAuthInfo::pre_hashed
};
static_assert(sizeof(AccountInfo) == 320, "AccountInfo is 320 bytes on the interface");

// The logon data.
struct OBXAuthInfo {
  // Channel kinds the user wants: TCP 0x20000, QTCP 0x80000, RTCP 0x100000.
  // Only the low 32 bits are sent.
  uint64_t channel_mode;
  AccountInfo account_info;
  uint8_t name_cnt;               // valid entries of names, 0 to kMaxAuthNames
  char names[kMaxAuthNames][32];  // copied into the request
  char version[256];              // client version text, NUL-terminated
  uint8_t pre_hashed;             // non-zero: password already holds the text to send
  uint8_t use_relay;              // non-zero: write the relay preamble on every connection
  uint8_t order_book_logon_type;  // sent in the request's JSON
};
static_assert(sizeof(OBXAuthInfo) == 1228, "OBXAuthInfo is 1228 bytes on the interface");
static_assert(offsetof(OBXAuthInfo, account_info) == 8, "account_info at offset 8");
static_assert(offsetof(OBXAuthInfo, name_cnt) == 328, "name_cnt at offset 328");
static_assert(offsetof(OBXAuthInfo, names) == 329, "names at offset 329");
static_assert(offsetof(OBXAuthInfo, version) == 969, "version at offset 969");
static_assert(offsetof(OBXAuthInfo, pre_hashed) == 1225, "pre_hashed at offset 1225");

#pragma pack(pop)

// Event codes of OBXClientSpi::OnEvent.
enum OBXEventCode : uint32_t {
  kUmsDisconnected = 0,  // connect refused, failed, or the connection closed
  kUmsHeartbeatTimeout = 1,
  kUmsConnecting = 2,
  kUmsConnected = 3,
  kUmsStopping = 4,
  kUmsStopped = 5,
  kUmsAllConnectFailed = 7,  // the fail-over passed the last server entry
};

// Error code of OBXClientSpi::OnError for local failures (send failed, bad
// frame, engine without resources); any other code is UMS's refusal code.
inline constexpr uint32_t kUmsLocalError = 100;

// Implemented by the caller. Called on the client's engine threads, except
// that Start calls OnLog and OnEvent on the caller's thread and Stop calls
// OnEvent (4, 5) on its caller's thread. OnError and OnGetServiceInfo may call
// OBXClient::Stop; no callback may call OBXClient::Start or destroy the client.
// Texts never carry the password, its digest or the token, except the token
// argument of OnGetServiceInfo.
class OBXClientSpi {
 public:
  // After a successful logon; `service_info` is the JSON text as received.
  virtual void OnGetServiceInfo(const std::string& token, const std::string& service_info) = 0;
  // kUmsLocalError or UMS's non-zero refusal code with its message text.
  virtual void OnError(uint32_t code, const std::string& text) = 0;
  // level "Info" or "Error".
  virtual void OnLog(const std::string& level, const std::string& text) = 0;
  // An OBXEventCode with its text.
  virtual void OnEvent(uint32_t code, const std::string& text) = 0;

 protected:
  // Not deleted through this interface.
  ~OBXClientSpi() = default;
};

class OBXClientImpl;

// Facade: each Start makes a new client, so a client that stopped (after the
// service information, or by Stop) is restarted by calling Start again.
//
// Threads: Start and the destructor run on one caller thread, never from a
// callback of this client. Stop may be called from the client's own
// callbacks (OnError, OnGetServiceInfo) at any time, the destructor waiting
// for them, and from other threads while no Start or destructor runs. No
// exception leaves these functions.
//
// The callback object must outlive the client it was given to: callbacks
// can come until the destructor, or the next Start, has returned.
class ZYL_API OBXClient {
 public:
  OBXClient();
  // Stops the client and waits for its engine threads.
  ~OBXClient();

  OBXClient(const OBXClient&) = delete;
  OBXClient& operator=(const OBXClient&) = delete;

  // Destroys the client of an earlier Start, makes a new one and starts it.
  // False (with an OnLog line, except for a null `spi` or no memory) when
  // `config` has no server, the engine cannot be made or refuses to connect.
  // `config` and `auth_info` are copied; the copy of the password is wiped
  // when the client is destroyed.
  bool Start(const Config& config, const OBXAuthInfo& auth_info, OBXClientSpi* spi);
  // Stops the current client, if any; always true.
  bool Stop();

 private:
  OBXClientImpl* impl_ = nullptr;
};

}  // namespace ozm::ums
