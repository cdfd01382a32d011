// The colocation history engine: what the colocation core asks of the adapter
// between itself and the TCP replay client.
#pragma once

#include <cstdint>

#include "ozm/modules/replay/replay_service.h"
#include "ozm/wjp/ozm_records.h"
#include "ozm/wjp/ozm_spi.h"

namespace ozm {
namespace wjp {

// The core creates one engine at each start of the replay service, calls
// Init once, forwards replay requests and cancellations through a shared
// reference taken under its replay mutex (the call itself runs without it),
// and calls Release when it stops or restarts the services; Release waits for
// calls in progress and later calls are refused with -100.
//
// The concrete engine (coloc/history/history_engine_impl.h) derives from this
// class and from the replay client's status interface; on its client's
// logged-on status it signals the core's channel event
// (Impl::SignalChannelEvent), which Init waits for when the configuration
// asks for the replay channel.
class HistoryEngine {
 public:
  virtual ~HistoryEngine() = default;

  // The first call starts the replay client with `settings` and returns
  // whether it started; a later call logs an error and returns false.
  virtual bool Init(const ozm::modules::replay::ReplayService& settings) = 0;
  // Stops the replay client; false when the engine was not started.
  virtual bool Release() = 0;
  // -94 for a null callback object, -100 for a task id already in use,
  // otherwise the replay client's result.
  virtual int ReqReplayTask(const IHistorySpi* spi, const ReqReplay& req) = 0;
  virtual int ReqReplayKlineTask(const IHistorySpi* spi, const ReqReplayKline& req) = 0;
  // -99 before Init, -100 for an unknown task id, otherwise 0.
  virtual int CancelTask(const uint64_t& task_id) = 0;
};

}  // namespace wjp
}  // namespace ozm
