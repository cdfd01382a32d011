/*
 * Builds the request frames the push channel sends and reads the two answers it receives. Each
 * writer calls WriteRequestHead, which writes a frame header whose body is one item header plus
 * the payload, and an item header with msg_cnt 1 and msg_len equal to the payload size. The writer
 * then fills the payload at fixed offsets with explicit little-endian stores and text copies. The
 * readers check that every byte up to the end of the code field arrived, then copy out the code
 * and a bounded text.
 */
#include "coloc/channels/push_messages.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/item_header.h"

namespace ozm::protocol::wjp {
namespace {

// Writes the least significant byte first whatever the host order is; 0x0102 becomes 02 01
// followed by six zero bytes.
void StoreLe64(char* at, uint64_t value) {
  for (size_t i = 0; i < sizeof(value); ++i) {
    at[i] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
}

// The request's one item: header at `out`, payload behind it.
char* WriteRequestHead(char* out, uint16_t msg_type, size_t payload_size, uint8_t compress) {
  // For a subscription request the payload is 25 bytes, so body_length is 6 + 25 = 31 and the
  // whole frame is 41. msg_len is cut to 16 bits; WriteLogonFrame's bound on the authority text
  // keeps its payload within 0xFFFF.
  WritePushFrameHeader(out, static_cast<uint32_t>(kItemHeaderSize + payload_size), compress);
  WriteItemHeader(out + kPushFrameHeaderSize, msg_type, 1, static_cast<uint16_t>(payload_size));
  // The payload starts kRequestHeadSize bytes in: the 10-byte frame header plus the item header.
  return out + kRequestHeadSize;
}

// A received text field: up to its NUL, within its width and within the
// bytes that arrived.
std::string AnswerText(const char* payload, uint64_t length, size_t offset, size_t width) {
  // Gives an empty text when the answer ends before the field starts. Otherwise it reads at most
  // the smaller of the width and the bytes present, and stops at the first NUL. With length 20,
  // offset 12 and width 256, at most 8 bytes are examined.
  if (length <= offset) return std::string();
  const size_t present = static_cast<size_t>(std::min<uint64_t>(width, length - offset));
  return std::string(payload + offset, strnlen(payload + offset, present));
}

int32_t LoadLeInt32(const char* at) { return static_cast<int32_t>(LoadLe32(at)); }

}  // namespace

bool WriteLogonFrame(char* out, const LogonFields& fields, uint8_t compress) {
  // This is checked before anything is written, so a false return leaves `out` untouched. The
  // bound keeps the payload, 584 + L + 1 bytes, within the 16-bit msg_len.
  if (fields.authority.size() > kMaxLogonAuthority) return false;
  // An authority of 10 bytes gives a payload of 595 bytes and a frame of 16 + 595 = 611, which
  // equals LogonFrameSize(10).
  const size_t payload_size = kLogonAuthorityOffset + fields.authority.size() + 1;
  char* payload = WriteRequestHead(out, datatype::kPushLogonReq, payload_size, compress);
  StoreLe32(payload + kLogonHeartbeatOffset, fields.heartbeat_ms);
  StoreLe32(payload + kLogonCompressOffset, fields.compress);
  CopyTextField(payload + kLogonUsernameOffset, kLogonUsernameWidth, fields.username);
  CopyTextField(payload + kLogonPasswordOffset, kLogonPasswordWidth, fields.password);
  CopyTextField(payload + kLogonTokenOffset, kLogonTokenWidth, fields.token);
  // Nothing is copied for an empty authority, but its NUL is still written below. The unused bytes
  // 200 to 455 are not written here, so they stay zero only because `out` must already be zero.
  if (!fields.authority.empty()) {
    std::memcpy(payload + kLogonAuthorityOffset, fields.authority.data(), fields.authority.size());
  }
  payload[kLogonAuthorityOffset + fields.authority.size()] = '\0';
  return true;
}

void WriteSubscriptionFrame(char* out, uint16_t msg_type, const WJPSubscriptionReq& req,
                            uint8_t compress) {
  char* payload = WriteRequestHead(out, msg_type, sizeof(WJPSubscriptionReq), compress);
  // Each field goes out with its own store at offsetof its member, rather than as a memcpy of
  // `req`, so the wire bytes do not depend on host byte order.
  StoreLe64(payload + offsetof(WJPSubscriptionReq, flag), req.flag);
  payload[offsetof(WJPSubscriptionReq, market)] = static_cast<char>(req.market);
  CopyTextField(payload + offsetof(WJPSubscriptionReq, security_code), sizeof(req.security_code),
                FieldText(req.security_code, sizeof(req.security_code)));
}

void WriteFactorFrame(char* out, uint16_t msg_type, const WJPFactorSubscriptionReq& req,
                      uint8_t compress) {
  char* payload = WriteRequestHead(out, msg_type, sizeof(WJPFactorSubscriptionReq), compress);
  CopyTextField(payload + offsetof(WJPFactorSubscriptionReq, factor_type), sizeof(req.factor_type),
                FieldText(req.factor_type, sizeof(req.factor_type)));
  CopyTextField(payload + offsetof(WJPFactorSubscriptionReq, factor_sub_type),
                sizeof(req.factor_sub_type),
                FieldText(req.factor_sub_type, sizeof(req.factor_sub_type)));
  CopyTextField(payload + offsetof(WJPFactorSubscriptionReq, factor_name), sizeof(req.factor_name),
                FieldText(req.factor_name, sizeof(req.factor_name)));
}

void WritePasswordFrame(char* out, const WJPUpdatePassWordReq& req, uint8_t compress) {
  char* payload =
      WriteRequestHead(out, datatype::kUpdatePassWord, sizeof(WJPUpdatePassWordReq), compress);
  CopyTextField(payload + offsetof(WJPUpdatePassWordReq, username), sizeof(req.username),
                FieldText(req.username, sizeof(req.username)));
  CopyTextField(payload + offsetof(WJPUpdatePassWordReq, old_password), sizeof(req.old_password),
                FieldText(req.old_password, sizeof(req.old_password)));
  CopyTextField(payload + offsetof(WJPUpdatePassWordReq, new_password), sizeof(req.new_password),
                FieldText(req.new_password, sizeof(req.new_password)));
}

void WriteHeartbeatFrame(char* out, uint8_t compress) {
  // An empty payload: the frame is just the 16-byte head, with body_length 6 and msg_len 0.
  WriteRequestHead(out, datatype::kHeartbeat, 0, compress);
}

bool ReadLogonAnswer(const char* payload, uint64_t length, ReceivedAnswer* out) {
  // The code occupies bytes 8 to 11, so 12 bytes are needed. The text may be missing or cut short;
  // with length exactly 12 the code is read and the text is empty.
  if (length < kLogonAnswerTextOffset) return false;
  out->code = LoadLeInt32(payload + kLogonAnswerCodeOffset);
  out->text = AnswerText(payload, length, kLogonAnswerTextOffset, kLogonAnswerTextWidth);
  return true;
}

bool ReadPasswordAnswer(const char* payload, uint64_t length, ReceivedAnswer* out) {
  // Only the 4 code bytes are required; the text that follows may be short or absent.
  if (length < kPasswordAnswerTextOffset) return false;
  out->code = LoadLeInt32(payload + kPasswordAnswerCodeOffset);
  out->text = AnswerText(payload, length, kPasswordAnswerTextOffset, kPasswordAnswerTextWidth);
  return true;
}

}  // namespace ozm::protocol::wjp
