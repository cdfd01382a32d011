// The 15-byte frame header that the query and replay clients write in front
// of every request and read in front of every answer, and the control message
// numbers both protocols share. Little-endian, packed:
//   offset 0  u8   version (written by the client, never checked on receipt)
//   offset 1  u16  message type (control number or query kind)
//   offset 3  u64  request id (0 for control messages)
//   offset 11 u32  body length, the header not counted
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/little_endian.h"

namespace ozm::modules {

constexpr size_t kRequestHeaderSize = 15;
constexpr size_t kHeaderVersionOffset = 0;
constexpr size_t kHeaderTypeOffset = 1;
constexpr size_t kHeaderRequestIdOffset = 3;
constexpr size_t kHeaderBodyLengthOffset = 11;

// Control messages. 665 and 667 go from client to server, 666 both ways, 668
// and 669 from server to client; 700 is the replay client's cancel, sent and
// answered under the id of the task it cancels.
constexpr uint16_t kMsgLogon = 665;
constexpr uint16_t kMsgHeartbeat = 666;
constexpr uint16_t kMsgLogout = 667;
constexpr uint16_t kMsgLogonAnswer = 668;
constexpr uint16_t kMsgRetryLater = 669;  // server cannot serve the request now
constexpr uint16_t kMsgCancel = 700;

struct RequestHeader {
  uint8_t version = 0;
  uint16_t type = 0;
  uint64_t request_id = 0;
  uint32_t body_length = 0;
};

// Writes the header into the first kRequestHeaderSize bytes at `out`.
inline void WriteRequestHeader(char* out, uint8_t version, uint16_t type, uint64_t request_id,
                               uint32_t body_length) {
  out[kHeaderVersionOffset] = static_cast<char>(version);
  protocol::StoreLe16(out + kHeaderTypeOffset, type);
  protocol::StoreLe64(out + kHeaderRequestIdOffset, request_id);
  protocol::StoreLe32(out + kHeaderBodyLengthOffset, body_length);
}

inline void WriteRequestHeader(char* out, const RequestHeader& header) {
  WriteRequestHeader(out, header.version, header.type, header.request_id, header.body_length);
}

// Reads the header at `at`; the caller has checked that kRequestHeaderSize
// bytes are there.
inline RequestHeader ReadRequestHeader(const char* at) {
  RequestHeader header;
  header.version = static_cast<uint8_t>(at[kHeaderVersionOffset]);
  header.type = protocol::LoadLe16(at + kHeaderTypeOffset);
  header.request_id = protocol::LoadLe64(at + kHeaderRequestIdOffset);
  header.body_length = protocol::LoadLe32(at + kHeaderBodyLengthOffset);
  return header;
}

}  // namespace ozm::modules
