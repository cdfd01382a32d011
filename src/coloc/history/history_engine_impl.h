// The colocation history engine: the replay module behind IOZMApi's replay
// calls, with one HistorySpiWrapper per task and the module's statuses
// turned into RspTaskStatus records.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "coloc/history/history_engine.h"
#include "coloc/history/history_spi_wrapper.h"
#include "ozm/modules/replay/replay_api.h"

namespace ozm::wjp {

// Threads: Init and Release on the core's work thread or the releasing
// thread; the submit and cancel calls on application threads (the core no
// longer holds its replay mutex around them); OnResponseStatus on the
// module's threads; OnSocketStatus on its io-engine and reconnect threads.
// mutex_ guards tasks_ only and is never held while the application or the
// module runs: a final status erases its entry under the lock and is
// delivered after it. calls_ counts calls in progress; Release first stops
// admitting (releasing_) and then waits for them. A Release from inside one
// of the engine's calls, or on a thread of the replay client (which refuses
// to stop then), logs an error and returns false; in the second case the
// engine keeps itself alive, since the still running client calls it.
class HistoryEngineImpl : public HistoryEngine,
                          public ozm::modules::replay::ReplaySpi,
                          public std::enable_shared_from_this<HistoryEngineImpl> {
 public:
  static const std::string _module_name;

  // `on_logged_on` runs when the replay connection has logged on.
  explicit HistoryEngineImpl(std::function<void()> on_logged_on);
  ~HistoryEngineImpl() override;

  bool Init(const ozm::modules::replay::ReplayService& settings) override;
  bool Release() override;
  int ReqReplayTask(const IHistorySpi* spi, const ReqReplay& req) override;
  int ReqReplayKlineTask(const IHistorySpi* spi, const ReqReplayKline& req) override;
  int CancelTask(const uint64_t& task_id) override;

  void OnResponseStatus(ozm::modules::replay::TaskStatus const* status) override;
  void OnSocketStatus(ozm::modules::replay::SocketStatus const& status) override;

  // Conversions into the module's requests; `items` receives the converted
  // item bytes the request points at. False for an item of a market other
  // than 101, 102 and 2.
  static bool ConvertReplayParam(ozm::modules::replay::ReqReplay& out, const ReqReplay& in,
                                 std::string& items);
  static bool ConvertReplayKlineParam(ozm::modules::replay::ReqReplayKline& out,
                                      const ReqReplayKline& in, std::string& items);

  size_t TaskCount() const;

 private:
  template <typename Req>
  int Submit(const IHistorySpi* spi, const Req& req, bool kline);
  bool Enter();
  void Leave();
  // Keeps this engine until process exit: the replay client still runs and
  // calls it.
  void KeepAlive();

  std::atomic<bool> inited_{false};
  std::atomic<bool> releasing_{false};
  std::atomic<int> calls_{0};
  std::function<void()> on_logged_on_;
  mutable std::mutex mutex_;
  std::map<uint64_t, std::shared_ptr<HistorySpiWrapper>> tasks_;
};

// The factory the core's component table uses.
std::shared_ptr<HistoryEngine> NewHistoryEngineForCore();

}  // namespace ozm::wjp
