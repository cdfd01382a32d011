/*
 * Encodes and checks UMS frames at fixed little-endian offsets through Boost.Endian, and reads the
 * service information's JSON with Boost.PropertyTree. ScanFrame checks a received prefix so the
 * caller can wait for just the missing bytes, and DecodeAuthAnswer then pulls the answer's fields
 * from a frame it found complete. For sending, WriteHeaders fills the 38-byte head that
 * EncodeAuthRequest and EncodeHeartbeat both begin with; the request's JSON comes from
 * BuildRequestJson, sized first by AuthRequestSize.
 */
#include "coloc/ums/ums_codec.h"

#include <boost/endian/conversion.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstring>
#include <exception>
#include <sstream>

#include "coloc/ums/sha256.h"
#include "common/item_header.h"
#include "common/json_nesting.h"

namespace ozm::ums {
namespace {

namespace endian = boost::endian;
namespace pt = boost::property_tree;

constexpr uint8_t kMarkerA = 6;  // byte 0
constexpr uint8_t kMarkerB = 6;  // byte 7
constexpr uint8_t kMarkerC = 0;  // byte 8
constexpr uint8_t kMarkerD = 2;  // byte 9
constexpr size_t kMarkerAOffset = 0;
constexpr size_t kMarkerBOffset = 7;
constexpr size_t kMarkerCOffset = 8;
constexpr size_t kMarkerDOffset = 9;
// Byte 1 is zeroed in every frame WriteHeaders builds, but ScanFrame never looks at it, so a
// received frame may carry anything there.
constexpr size_t kMarkerAfterAOffset = 1;  // 0 in frames sent, not checked in frames received

const unsigned char* Bytes(const char* p) { return reinterpret_cast<const unsigned char*>(p); }

uint16_t Load16(const char* base, size_t offset) {
  return endian::load_little_u16(Bytes(base + offset));
}
uint32_t Load32(const char* base, size_t offset) {
  return endian::load_little_u32(Bytes(base + offset));
}
void Store16(char* base, size_t offset, uint16_t v) {
  endian::store_little_u16(reinterpret_cast<unsigned char*>(base + offset), v);
}
void Store32(char* base, size_t offset, uint32_t v) {
  endian::store_little_u32(reinterpret_cast<unsigned char*>(base + offset), v);
}

// Zeroed frame header and item header for a frame of `frame_len` bytes.
void WriteHeaders(char* out, size_t frame_len, uint16_t msg_type) {
  std::memset(out, 0, kPayloadOffset);
  // frame_len must be at least 38: for the 38-byte heartbeat the body is 6 and msg_len below comes
  // out 0.
  const size_t body = frame_len - kFrameHeaderSize;
  out[kMarkerAOffset] = static_cast<char>(kMarkerA);
  out[kMarkerAfterAOffset] = 0;
  out[kMarkerBOffset] = static_cast<char>(kMarkerB);
  out[kMarkerCOffset] = static_cast<char>(kMarkerC);
  out[kMarkerDOffset] = static_cast<char>(kMarkerD);
  Store32(out, kBodyLengthOffset, static_cast<uint32_t>(body));
  Store16(out, kHeaderLengthOffset, static_cast<uint16_t>(kFrameHeaderSize));
  Store16(out, kItemOffset + protocol::kItemMsgTypeOffset, msg_type);
  Store16(out, kItemOffset + protocol::kItemMsgCntOffset, 1);
  Store16(out, kItemOffset + protocol::kItemMsgLenOffset,
          static_cast<uint16_t>(body - protocol::kItemHeaderSize));
}

// Copies the text of a fixed-width field, up to its first NUL, NUL-padded.
void PutField(char* out, const char* text, size_t text_width, size_t field_width) {
  // strnlen stops at the smaller width, so a source without a NUL still copies at most field_width
  // bytes; "abc" into a 64-byte field copies 3 bytes and zeroes 61.
  const size_t n = strnlen(text, text_width < field_width ? text_width : field_width);
  std::memcpy(out, text, n);
  std::memset(out + n, 0, field_width - n);
}

// A decimal number of 1 to 20 digits that fits 64 bits.
bool ParseUint64(const std::string& text, uint64_t* value) {
  // The largest 64-bit value has 20 digits, so longer text is refused even when it is only leading
  // zeros.
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // v * 10 + digit fits exactly when v <= (UINT64_MAX - digit) / 10: with v =
    // 1844674407370955161, digit 5 gives UINT64_MAX and digit 6 is refused.
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

bool KeepsLink(const std::string& channel_mode) {
  static const char* const kModes[] = {"EXA", "QLM", "PCAP", "RDMA", "MDDP", "FPGA"};
  for (const char* mode : kModes) {
    if (channel_mode == mode) return true;
  }
  return false;
}

}  // namespace

FrameScan ScanFrame(const char* data, size_t len) {
  FrameScan scan;
  if (len < kFrameHeaderSize) {
    scan.status = FrameStatus::kIncomplete;
    // Asks for the bytes up to the payload start, not just the 32-byte header: with 10 bytes
    // present, missing is 28.
    scan.missing = static_cast<uint32_t>(kPayloadOffset - len);
    return scan;
  }
  // Widened to 64 bits so 32 + body cannot overflow; a body length of 0xFFFFFFFF is then refused
  // as oversize without waiting for it.
  const uint64_t body = Load32(data, kBodyLengthOffset);
  const uint64_t frame_len = kFrameHeaderSize + body;
  if (frame_len > kMaxFrameSize) {
    scan.status = FrameStatus::kOversize;
    scan.problem = "ums frame of " + std::to_string(frame_len) + " bytes exceeds the limit of " +
                   std::to_string(kMaxFrameSize) + " bytes";
    return scan;
  }
  scan.status = FrameStatus::kMalformed;
  const uint16_t header_len = Load16(data, kHeaderLengthOffset);
  if (header_len != kFrameHeaderSize) {
    scan.problem = "ums frame header length is " + std::to_string(header_len) + ", not 32";
    return scan;
  }
  if (static_cast<uint8_t>(data[kMarkerAOffset]) != kMarkerA ||
      static_cast<uint8_t>(data[kMarkerBOffset]) != kMarkerB ||
      static_cast<uint8_t>(data[kMarkerCOffset]) != kMarkerC ||
      static_cast<uint8_t>(data[kMarkerDOffset]) != kMarkerD) {
    scan.problem = "ums frame header bytes 0, 7, 8, 9 are not 6, 6, 0, 2";
    return scan;
  }
  // msg_len is 16 bits wide, so a longer body can never match it.
  if (body < protocol::kItemHeaderSize || body - protocol::kItemHeaderSize > UINT16_MAX) {
    scan.problem = "ums frame body length " + std::to_string(body) + " cannot hold its item";
    return scan;
  }
  // Reached only with frame_len within the 64 MiB limit, so missing fits 32 bits and is at least
  // 1.
  if (len < frame_len) {
    scan.status = FrameStatus::kIncomplete;
    scan.missing = static_cast<uint32_t>(frame_len - len);
    return scan;
  }
  const uint16_t msg_cnt = Load16(data, kItemOffset + protocol::kItemMsgCntOffset);
  const uint16_t msg_len = Load16(data, kItemOffset + protocol::kItemMsgLenOffset);
  if (msg_cnt != 1) {
    scan.problem = "ums item msg_cnt is " + std::to_string(msg_cnt) + ", not 1";
    return scan;
  }
  // Exact comparison: body - 6 is known to fit 16 bits here, so a 100-byte body needs msg_len 94.
  if (msg_len != body - protocol::kItemHeaderSize) {
    scan.problem = "ums item msg_len " + std::to_string(msg_len) + " disagrees with body length " +
                   std::to_string(body);
    return scan;
  }
  scan.status = FrameStatus::kComplete;
  scan.frame_len = static_cast<uint32_t>(frame_len);
  scan.msg_type = Load16(data, kItemOffset + protocol::kItemMsgTypeOffset);
  return scan;
}

bool DecodeAuthAnswer(const char* frame, size_t frame_len, AuthAnswer* answer,
                      std::string* problem) {
  // item_len counts the bytes after the 38-byte head; a frame shorter than that yields 0 and fails
  // the length check.
  const size_t item_len = frame_len < kPayloadOffset ? 0 : frame_len - kPayloadOffset;
  if (item_len < kAnsServiceInfoOffset) {
    *problem = "ums authentication answer of " + std::to_string(item_len) +
               " bytes is shorter than its " + std::to_string(kAnsServiceInfoOffset) + "-byte head";
    return false;
  }
  const char* item = frame + kPayloadOffset;
  answer->code = endian::load_little_s32(Bytes(item + kAnsCodeOffset));
  answer->message.assign(item + kAnsMessageOffset,
                         strnlen(item + kAnsMessageOffset, kAnsMessageSize));
  answer->token.assign(item + kAnsTokenOffset, strnlen(item + kAnsTokenOffset, kAnsTokenSize));
  // The service information runs to the first NUL or the frame's end; the frame was found
  // complete, so all item_len bytes are present.
  const size_t info_room = item_len - kAnsServiceInfoOffset;
  answer->service_info.assign(item + kAnsServiceInfoOffset,
                              strnlen(item + kAnsServiceInfoOffset, info_room));
  return true;
}

ServiceInfoFacts ReadServiceInfo(const std::string& json) {
  ServiceInfoFacts facts;
  // The property-tree JSON parser recurses once per level.
  if (!common::JsonNestingWithinLimit(json.data(), json.size())) return facts;
  pt::ptree tree;
  try {
    std::istringstream in(json);
    pt::read_json(in, tree);
  } catch (const std::exception&) {  // ptree_error, or a stream failure
    return facts;
  }
  // Set only after a successful parse; text refused for depth or unparsable returns all defaults.
  facts.valid_json = true;
  // A value that is an object or array has children and no text.
  if (auto start_id = tree.get_child_optional(pt::ptree::path_type("StartID", '\0'))) {
    uint64_t value = 0;
    // Only a scalar is accepted; an object, an array, non-digits or an overflow leave start_id 0.
    if (start_id->empty() && ParseUint64(start_id->data(), &value)) facts.start_id = value;
  }
  if (auto services = tree.get_child_optional(pt::ptree::path_type("AuthService", '\0'))) {
    // Iterates the children whether AuthService is an array or an object, and stops at the first
    // entry that keeps the link.
    for (const auto& service : *services) {
      auto mode = service.second.get_child_optional(pt::ptree::path_type("ChannelMode", '\0'));
      if (mode && mode->empty() && KeepsLink(mode->data())) {
        facts.keeps_link = true;
        break;
      }
    }
  }
  return facts;
}

std::string HashPassword(const char* password, size_t len) {
  // The inner hex digest is wiped when inner leaves scope; the returned outer digest is the
  // caller's to wipe.
  WipedString inner(sha256::hash256_hex_string(password, len));
  return sha256::hash256_hex_string(inner.get());
}

std::string BuildRequestJson(const OBXAuthInfo& auth_info) {
  pt::ptree tree;
  const std::string version(auth_info.version,
                            strnlen(auth_info.version, sizeof(auth_info.version)));
  if (!version.empty()) tree.put(pt::ptree::path_type("Version", '\0'), version);
  // The property-tree write_json emits every value as a JSON string, so this count is written as
  // quoted digits, as is "true" below.
  tree.put(pt::ptree::path_type("OrderBookLogonType", '\0'),
           std::to_string(static_cast<unsigned>(auth_info.order_book_logon_type)));
  tree.put(pt::ptree::path_type("EnableIOPV", '\0'), std::string("true"));
  std::ostringstream out;
  pt::write_json(out, tree, true);
  return out.str();
}

size_t AuthRequestSize(size_t json_len) {
  // Computed in 64 bits; frame_len - 38 is the item's msg_len, so the JSON may be at most 57142
  // bytes (65535 - (8431 - 38)) and 57143 returns 0.
  const uint64_t frame_len = uint64_t{kReqJsonOffset} + json_len;
  if (frame_len - kPayloadOffset > UINT16_MAX) return 0;
  return static_cast<size_t>(frame_len);
}

void EncodeAuthRequest(const OBXAuthInfo& auth_info, uint32_t heartbeat_ms, const std::string& json,
                       char* out) {
  const size_t frame_len = kReqJsonOffset + json.size();
  WriteHeaders(out, frame_len, datatype::kOBXAuthReq);
  Store32(out, kReqChannelModeOffset, static_cast<uint32_t>(auth_info.channel_mode));
  Store32(out, kReqHeartbeatOffset, heartbeat_ms);
  PutField(out + kReqUsernameOffset, auth_info.account_info.username,
           sizeof(auth_info.account_info.username), kReqUsernameSize);
  PutField(out + kReqPasswordOffset, auth_info.account_info.password,
           sizeof(auth_info.account_info.password), kReqPasswordSize);
  // The count says how many of the 20 entries are valid; more would read
  // past the name list.
  const uint8_t name_cnt =
      auth_info.name_cnt < kMaxAuthNames ? auth_info.name_cnt : static_cast<uint8_t>(kMaxAuthNames);
  out[kReqNameCntOffset] = static_cast<char>(name_cnt);
  // All 256 slots are zeroed, 8192 bytes ending exactly at the JSON offset 8431, so unused slots
  // are zero whatever name_cnt is.
  std::memset(out + kReqNamesOffset, 0, kReqNameSlots * kReqNameSize);
  for (size_t i = 0; i < name_cnt; ++i) {
    PutField(out + kReqNamesOffset + i * kReqNameSize, auth_info.names[i],
             sizeof(auth_info.names[i]), kReqNameSize);
  }
  std::memcpy(out + kReqJsonOffset, json.data(), json.size());
}

// A heartbeat is headers only: 38 bytes, body length 6, msg_len 0.
void EncodeHeartbeat(char* out) { WriteHeaders(out, kHeartbeatFrameSize, datatype::kHeartbeat); }

}  // namespace ozm::ums
