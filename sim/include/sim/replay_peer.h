// The platform's replay service behind the relay (service type 3), speaking
// its protocol byte for byte.
//
// Client to service, every frame (little-endian):
//
//   offset size
//   0      1    version (the client writes 2)
//   1      2    message type: 665 logon, 666 heartbeat, 700 cancel, else the
//               request's data type (10201, 10203, 10000-10009 K-lines)
//   3      8    id: 0 for logon and heartbeat, else the task id
//   11     4    body length: bytes after this 15-byte header
//   15     ...  body: a JSON text and one NUL (none in a heartbeat)
//
// Service to client, every frame:
//
//   offset size
//   0      1    version (the service writes 1)
//   1      2    message type: 666 heartbeat, 667 logout, 668 logon answer,
//               669 retry later, 700 cancel answer, else a task answer
//   3      8    task id, 0 for control frames
//   11     4    body length: bytes after this 19-byte header
//   15     2    packet count of the task's answer
//   17     2    packet number, from 1
//   19     ...  body: JSON, {"code":"0","body":{"dataType":"2","data":[row,...]}}
//               where each row is a text of ","-separated fields
//
// The relay has consumed the preamble before the peer sees a connection. The
// peer records every frame the client sends, answers the logon as scripted
// (a code as text or as number, a body that is not JSON, or nothing),
// echoes heartbeats, acknowledges cancels with a 700 frame, and answers
// replay requests through a test-given responder. Tests send further frames
// with the builders below, whole, split at any byte or several in one write.
//
// Threads: hooks run on the loop thread; everything public is safe from any
// thread. mu_ guards the scripts and the records.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/connection.h"
#include "sim/peer.h"

namespace sim {

namespace replay {

constexpr size_t kRequestHeaderSize = 15;
constexpr size_t kAnswerHeaderSize = 19;
// A client frame announcing more than this is treated as garbage.
constexpr uint32_t kMaxFrameBody = 64u << 20;

enum MsgType : uint16_t {
  kLogon = 665,
  kHeartbeat = 666,
  kLogout = 667,
  kLogonAnswer = 668,
  kRetryLater = 669,
  kCancel = 700,
};

}  // namespace replay

// One frame the client sent.
struct ReplayFrame {
  size_t connection = 0;  // index of the connection, 0 first
  Bytes frame;            // the whole frame, header included
  uint8_t version = 0;
  uint16_t type = 0;
  uint64_t id = 0;
  uint32_t body_length = 0;
  Bytes body;        // the body bytes as sent
  std::string json;  // the body up to its first NUL
};

// How the peer answers a logon.
struct ReplayLogonScript {
  enum class Reply {
    kCodeText,    // {"code":"<code>"}
    kCodeNumber,  // {"code":<code>}, the code written as a JSON number
    kNotJson,     // a body that is no JSON
    kSilent,      // nothing
  };
  Reply reply = Reply::kCodeText;
  std::string code = "0";
};

class ReplayPeer : public Peer {
 public:
  // Frames to send for one replay request (empty: nothing). Loop thread.
  using Responder = std::function<std::vector<Bytes>(const ReplayFrame& request)>;
  // A frame whose body is shared: only its header is built per answer.
  struct SharedFrame {
    Bytes header;
    std::shared_ptr<const Bytes> body;
  };
  // Frames to send for one replay request, each written header and body
  // together without copying the body. Loop thread.
  using SharedResponder = std::function<std::vector<SharedFrame>(const ReplayFrame& request)>;

  explicit ReplayPeer(Loop& loop);
  ~ReplayPeer() override;

  void SetLogonScript(const ReplayLogonScript& script);
  void SetEchoHeartbeats(bool echo);       // default on
  void SetAckCancels(bool ack);            // default on
  void SetRefuseConnections(bool refuse);  // closes new connections at once
  void SetResponder(Responder responder);  // replay requests
  // Replaces the responder: a sender of prebuilt bodies, so that the
  // service's own cost stays out of a measurement.
  void SetSharedResponder(SharedResponder responder);
  // The frames a responder returns go out in one write each (default), or
  // all together in one write.
  void SetCoalesceResponses(bool coalesce);

  // Every frame received, heartbeats included, in arrival order.
  std::vector<ReplayFrame> Frames() const;
  // Frames of one message type.
  std::vector<ReplayFrame> FramesOfType(uint16_t type) const;
  // Replay requests: frames that are neither logon, heartbeat nor cancel.
  std::vector<ReplayFrame> Requests() const;
  bool WaitForFrames(const std::function<bool(const std::vector<ReplayFrame>&)>& pred,
                     Millis timeout) const;
  bool WaitForType(uint16_t type, size_t count, Millis timeout) const;
  size_t refused_connections() const;
  size_t malformed_frames() const;

  // The newest connection; null before the first.
  std::shared_ptr<Connection> Latest() const;

  // Builders of what the service sends.
  static Bytes FrameHeader(uint16_t type, uint64_t task_id, uint32_t body_length,
                           uint16_t packet_count = 0, uint16_t packet_num = 0);
  static Bytes Frame(uint16_t type, uint64_t task_id, const Bytes& body, uint16_t packet_count = 0,
                     uint16_t packet_num = 0);
  static Bytes Control(uint16_t type, const Bytes& body = Bytes());
  // {"code":"<code>","body":{"dataType":"<data_type>","data":["row",...]}};
  // no "dataType" member when `data_type` is empty.
  static Bytes RowsBody(const std::vector<std::string>& rows, const std::string& code = "0",
                        const std::string& data_type = "");
  // A task packet of rows.
  static Bytes Packet(uint16_t type, uint64_t task_id, uint16_t packet_count, uint16_t packet_num,
                      const std::vector<std::string>& rows, const std::string& data_type = "");

 protected:
  void OnConnection(const std::shared_ptr<Connection>& conn) override;
  void OnData(const std::shared_ptr<Connection>& conn) override;

 private:
  void React(const std::shared_ptr<Connection>& conn, const ReplayFrame& frame);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<const Connection*, size_t> index_of_;
  std::vector<ReplayFrame> frames_;
  size_t refused_ = 0;
  size_t malformed_ = 0;
  ReplayLogonScript logon_;
  bool echo_heartbeats_ = true;
  bool ack_cancels_ = true;
  bool refuse_ = false;
  bool coalesce_ = false;
  Responder responder_;
  SharedResponder shared_responder_;
};

}  // namespace sim
