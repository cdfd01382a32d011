// Writes the replay client's request frames: the 15-byte request header with
// the client's version byte, one compact JSON text and a NUL.
#pragma once

#include <cstdint>
#include <string>

#include "modules/common/session.h"
#include "ozm/modules/replay/replay_service.h"
#include "ozm/modules/replay/replay_types.h"

namespace ozm::modules::replay {

// The replay module's connection record: the query module's, shared.
using Session = ::ozm::modules::Session;

// Writes one frame into a replay-pool block and hands it to `session`; false
// when there is no block or the session refuses. The block is wiped before it
// goes back to the pool when `wipe` is set (a frame holding a password).
bool SendJsonFrame(Session& session, uint8_t version, uint16_t msg_type, uint64_t request_id,
                   const std::string& json, bool wipe);

// No state but the version byte, set once before any sending thread exists;
// any number of threads send at once (the session serialises the frames).
class ReplayReqSender {
 public:
  static const std::string _module_name;

  void SetVersion(const uint8_t& version) { version_ = version; }
  uint8_t version() const { return version_; }

  // 0 when the frame was handed to the connection, -96 otherwise.
  int SendReplayReq(const ReqReplayFields& req, Session& session, uint16_t sub_num) const;
  int SendReplayKlineReq(const ReqReplayKlineFields& req, Session& session, uint16_t sub_num) const;
  // Frame type 700 under the task's id; true when handed to the connection.
  bool SendCancelReplayTask(uint64_t task_id, const ReplayService& service, Session& session) const;

 private:
  uint8_t version_ = 0;
};

}  // namespace ozm::modules::replay
