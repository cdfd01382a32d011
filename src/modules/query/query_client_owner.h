// What the session client reports to, and takes from, the engine that owns
// it (QueryImpl): connection statuses, the logon flag, the two events that
// wake the request worker and the intake, and the module's status interface.
#pragma once

#include <cstdint>
#include <memory>

#include "common/auto_reset_event.h"
#include "common/sync_event.h"
#include "ozm/modules/query/query_records.h"

namespace ozm::modules::query {

// Called on the session client's threads (engine, control, timer); an
// implementation guards itself.
class QueryClientOwner {
 public:
  virtual ~QueryClientOwner() = default;

  virtual void OnSocketStatus(SocketStatus status) = 0;
  virtual void SetLogonStatus(bool logged_on) = 0;
  // The query with this task id has ended.
  virtual void OnResponseStatus(int64_t task_id) = 0;
  // Signalled when an in-flight slot is given back.
  virtual std::shared_ptr<AutoResetEvent> GetLimitEvent() = 0;
  // Signalled when the logon is answered with success.
  virtual std::shared_ptr<SyncEvent> GetLogonEvent() = 0;
  virtual QuerySpi* GetStatusSpi() = 0;
};

}  // namespace ozm::modules::query
