// The push link driver: keeps the push session connected and logged on,
// re-sends unanswered requests, keeps the heartbeat, unpacks every received
// frame into documents for the router, and carries the user's subscription
// and password requests.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/auto_reset_event.h"
#include "common/millisecond_timer.h"
#include "common/thread_group.h"
#include "internet/core/hide_cfg.h"
#include "internet/core/wire_conventions.h"
#include "internet/core/wss_client.h"
#include "ozm/tevn/tevn_records.h"

namespace ozm {
namespace tevn {

class CheckPermission;
class CodeTablelistHandle;
class ICodeTableSpi;
class IndicatorCollect;
class ITEVNspi;
class OtherRequestCache;
class PushDecoder;
class PushRequestCache;
class PushSendRequest;
class Session;

// Always owned by a shared pointer (the session holds a weak one as the
// link's handler).
//
// Threads: the reconnect-and-logon thread (ReConnected); the 100 ms time-out
// timer (CheckTimeout, armed only while a request is pending) and the 10 s heartbeat timer
// (SendHeartbeat), each on a thread group of its own; the push link's I/O thread (OnMessage,
// OnClose, HandleHeartbeat); the user's threads (the request operations, Init, Release). The
// scalars are atomic; disconnect_mutex_ guards disconnect_time_; everything else guards itself.
class PushImpl : public WssConnectConnHandler, public std::enable_shared_from_this<PushImpl> {
 public:
  static const std::string _module_name;

  PushImpl(std::shared_ptr<Session> session, std::shared_ptr<CheckPermission> permission,
           std::shared_ptr<IndicatorCollect> indicator);
  ~PushImpl() override;
  PushImpl(const PushImpl&) = delete;
  PushImpl& operator=(const PushImpl&) = delete;

  // Connects, logs on (waiting up to 32 s) and starts the channel: 0, -100,
  // or the router's code.
  int Init(const ITEVNspi* spi, const Cfg& cfg, const HideCfg& hide);
  // Stops everything Init started; a password waiter leaves with -100.
  // Always 0.
  int Release();

  // `item.flag` already holds the wire data type. 0, -91, -96 or -87.
  int Subscribe(const SubscribeItem& item);
  int UnSubscribe(const SubscribeItem& item);
  int SubFactor(const SubFactorItem& item);
  int UnSubFactor(const SubFactorItem& item);
  // 0 or the answer's code, -91, -81, -87, -97 (no answer in 40 s).
  int UpdatePassWord(const UpdatePassWordReq& req);
  // -91 or the result of the code-table list exchange.
  int GetCodeTableList(CodeTableRecordList& list, const std::string& security);
  int GetCodeTableList(ICodeTableSpi* spi, const std::string& security);

  void ReConnected();
  void CheckTimeout();
  // A subscription, password change or code-table list waits for its answer.
  bool RequestsPending();
  void SendHeartbeat();

  void OnMessage(const std::string& payload) override;
  void OnClose() override;
  void HandleHeartbeat(const std::string& payload) override;
  // The decoder's room decides: at its bound the link's reader is held.
  bool KeepReading(const std::function<void()>& resume) override;

  uint64_t next_request_id() const { return request_id_.load(); }

  // For tests: Init treats the creation of its member number `index` (0 for
  // event_ ... 10 for timer_timeout_ptr_, in creation order) as failed; -1
  // ends that.
  static void FailMemberCreationForTesting(int index);

 private:
  int SubscribeRequest(const SubscribeItem& item, bool subscribe);
  int FactorRequest(const SubFactorItem& item, bool subscribe);
  void StopTimers();

  std::atomic<bool> inited_{false};
  const uint32_t logon_interval_ms_ = 42000;
  const uint32_t subscribe_timeout_ms_ = 10000;
  const uint32_t other_timeout_ms_ = 40000;
  const uint32_t codelist_timeout_ms_ = 120000;
  std::atomic<uint64_t> request_id_{0};
  std::atomic<int64_t> last_logon_time_{0};
  HeartbeatWatch heartbeat_;
  UnpackBuffer unpack_buffer_;  // the I/O thread's
  std::mutex disconnect_mutex_;
  std::string disconnect_time_;

  std::unique_ptr<common::ThreadGroup> thread_group_ptr_;
  std::shared_ptr<common::MilliSecondTimer> timer_ptr_;
  std::unique_ptr<common::ThreadGroup> thread_group_timeout_ptr_;
  std::shared_ptr<common::MilliSecondTimer> timer_timeout_ptr_;
  std::shared_ptr<AutoResetEvent> event_;

  std::shared_ptr<Session> push_session_;
  std::shared_ptr<CheckPermission> check_permission_;
  std::shared_ptr<IndicatorCollect> indicator_collect_;
  std::shared_ptr<PushDecoder> push_decoder_;
  std::shared_ptr<PushRequestCache> push_request_cache_;
  std::shared_ptr<PushSendRequest> push_send_request_;
  std::shared_ptr<OtherRequestCache> other_request_cache_;
  std::shared_ptr<CodeTablelistHandle> codelist_handle_;
  std::thread reconnect_thread_;
};

}  // namespace tevn
}  // namespace ozm
