// Item header and message numbering shared by the UMS and push protocols (the
// securities-information protocol uses the same numbers with a header of its
// own).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ozm::protocol {

#pragma pack(push, 1)

// Header of one item: msg_cnt records of msg_len bytes each follow it directly.
// A UMS frame carries exactly one item with msg_cnt 1 and msg_len equal to the
// whole payload; a push frame carries one or more items behind its frame header.
// Little-endian on the wire; read it by copying out of the receive buffer after
// checking that kItemHeaderSize bytes are there.
struct ItemHeader {
  uint16_t msg_type;  // datatype::GeneralMsgType
  uint16_t msg_cnt;
  uint16_t msg_len;
};
static_assert(sizeof(ItemHeader) == 6, "ItemHeader is 6 bytes on the wire");

#pragma pack(pop)

inline constexpr size_t kItemHeaderSize = sizeof(ItemHeader);
inline constexpr size_t kItemMsgTypeOffset = 0;
inline constexpr size_t kItemMsgCntOffset = 2;
inline constexpr size_t kItemMsgLenOffset = 4;

}  // namespace ozm::protocol

namespace datatype {

// Message numbers (ItemHeader::msg_type). Unscoped so that a received uint16
// compares with them directly.
enum GeneralMsgType : uint16_t {
  kPushLogonReq = 1,  // push, client to server
  kPushLogonRsp = 2,  // push, server to client
  // Push logout: the server's notice; the client never sends its request.
  kPushLogout = 3,
  kHeartbeat = 4,           // UMS, push and securities information; no payload
  kSubscribeReq = 5,        // push, client to server
  kUnSubscribeReq = 6,      // push, client to server
  kFactorSubscribeReq = 7,  // push, client to server
  kFactorUnSubscribeReq = 8,
  kUpdatePassWord = 9,  // push: password change request and its answer
  kCodeTable = 10,      // securities-information request and answer
  kOBXAuthReq = 11,     // UMS authentication request
  kOBXAuthRsp = 12,     // UMS authentication answer with the service information
  // Reserved UMS reports; this system sends neither.
  kUmsSubscribeReport = 28,
  kUmsTimeDelayReport = 38,
  kFactorData = 9999,  // push: factor data as JSON text
  // Pushed minute K-lines; the number is also the K-line type handed to the
  // application. 10005 is not a K-line message.
  k1MinKline = 10000,
  k5MinKline = 10001,
  k30MinKline = 10002,
  k60MinKline = 10003,
  k120MinKline = 10004,
  k15MinKline = 10006,
  k3MinKline = 10007,
  k10MinKline = 10008,
  kSnapshotDerive = 10100,  // pushed derived snapshots
};

}  // namespace datatype
