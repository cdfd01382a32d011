// The platform's TCP query service, speaking its protocol byte for byte,
// behind the relay (service type 2).
//
// Every frame, both ways, is a 15-byte header and a body (little-endian):
//
//   offset size
//   0      1    version (1; 2 in a tripartite request)
//   1      2    message type
//   3      8    request id (0 in control messages)
//   11     4    body length
//
// Control messages: 665 logon (client, 103-byte body: u16 source, i32
// heartbeat ms, char[32] user, char[64] password, u8 encoding), 666
// heartbeat (both ways, no body), 667 logout (both ways, no body), 668 logon
// answer (service, JSON {"code":"0"} on success), 669 retry later (service,
// under the request id, no body).
//
// Requests, answered under their type and id with a JSON body:
//   100/107/108/109  char[38] code, i32 date, i32 begin, i32 end       (50)
//   10000-10013      char[38] code, u8 cq_flag, i32 cq_date, i32 qj_flag,
//                    u8 cyc_type, i32 cyc_param, u8 auto_complete,
//                    i32 begin_date, i32 end_date, i32 begin, i32 end  (69)
//   10205            char[32] code, u16 level, i32 date, i32 begin,
//                    i32 end                                           (46)
//   10203/10204      char[38] code                                     (38)
//   10200            no body
//   10206            char[64] x 3 factor type/sub type/name, i32 begin_date,
//                    i32 end_date, i32 begin, i32 end                  (208)
//   10210            JSON text
//
// The relay has consumed the 17-byte preamble before the peer sees a
// connection. The peer checks that the first frame is a well-formed logon
// (else it closes), answers it as its logon script says, records every frame
// with a steady-clock time stamp, answers heartbeats with heartbeats (on by
// default), and answers each request as its script says. Tests send further
// frames with the builders, whole, split at any byte or several in one
// write.
//
// Threads: hooks run on the loop thread; everything public is safe from any
// thread. mu_ guards the scripts and the records.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/connection.h"
#include "sim/peer.h"

namespace sim {

namespace query_wire {
constexpr size_t kHeaderSize = 15;
constexpr uint32_t kMaxFrameBody = 64u << 20;
enum MsgType : uint16_t {
  kLogon = 665,
  kHeartbeat = 666,
  kLogout = 667,
  kLogonAnswer = 668,
  kRetryLater = 669,
};
}  // namespace query_wire

// One frame the client sent, with its fields as the layouts above give them
// (those of other kinds stay 0 or empty).
struct QueryFrame {
  size_t connection = 0;  // index of the connection, 0 first
  std::chrono::steady_clock::time_point at;
  // The peer had accepted the logon on this connection before the frame.
  bool after_logon_answer = false;
  Bytes frame;
  uint8_t version = 0;
  uint16_t type = 0;
  uint64_t request_id = 0;
  uint32_t body_length = 0;
  bool malformed = false;  // body length not the kind's

  // 665
  uint16_t source = 0;
  int32_t heartbeat_ms = 0;
  std::string user;
  std::string password;
  uint8_t encoding = 0;
  // requests
  std::string security_code;
  int32_t date = 0;
  int32_t begin_time = 0;
  int32_t end_time = 0;
  uint16_t level = 0;
  uint8_t cq_flag = 0;
  int32_t cq_date = 0;
  int32_t qj_flag = 0;
  uint8_t cyc_type = 0;
  int32_t cyc_param = 0;
  uint8_t auto_complete = 0;
  int32_t begin_date = 0;
  int32_t end_date = 0;
  std::string factor_type;
  std::string factor_sub_type;
  std::string factor_name;
  std::string json;  // 10210
};

struct QueryLogonScript {
  enum class Reply {
    kAccept,  // {"code":"0"}
    kRefuse,  // {"code":<code>}
    kNotJson,
    kSilent,
  };
  Reply reply = Reply::kAccept;
  std::string code = "300001";
};

struct QueryScript {
  enum class Reply {
    kAnswer,      // `body` under the request's type and id
    kRetryLater,  // a 669 under the request's id
    kSilent,
    kLogout,  // a 667
    kClose,
  };
  Reply reply = Reply::kAnswer;
  std::string body = R"({"code":"0","body":{"data":[]}})";
  // When set, the answer's body in place of `body`, sent behind its header
  // without being copied (`cuts` do not apply): a measurement keeps the
  // service's own cost out this way.
  std::shared_ptr<const std::string> shared_body;
  // Offsets at which the answer is cut into separate writes; empty: one.
  std::vector<size_t> cuts;
  // The reply goes out only at this send of the request (its id seen this
  // many times); earlier sends get nothing.
  int after_sends = 1;
  // The reply goes out this many times in a row (a peer that repeats its
  // answers).
  int copies = 1;
};

class QueryPeer : public Peer {
 public:
  explicit QueryPeer(Loop& loop);
  ~QueryPeer() override;

  void SetLogonScript(const QueryLogonScript& script);
  void QueueLogonScript(const QueryLogonScript& script);
  void SetDefaultScript(const QueryScript& script);
  // The answer body of a request no queued script answers; while set it
  // takes the place of the default script. Runs on the loop thread.
  using Responder = std::function<std::string(const QueryFrame&)>;
  void SetResponder(Responder responder);
  void QueueScript(const QueryScript& script);
  void SetEchoHeartbeats(bool echo);
  void SetRefuseConnections(bool refuse);

  // Every frame, control frames included, in arrival order.
  std::vector<QueryFrame> Frames() const;
  // Frames that are neither control messages nor malformed.
  std::vector<QueryFrame> Requests() const;
  std::vector<QueryFrame> Logons() const;
  bool WaitForRequests(size_t count, Millis timeout) const;
  bool WaitForLogons(size_t count, Millis timeout) const;
  bool WaitForFrames(const std::function<bool(const std::vector<QueryFrame>&)>& pred,
                     Millis timeout) const;
  size_t heartbeats() const;
  size_t refused_connections() const;

  std::shared_ptr<Connection> Latest() const;

  static Bytes Frame(uint16_t type, uint64_t request_id, const Bytes& body, uint8_t version = 1);
  // A header announcing `body_length` bytes, with no body.
  static Bytes Header(uint16_t type, uint64_t request_id, uint32_t body_length,
                      uint8_t version = 1);
  static Bytes LogonAnswer(const std::string& json);

 protected:
  void OnConnection(const std::shared_ptr<Connection>& conn) override;
  void OnData(const std::shared_ptr<Connection>& conn) override;

 private:
  struct ConnState {
    size_t index = 0;
    bool logon_seen = false;
    bool accepted = false;
  };

  void AnswerLogon(const std::shared_ptr<Connection>& conn, ConnState& state,
                   const QueryFrame& frame);
  void React(const std::shared_ptr<Connection>& conn, const QueryFrame& frame);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<const Connection*, ConnState> states_;
  std::vector<QueryFrame> frames_;
  size_t heartbeats_ = 0;
  size_t refused_ = 0;
  QueryLogonScript default_logon_;
  std::deque<QueryLogonScript> logon_scripts_;
  QueryScript default_script_;
  Responder responder_;
  std::deque<QueryScript> scripts_;
  // Scripts waiting for a later send of their request: id -> (script, sends).
  std::map<uint64_t, std::pair<QueryScript, int>> held_;
  bool echo_heartbeats_ = true;
  bool refuse_ = false;
};

}  // namespace sim
