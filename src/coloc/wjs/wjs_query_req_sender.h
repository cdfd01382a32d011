// Builds and sends the two frames the securities-information client writes:
// the heartbeat and the securities-information request.
#pragma once

#include <cstdint>
#include <string>

#include "coloc/channels/session.h"
#include "ozm/wjp/ozm_records.h"

namespace ozm::wjp {

// Holds only the version byte, set at construction; the client calls it from
// the querying thread (requests) and the engine's heartbeat thread at once.
// Session::Send serialises the frames on the wire.
class WjsQueryReqSender {
 public:
  static const std::string _module_name;

  explicit WjsQueryReqSender(uint8_t version) : version_(version) {}

  // Sends the 23-byte heartbeat frame; false when it could not be sent.
  bool SendHBMsg(Session& session);

  // Sends the request for `count` entries (`items` may be null only when
  // `count` is 0) under `task_id`. 0 sent; -95 not sent (no connection,
  // refused by the engine, no pool block, or more entries than one frame
  // carries).
  int SendSecurInfoReq(const SubCodeTableItem* items, uint32_t count, Session& session,
                       uint64_t task_id);

  // The request frame for `count` entries, written at `out`, which has room
  // for RequestFrameSize(count) bytes; count at most kMaxRequestEntries.
  static uint64_t RequestFrameSize(uint32_t count);
  void WriteRequestFrame(char* out, const SubCodeTableItem* items, uint32_t count,
                         uint64_t task_id) const;

 private:
  const uint8_t version_;
};

}  // namespace ozm::wjp
