// The state of one internet link: its settings, its status, the gateway
// addresses it cycles through, its WssClient and its current connection.
// The push link has one session; each start of the query channel makes one
// whose settings are copied from the push session's.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internet/core/wss_client.h"
#include "ozm/tevn/tevn_records.h"
#include "wug/log.h"

namespace ozm {
namespace tevn {

enum SessionStatus : int32_t {
  kSessionConnected = 0,     // push: connected, not logged on yet
  kSessionDisconnected = 1,  // no usable connection; the only status ReConnect connects in
  kSessionLogon = 2,         // push: logged on; query: connected
  kSessionLogonFailed = 3,   // the last logon was refused; logon requests go on
  kSessionExit = 4,          // given up: nothing is sent, the reconnect thread ends
};

// Copied by value between sessions. The copy's password and token are wiped
// when it goes.
struct SessionCfg {
  uint16_t port = 0;
  uint64_t logon_id = 0;     // request id of the latest logon request
  uint64_t logon_count = 0;  // logon requests since the last successful logon
  std::string username;
  std::string password;
  std::string server_vip;  // the configured gateway address
  std::string token;       // of the latest logon answer
  std::string certificate_file;
  // Local time of the reconnection that began the current logon episode;
  // kept until the next successful logon.
  std::string logon_time;
  std::vector<std::string> vip_list;  // server_vip first

  SessionCfg() = default;
  SessionCfg(const SessionCfg&) = default;
  SessionCfg& operator=(const SessionCfg&) = default;
  ~SessionCfg();
};

// Threads: the reconnect thread calls ReConnect and (on leaving) Release;
// request writers, timers and decoders call SendMsg, SendHeartbeat, the
// setters and GetCfg from any thread.
//
// Locks: settings_mutex_ guards cfg_ and initialised_; status_mutex_ guards
// the changes of status_, and connection_, client_ and rr_position_, and is
// held during a send, so sends and status changes are serialised;
// status_cv_ signals a status change to WaitStatus. Lock order:
// status_mutex_ before settings_mutex_ (only SetStatus(kSessionLogon) nests
// them).
class Session {
 public:
  static const std::string _module_name;

  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Push form: once per initialisation (later calls return true). False when
  // the client cannot start (CA file missing or a directory).
  bool Init(const Cfg& cfg, const std::string& certificate_file);
  // Query form: copies port, server_vip, username, token, certificate_file
  // and vip_list (never the password or logon fields); on an initialised
  // session that is all it does.
  bool Init(SessionCfg cfg);

  // One connection attempt when disconnected: true when connected now or
  // when there was nothing to do (any other status); false when the attempt
  // failed (the next call tries the next address).
  bool ReConnect(std::weak_ptr<WssConnectConnHandler> handler, bool push);

  // vip_list = server_vip, then the ";"-separated addresses of `vips` other
  // than server_vip. An address that is not a host name or IP literal of at
  // most 23 characters is dropped with a warning; an empty one (an empty
  // text, ";;", a trailing ";") is kept with a warning, and the reconnect
  // cycle fails on it and moves on.
  void SetVip(const std::string& vips);

  // False while disconnected or exited, or when the send fails.
  bool SendMsg(std::string message);
  // Pings only while logged on; then true even when the ping failed.
  bool SendHeartbeat(std::string payload);

  // Closes the current connection as a loss: its handler gets its one
  // OnClose and reconnects as after any loss (a link found silent). False
  // when there is no connection.
  bool CloseAsLost(const std::string& reason);

  void SetStatus(SessionStatus status);
  bool EqualStatus(SessionStatus status);
  SessionStatus GetStatus();
  // Waits until `done` holds for the status or the steady clock reaches
  // `deadline`, woken by every SetStatus; returns the status last seen.
  // `done` runs under the status mutex and must not call back into the
  // session.
  template <typename Done>
  SessionStatus WaitStatus(Done done, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(status_mutex_);
    status_cv_.wait_until(lock, deadline, [&] { return done(status_); });
    return status_;
  }

  void SetLogonId(uint64_t id);
  bool EqualLogonId(uint64_t id);
  void SetLogonTime(const std::string& time);
  void SetToken(const std::string& token);
  void SetPassword(const std::string& password);

  // A copy taken under the settings mutex.
  SessionCfg GetCfg();

  // When initialised: closes the connection (its handler not told), stops
  // this session's client and joins its I/O thread. Always true, except on
  // the client's own I/O thread, where it logs an error, stops nothing and
  // returns false.
  bool Release(const std::string& reason);

  // True for a host name or IP literal of 1 to 23 characters.
  static bool ValidAddress(const std::string& address);

 private:
  std::mutex settings_mutex_;
  std::mutex status_mutex_;
  std::condition_variable status_cv_;
  wug::log::IntervalLogger connect_fail_gate_{10};
  // A gate of its own: a TLS failure is named even when the connect-failure
  // line of an earlier attempt (a time-out, a refusal) took the gate.
  wug::log::IntervalLogger tls_fail_gate_{10};
  bool initialised_ = false;
  uint64_t rr_position_ = 0;
  SessionCfg cfg_;
  // Changed under status_mutex_; EqualStatus reads it without the lock, so
  // the push workers' check of every document never waits for a send.
  std::atomic<SessionStatus> status_{kSessionDisconnected};
  std::shared_ptr<WssClient> client_;
  std::shared_ptr<WssConnectConn> connection_;
};

}  // namespace tevn
}  // namespace ozm
