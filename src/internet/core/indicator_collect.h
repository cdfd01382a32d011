// Usage statistics of the internet client, reported to the gateway as
// "ReqIndicator" requests on the push link: counters of code-table requests,
// subscriptions and queries with their summaries, and event reports (a full
// queue, the idle release of the query link, a reconnection, the logon
// attempts behind a logon).
//
// Threads: the Add and Send operations come from the push and query
// channels' threads and the application's; HandleTask runs on the object's
// own timer thread every 60000 ms; Init and Release from the client's start
// and stop.
//
// Locks: count_mutex_ guards the counters, push_lost_ and the building and
// sending of summaries; pending_mutex_ guards pending_messages_. Order:
// count_mutex_, then pending_mutex_, then the session's own (inside
// Session::SendMsg). HandleTask releases pending_mutex_ before it takes
// count_mutex_. The report flags and times are atomics, read by HandleTask
// without count_mutex_.
//
// Every rate rule runs on the steady clock through the time-scale seam:
// 3000 ms between immediate reports of one kind (strictly more), 9000 ms
// before a closing summary.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "internet/core/hide_cfg.h"
#include "internet/core/session.h"

namespace ozm {
namespace common {
class ThreadGroup;
class MilliSecondTimer;
}  // namespace common

namespace tevn {

class IndicatorCollect {
 public:
  static const std::string _module_name;

  // Reports kept for a later attempt while the push link is down; beyond
  // this the oldest go (wiped: they hold the token).
  static constexpr size_t kMaxPendingMessages = 1000;

  explicit IndicatorCollect(std::shared_ptr<Session> session);
  ~IndicatorCollect();
  IndicatorCollect(const IndicatorCollect&) = delete;
  IndicatorCollect& operator=(const IndicatorCollect&) = delete;

  // Builds the base texts and starts the 60000 ms task (which runs once at
  // once). True, also when already initialised; false when the thread or the
  // timer cannot be made.
  bool Init(const HideCfg& cfg);
  // Stops the task; always true.
  bool Release();

  void AddCodelistTotal();
  void AddCodelistSuccess();
  void AddCodelistEmpty();
  void AddCodelistTimeout();
  void AddSubscribeTotal();
  void AddUnSubscribeTotal();
  void AddSubscribeSuccess();
  void AddUnSubscribeSuccess();
  void AddQueryTotal();
  void AddQuerySuccess();
  void AddQueryEmpty();
  void AddQueryTimeout();
  void AddQueryOverlimit();
  void AddQueryRecoveryBigpack();
  void AddQueryRecoverySmallpack();
  void AddQueryRecoverySmallpackNumber(uint32_t n);
  void AddQueryLostpackNumber();
  void AddQuerySuccesspackNumber();

  // Count one failure and report the kind's summary (rate-limited).
  void AddCodelistFailed();
  void AddQueryFailed();
  // `key` names the data type, e.g. "MDSnapshot_lost".
  void AddPushLostNumber(const std::string& key);

  // Event reports; all but SendQueryReleaseInfo rate-limited.
  void SendQueueInfo(uint32_t queue_size, uint32_t queue_id, const std::string& queue_name);
  void SendQueryReleaseInfo();
  // `disconnect_time`: local time text of the loss. One rate time for both
  // links.
  void SendConnectInfo(const std::string& disconnect_time, bool push);
  void SendLogonInfo();

  // Wraps `msg` in a "ReqIndicator" request and sends it on the push link;
  // keeps it for HandleTask when the send fails (not once the link exited).
  void SendIndicator(const std::string& msg, bool is_push);

  // The periodic task: re-sends kept reports in order, then the closing
  // summaries that are due. Drops (wiping) kept reports once the push
  // session has exited.
  void HandleTask();

  size_t PendingCount();

 private:
  // True (and the time updated) when more than the report interval passed
  // since `last`; the first call always passes.
  bool RatePasses(std::atomic<int64_t>& last);
  // Built under count_mutex_.
  std::string CodelistSummary() const;
  std::string SubscribeSummary() const;
  std::string QuerySummary() const;
  void Increment(uint32_t& counter, uint32_t n = 1);
  void ClearPending();
  void StopTimer();

  std::atomic<bool> inited_{false};
  const uint32_t report_interval_ms_ = 3000;
  const uint32_t task_interval_ms_ = 60000;
  std::mutex count_mutex_;
  std::mutex pending_mutex_;
  std::string push_base_info_;   // Set by Init before the task starts.
  std::string query_base_info_;  // Likewise.

  uint32_t codelist_total_ = 0;
  uint32_t codelist_success_ = 0;
  uint32_t codelist_failed_ = 0;
  uint32_t codelist_empty_ = 0;
  uint32_t codelist_timeout_ = 0;
  uint32_t subscribe_total_ = 0;
  uint32_t unsubscribe_total_ = 0;
  uint32_t subscribe_success_ = 0;
  uint32_t unsubscribe_success_ = 0;
  uint32_t query_total_ = 0;
  uint32_t query_success_ = 0;
  uint32_t query_failed_ = 0;
  uint32_t query_empty_ = 0;
  uint32_t query_timeout_ = 0;
  uint32_t query_overlimit_ = 0;
  uint32_t query_recovery_bigpack_ = 0;
  uint32_t query_recovery_smallpack_ = 0;
  uint32_t query_recovery_smallpack_number_ = 0;
  uint32_t query_lostpack_number_ = 0;
  uint32_t query_successpack_number_ = 0;
  std::unordered_map<std::string, uint32_t> push_lost_;

  std::deque<std::string> pending_messages_;

  std::atomic<bool> codelist_report_due_{false};
  std::atomic<bool> subscribe_report_due_{false};
  std::atomic<bool> query_report_due_{false};
  // Steady-clock milliseconds of the last immediate summary of each kind,
  // and of the last event report of each rate-limited kind; kNever at start.
  static constexpr int64_t kNever = INT64_MIN;
  std::atomic<int64_t> codelist_report_time_{kNever};
  std::atomic<int64_t> subscribe_report_time_{kNever};
  std::atomic<int64_t> query_report_time_{kNever};
  std::atomic<int64_t> queue_info_time_{kNever};
  std::atomic<int64_t> connect_info_time_{kNever};
  std::atomic<int64_t> logon_info_time_{kNever};

  const std::shared_ptr<Session> session_;
  std::mutex timer_mutex_;  // Guards the two members below (Init / Release).
  std::unique_ptr<common::ThreadGroup> thread_group_ptr_;
  std::shared_ptr<common::MilliSecondTimer> timer_ptr_;
};

}  // namespace tevn
}  // namespace ozm
