// The UMS wire format: frames, the authentication request and answer, the
// heartbeat, and the two rules the client reads from the service
// information. Pure functions without state; any thread.
//
// Frame, both directions, little-endian:
//   0 uint8 6 | 1 uint8 0 | 2..6 reserved | 7 uint8 6 | 8 uint8 0 | 9 uint8 2
//   10..25 reserved | 26 uint32 body length (frame length - 32)
//   30 uint16 header length, 32 | 32 item header (msg_type, msg_cnt 1,
//   msg_len = body length - 6) | 38 payload
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "coloc/ums/secret.h"
#include "ozm/ums/obx_client.h"

namespace ozm::ums {

inline constexpr size_t kFrameHeaderSize = 32;
inline constexpr size_t kBodyLengthOffset = 26;
inline constexpr size_t kHeaderLengthOffset = 30;
inline constexpr size_t kItemOffset = 32;
inline constexpr size_t kPayloadOffset = 38;  // frame header and item header
inline constexpr size_t kHeartbeatFrameSize = kPayloadOffset;
// Larger frames are never waited for: the connection is closed.
inline constexpr uint64_t kMaxFrameSize = uint64_t{64} << 20;

// Authentication request, offsets from the frame start.
inline constexpr size_t kReqChannelModeOffset = 38;
inline constexpr size_t kReqHeartbeatOffset = 42;
inline constexpr size_t kReqUsernameOffset = 46;
inline constexpr size_t kReqUsernameSize = 64;
inline constexpr size_t kReqPasswordOffset = 110;
inline constexpr size_t kReqPasswordSize = 128;
inline constexpr size_t kReqNameCntOffset = 238;
inline constexpr size_t kReqNamesOffset = 239;
inline constexpr size_t kReqNameSlots = 256;
inline constexpr size_t kReqNameSize = 32;
inline constexpr size_t kReqJsonOffset = 8431;

// Authentication answer, offsets from the payload start.
inline constexpr size_t kAnsCodeOffset = 0;
inline constexpr size_t kAnsMessageOffset = 4;
inline constexpr size_t kAnsMessageSize = 256;
inline constexpr size_t kAnsTokenOffset = 260;
inline constexpr size_t kAnsTokenSize = 128;
inline constexpr size_t kAnsServiceInfoOffset = 388;

enum class FrameStatus {
  kComplete,    // a whole, well-formed frame starts the bytes
  kIncomplete,  // more bytes are needed before anything can be said
  kMalformed,   // the frame breaks the layout; the connection must close
  kOversize,    // the frame claims more than kMaxFrameSize bytes
};

struct FrameScan {
  FrameStatus status = FrameStatus::kIncomplete;
  uint32_t frame_len = 0;  // kComplete: bytes of the frame
  uint32_t missing = 0;    // kIncomplete: bytes still needed, at least 1
  uint16_t msg_type = 0;   // kComplete
  std::string problem;     // kMalformed, kOversize: why, for a log line
};

// Looks at the frame at the start of `data`. Checks every field as soon as
// the bytes holding it are there, so a broken or oversize frame is refused
// without waiting for its body.
FrameScan ScanFrame(const char* data, size_t len);

struct AuthAnswer {
  AuthAnswer() = default;
  ~AuthAnswer() { WipeString(&token); }
  AuthAnswer(const AuthAnswer&) = delete;
  AuthAnswer& operator=(const AuthAnswer&) = delete;

  int32_t code = 0;
  std::string message;       // up to the first NUL of its 256 bytes
  std::string token;         // up to the first NUL of its 128 bytes
  std::string service_info;  // up to the first NUL or the end of the item
};

// Reads an authentication answer from a frame that ScanFrame found
// complete. False, with `problem` set, when the item is shorter than the
// answer's 388-byte head.
bool DecodeAuthAnswer(const char* frame, size_t frame_len, AuthAnswer* answer,
                      std::string* problem);

// What the client reads from the service information.
struct ServiceInfoFacts {
  bool valid_json = false;
  // "StartID" when it is a decimal number that fits 64 bits; else 0.
  uint64_t start_id = 0;
  // Some "AuthService" entry has a "ChannelMode" whose service needs the UMS
  // link kept (EXA, QLM, PCAP, RDMA, MDDP, FPGA).
  bool keeps_link = false;
};

// Never throws for any input (except std::bad_alloc); JSON nested deeper
// than the parser can take safely counts as not valid.
ServiceInfoFacts ReadServiceInfo(const std::string& json);

// The lowercase hex SHA-256 of the lowercase hex SHA-256 of the password's
// `len` bytes; the intermediate text is wiped.
std::string HashPassword(const char* password, size_t len);

// The request's JSON text: the Boost property-tree writer's indented form of
// {"Version", "OrderBookLogonType", "EnableIOPV"}, without "Version" when
// the version text is empty.
std::string BuildRequestJson(const OBXAuthInfo& auth_info);

// Size of the request frame with a JSON text of `json_len` bytes; 0 when
// msg_len could not hold it.
size_t AuthRequestSize(size_t json_len);

// Writes the whole request frame into `out`, AuthRequestSize(json.size())
// bytes. `heartbeat_ms` is the interval the request declares.
void EncodeAuthRequest(const OBXAuthInfo& auth_info, uint32_t heartbeat_ms, const std::string& json,
                       char* out);

// Writes the 38-byte heartbeat frame into `out`.
void EncodeHeartbeat(char* out);

}  // namespace ozm::ums
