// The frame of the push protocol, in both directions: a 10-byte header and
// `body_length` bytes of items (ozm::protocol::ItemHeader and payload) behind
// it. All fields little-endian.
//
// Received bytes are only ever read through the loads below, after the caller
// has checked that the bytes are there; nothing is cast onto a receive buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/frame_scan.h"
#include "common/item_header.h"
#include "common/little_endian.h"

namespace ozm::protocol::wjp {

#pragma pack(push, 1)
struct PushFrameHeader {
  uint32_t body_length;    // bytes after the header
  uint16_t header_length;  // 10 when sent; not examined on receipt
  uint8_t major_version;   // 1 both ways
  uint8_t minor_version;   // 1 both ways
  uint8_t compress;        // low byte of Cfg.compress when sent; not examined on receipt
  uint8_t reserved;        // 0
};
#pragma pack(pop)
static_assert(sizeof(PushFrameHeader) == 10, "PushFrameHeader is 10 bytes on the wire");
static_assert(offsetof(PushFrameHeader, header_length) == 4, "header_length at offset 4");
static_assert(offsetof(PushFrameHeader, major_version) == 6, "major_version at offset 6");
static_assert(offsetof(PushFrameHeader, compress) == 8, "compress at offset 8");

inline constexpr size_t kPushFrameHeaderSize = sizeof(PushFrameHeader);
inline constexpr size_t kBodyLengthOffset = 0;
inline constexpr size_t kHeaderLengthOffset = 4;
inline constexpr size_t kMajorVersionOffset = 6;
inline constexpr size_t kMinorVersionOffset = 7;
inline constexpr size_t kCompressOffset = 8;

inline constexpr uint8_t kPushMajorVersion = 1;
inline constexpr uint8_t kPushMinorVersion = 1;

// A peer that announces a longer frame is broken or hostile: the connection
// is closed rather than buffering that much.
inline constexpr uint64_t kMaxPushFrameSize = uint64_t{64} << 20;

// The push protocol's fields go through the shared little-endian helpers;
// callers name them in this namespace.
using ozm::protocol::LoadLe16;
using ozm::protocol::LoadLe32;
using ozm::protocol::StoreLe16;
using ozm::protocol::StoreLe32;

// Writes a frame header for `body_length` bytes of items at `out`, which has
// room for kPushFrameHeaderSize bytes.
inline void WritePushFrameHeader(char* out, uint32_t body_length, uint8_t compress) {
  StoreLe32(out + kBodyLengthOffset, body_length);
  StoreLe16(out + kHeaderLengthOffset, static_cast<uint16_t>(kPushFrameHeaderSize));
  out[kMajorVersionOffset] = static_cast<char>(kPushMajorVersion);
  out[kMinorVersionOffset] = static_cast<char>(kPushMinorVersion);
  out[kCompressOffset] = static_cast<char>(compress);
  out[kCompressOffset + 1] = 0;
}

// Writes an item header at `out` (room for kItemHeaderSize bytes).
inline void WriteItemHeader(char* out, uint16_t msg_type, uint16_t msg_cnt, uint16_t msg_len) {
  StoreLe16(out + kItemMsgTypeOffset, msg_type);
  StoreLe16(out + kItemMsgCntOffset, msg_cnt);
  StoreLe16(out + kItemMsgLenOffset, msg_len);
}

// The item header at `body + cursor`, or false when its 6 bytes do not fit
// in the `body_length` bytes of the body.
inline bool ReadItemHeader(const char* body, uint64_t body_length, uint64_t cursor,
                           ItemHeader* out) {
  if (cursor > body_length || body_length - cursor < kItemHeaderSize) return false;
  out->msg_type = LoadLe16(body + cursor + kItemMsgTypeOffset);
  out->msg_cnt = LoadLe16(body + cursor + kItemMsgCntOffset);
  out->msg_len = LoadLe16(body + cursor + kItemMsgLenOffset);
  return true;
}

// Payload bytes of an item: msg_cnt records of msg_len bytes.
inline uint64_t ItemPayloadLength(const ItemHeader& header) {
  return uint64_t{header.msg_cnt} * uint64_t{header.msg_len};
}

using PushFrameScan = ::ozm::common::FrameScan;

inline PushFrameScan ScanPushFrames(const char* data, uint64_t length) {
  return ::ozm::common::ScanFrames(data, length, kPushFrameHeaderSize, kBodyLengthOffset,
                                   kMaxPushFrameSize);
}

}  // namespace ozm::protocol::wjp
