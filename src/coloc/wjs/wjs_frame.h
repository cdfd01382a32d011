// The securities-information protocol on the wire. Every frame the client
// sends starts with a 15-byte request header, every frame the service sends
// with a 19-byte answer header; the body behind either is a run of items,
// each an 8-byte item header and msg_cnt records of msg_len bytes. All
// integers little-endian, no padding.
//
// Received bytes are only read through the loads below, after the caller has
// checked that the bytes are there; nothing is cast onto a receive buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/frame_scan.h"
#include "common/little_endian.h"
#include "ozm/wjp/ozm_records.h"

namespace ozm::protocol::wjs {

#pragma pack(push, 1)

// In front of every frame the client sends.
struct WjsReqHeader {
  uint8_t version;       // 1
  uint16_t fixed;        // 1
  uint32_t body_length;  // bytes after this header
  uint64_t task_id;      // 0 in a heartbeat
};
static_assert(sizeof(WjsReqHeader) == 15, "WjsReqHeader is 15 bytes on the wire");
static_assert(offsetof(WjsReqHeader, body_length) == 3, "body_length at offset 3");
static_assert(offsetof(WjsReqHeader, task_id) == 7, "task_id at offset 7");

// In front of every frame the service sends. The first 7 bytes are the
// service's; the client does not read them.
struct WjsRspHeader {
  uint8_t unread[7];
  uint32_t body_length;  // bytes after this header
  uint64_t task_id;      // the request this frame answers
};
static_assert(sizeof(WjsRspHeader) == 19, "WjsRspHeader is 19 bytes on the wire");
static_assert(offsetof(WjsRspHeader, body_length) == 7, "body_length at offset 7");
static_assert(offsetof(WjsRspHeader, task_id) == 11, "task_id at offset 11");

// Item header of this protocol: the record length comes before the count,
// and the count is 32 bits (unlike the push protocol's 6-byte header).
struct WjsItemHeader {
  uint16_t msg_type;  // datatype::GeneralMsgType: kHeartbeat or kCodeTable
  uint16_t msg_len;   // bytes of one record
  uint32_t msg_cnt;   // number of records
};
static_assert(sizeof(WjsItemHeader) == 8, "WjsItemHeader is 8 bytes on the wire");
static_assert(offsetof(WjsItemHeader, msg_len) == 2, "msg_len at offset 2");
static_assert(offsetof(WjsItemHeader, msg_cnt) == 4, "msg_cnt at offset 4");

#pragma pack(pop)

inline constexpr size_t kReqHeaderSize = sizeof(WjsReqHeader);
inline constexpr size_t kReqVersionOffset = 0;
inline constexpr size_t kReqFixedOffset = 1;
inline constexpr size_t kReqBodyLengthOffset = 3;
inline constexpr size_t kReqTaskIdOffset = 7;

inline constexpr size_t kRspHeaderSize = sizeof(WjsRspHeader);
inline constexpr size_t kRspBodyLengthOffset = 7;
inline constexpr size_t kRspTaskIdOffset = 11;

inline constexpr size_t kItemHeaderSize = sizeof(WjsItemHeader);
inline constexpr size_t kItemMsgTypeOffset = 0;
inline constexpr size_t kItemMsgLenOffset = 2;
inline constexpr size_t kItemMsgCntOffset = 4;

inline constexpr uint8_t kProtocolVersion = 1;
inline constexpr uint16_t kReqFixed = 1;

// One entry of a request: uint32 market, then the code in 32 bytes.
inline constexpr size_t kEntrySize = sizeof(ozm::wjp::SubCodeTableItem);
inline constexpr size_t kEntryCodeOffset = 4;
inline constexpr size_t kEntryCodeWidth = sizeof(ozm::wjp::SubCodeTableItem::security_code);
// One record of an answer.
inline constexpr size_t kRecordSize = sizeof(ozm::wjp::MDCodeTableRecord);

// The heartbeat frame: header with body length 8 and task id 0, one item
// {kHeartbeat, 0, 1} without payload.
inline constexpr size_t kHeartbeatFrameSize = kReqHeaderSize + kItemHeaderSize;

// The request's entries travel as one record of 36 x n bytes in a 16-bit
// msg_len, and the frame is built in one block of the record pool, whose
// largest class is 65536 bytes: 23 + 36 x 1819 = 65507 is the most that fits
// both.
inline constexpr uint32_t kMaxRequestEntries = 1819;
static_assert(kReqHeaderSize + kItemHeaderSize + kEntrySize * kMaxRequestEntries <= 65536,
              "the largest request fits one pool block");
static_assert(kEntrySize * kMaxRequestEntries <= 0xFFFF, "and its msg_len fits 16 bits");

// A service that announces a longer frame is broken or hostile: the
// connection is closed rather than buffering that much.
inline constexpr uint64_t kMaxAnswerFrameSize = uint64_t{64} << 20;

// This protocol's fields go through the shared little-endian helpers;
// callers name them in this namespace.
using ozm::protocol::LoadLe16;
using ozm::protocol::LoadLe32;
using ozm::protocol::LoadLe64;
using ozm::protocol::StoreLe16;
using ozm::protocol::StoreLe32;
using ozm::protocol::StoreLe64;

// Writes a request header at `out` (room for kReqHeaderSize bytes).
inline void WriteReqHeader(char* out, uint8_t version, uint32_t body_length, uint64_t task_id) {
  out[kReqVersionOffset] = static_cast<char>(version);
  StoreLe16(out + kReqFixedOffset, kReqFixed);
  StoreLe32(out + kReqBodyLengthOffset, body_length);
  StoreLe64(out + kReqTaskIdOffset, task_id);
}

// Writes an item header at `out` (room for kItemHeaderSize bytes).
inline void WriteItemHeader(char* out, uint16_t msg_type, uint16_t msg_len, uint32_t msg_cnt) {
  StoreLe16(out + kItemMsgTypeOffset, msg_type);
  StoreLe16(out + kItemMsgLenOffset, msg_len);
  StoreLe32(out + kItemMsgCntOffset, msg_cnt);
}

// The item header at `body + cursor`, or false when its 8 bytes do not fit
// in the `body_length` bytes of the body.
inline bool ReadItemHeader(const char* body, uint64_t body_length, uint64_t cursor,
                           WjsItemHeader* out) {
  if (cursor > body_length || body_length - cursor < kItemHeaderSize) return false;
  out->msg_type = LoadLe16(body + cursor + kItemMsgTypeOffset);
  out->msg_len = LoadLe16(body + cursor + kItemMsgLenOffset);
  out->msg_cnt = LoadLe32(body + cursor + kItemMsgCntOffset);
  return true;
}

// Payload bytes of an item, in 64 bits: a 32-bit count times a 16-bit length
// cannot wrap.
inline uint64_t ItemPayloadLength(const WjsItemHeader& header) {
  return uint64_t{header.msg_cnt} * uint64_t{header.msg_len};
}

using WjsFrameScan = ::ozm::common::FrameScan;

inline WjsFrameScan ScanAnswerFrames(const char* data, uint64_t length) {
  return ::ozm::common::ScanFrames(data, length, kRspHeaderSize, kRspBodyLengthOffset,
                                   kMaxAnswerFrameSize);
}

}  // namespace ozm::protocol::wjs
