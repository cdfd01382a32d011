// The platform's UMS, the user-management and authentication service, as a
// sim peer behind the relay (service type 1).
//
// Wire format, all fields little-endian. Every frame in both directions:
//
//   offset size
//   0      1    6
//   1      1    0
//   2      5    reserved
//   7      1    6
//   8      1    0
//   9      1    2
//   10     16   reserved
//   26     4    body length = frame length - 32
//   30     2    header length, 32
//   32     2    msg_type (4 heartbeat, 11 authentication request, 12 answer)
//   34     2    msg_cnt, 1
//   36     2    msg_len = body length - 6
//   38          payload (msg_len bytes)
//
// Authentication request (msg_type 11), offsets from the frame start:
//   38 uint32 channel-mode bits, 42 uint32 heartbeat interval in ms,
//   46 char[64] user name, 110 char[128] password text, 238 uint8 name
//   count n, 239 256 x char[32] names (the first n used), 8431 the request
//   JSON text without a NUL, to the end of the frame.
//
// Authentication answer (msg_type 12), offsets from the payload start:
//   0 int32 error code (0: success), 4 char[256] message, 260 char[128]
//   token, 388 the service-information JSON text and a NUL.
//
// The peer checks and records every request, answers it as its script says
// (a code, message, token and service list; or silence; or a close; or raw
// bytes), whole or cut into separate writes at chosen bytes, optionally
// followed by heartbeats, and counts the heartbeats the client sends.
//
// Threads: the hooks run on the loop thread. The setters, accessors and
// waits are safe from any thread; `state_mu_` guards the scripts, the
// records and the per-connection counters. The heartbeat timers live on the
// loop thread.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/connection.h"
#include "sim/peer.h"

namespace sim {

// One request frame the client sent, as the peer read it.
struct UmsRequest {
  size_t connection = 0;  // index of the connection it came on (0 first)
  Bytes frame;            // the whole frame
  std::string problem;    // what is wrong with the frame; empty when it is well formed
  uint32_t channel_mode = 0;
  uint32_t heartbeat_ms = 0;
  std::string username;  // up to the first NUL of its field
  Bytes password_field;  // the 128 bytes as sent
  std::string password;  // up to the first NUL of its field
  uint8_t name_cnt = 0;
  std::vector<std::string> names;  // the first name_cnt slots
  std::string json;
};

// What the peer does with an authentication request.
struct UmsScript {
  enum class Reply {
    kAnswer,  // an answer built from code, message, token and service_info
    kSilent,  // nothing
    kClose,   // close the connection
    kRaw,     // the bytes of `raw` instead of an answer
  };
  Reply reply = Reply::kAnswer;
  int32_t code = 0;
  std::string message = "logon success";
  std::string token = "ums-token";
  std::string service_info = "{}";
  Bytes raw;
  // Offsets at which the reply is cut into separate writes, `split_pause`
  // apart; empty: one write.
  std::vector<size_t> cuts;
  Millis split_pause = Connection::kSplitPause;
  // A heartbeat frame right behind the reply, in the same write.
  bool heartbeat_in_same_write = false;
  // Heartbeats every period after the reply, while the connection lasts;
  // 0: none.
  Millis heartbeat_period{0};
  bool close_after_reply = false;
};

// The one account the platform knows. A request naming another user, or
// carrying another password text, is refused with `code` and `message`
// whatever the script says.
struct UmsAccount {
  std::string username;
  // The password as it travels: the lowercase hexadecimal SHA-256 of the
  // lowercase hexadecimal SHA-256 of the clear text (see PasswordText).
  std::string password_text;
  int32_t code = 1001;
  std::string message = "username or password is wrong";
};

class UmsPeer : public Peer {
 public:
  static constexpr uint16_t kHeartbeatType = 4;
  static constexpr uint16_t kAuthRequestType = 11;
  static constexpr uint16_t kAuthAnswerType = 12;
  static constexpr size_t kFrameHeaderSize = 32;
  static constexpr size_t kItemHeaderSize = 6;
  static constexpr size_t kRequestJsonOffset = 8431;
  static constexpr size_t kAnswerHeadSize = 388;
  // Frames larger than this are taken as garbage and close the connection.
  static constexpr size_t kMaxRequestFrame = 1 << 20;

  explicit UmsPeer(Loop& loop);
  ~UmsPeer() override;

  // The script for every connection without one of its own.
  void SetScript(const UmsScript& script);
  // The script for the index-th connection (0 first).
  void SetScriptFor(size_t connection, const UmsScript& script);

  // Checks every later request against `account`; nullopt (the default)
  // accepts any user.
  void SetAccount(std::optional<UmsAccount> account);
  // The password text a client sends for the clear-text `password`.
  static std::string PasswordText(const std::string& password);

  std::vector<UmsRequest> Requests() const;
  // True once at least `n` requests were received.
  bool WaitForRequests(size_t n, Millis timeout) const;
  // Well-formed heartbeats received on the index-th connection.
  size_t HeartbeatsReceived(size_t connection) const;
  bool WaitForHeartbeats(size_t connection, size_t n, Millis timeout) const;
  // Frames other than requests and heartbeats, on all connections.
  size_t OtherFrames() const;
  // The index-th connection began with the UMS preamble (service type 1):
  // it came through the relay.
  bool PreambleSeen(size_t connection) const;

  // Frames built from the layout above, for scripts and tests.
  static Bytes Frame(uint16_t msg_type, const Bytes& payload);
  static Bytes Heartbeat();
  static Bytes Answer(int32_t code, const std::string& message, const std::string& token,
                      const std::string& service_info);
  // The relay preamble of a UMS connection.
  static Bytes Preamble();

 protected:
  void OnConnection(const std::shared_ptr<Connection>& conn) override;
  void OnData(const std::shared_ptr<Connection>& conn) override;
  void OnClosed(const std::shared_ptr<Connection>& conn) override;

 private:
  // Loop thread only.
  struct ConnState {
    size_t index = 0;
    bool rejected = false;  // A bad frame came; the connection is closing.
    std::unique_ptr<boost::asio::steady_timer> heartbeat_timer;
  };

  void HandleRequest(const std::shared_ptr<Connection>& conn, size_t index, const Bytes& frame);
  void Reply(const std::shared_ptr<Connection>& conn, const UmsScript& script);
  void ArmHeartbeat(const std::shared_ptr<Connection>& conn, Millis period);
  UmsScript ScriptFor(size_t index) const;

  // Loop thread only.
  std::map<const Connection*, ConnState> conns_;
  // Expires with the peer: a heartbeat handler already queued checks it.
  std::shared_ptr<int> life_;

  mutable std::mutex state_mu_;
  mutable std::condition_variable state_cv_;
  UmsScript script_;
  std::map<size_t, UmsScript> scripts_;
  std::optional<UmsAccount> account_;
  std::vector<UmsRequest> requests_;
  std::vector<size_t> heartbeats_;  // per connection index
  std::vector<bool> preamble_seen_;
  size_t other_frames_ = 0;
  size_t next_index_ = 0;
};

}  // namespace sim
