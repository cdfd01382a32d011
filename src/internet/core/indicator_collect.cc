/*
 * Counts the client's usage and reports it as "ReqIndicator" requests over the push session. The
 * Add methods bump counters under count_mutex_. A failure also sends an immediate summary when the
 * rate rule allows, and sets a due flag. The timer task started by Init re-sends reports kept
 * after a failed send, then sends a closing summary for each due kind once its quiet period has
 * passed. Every report text carries the session token, so each copy is wiped with OPENSSL_cleanse
 * once sent or dropped. Release and the destructor stop the timer thread before clearing the kept
 * reports.
 */
#include "internet/core/indicator_collect.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <chrono>

#include "common/log_call.h"
#include "common/millisecond_timer.h"
#include "common/thread_group.h"
#include "common/time_scale.h"
#include "internet/convert/utils.h"
#include "internet/core/interface_list.h"
#include "internet/core/wire_conventions.h"
#include "ozm/tevn/tevn_api.h"

namespace ozm {
namespace tevn {

namespace {

// Steady clock, so a change of the wall clock cannot open or close a rate window early.
int64_t SteadyMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Num(uint64_t value) { return std::to_string(value); }

void Wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
}

}  // namespace

const std::string IndicatorCollect::_module_name = "IndicatorCollect";

IndicatorCollect::IndicatorCollect(std::shared_ptr<Session> session)
    : session_(std::move(session)) {}

// The timer is joined first, so no HandleTask or SendIndicator can queue a report after
// ClearPending empties the queue.
IndicatorCollect::~IndicatorCollect() {
  StopTimer();
  ClearPending();
}

bool IndicatorCollect::Init(const HideCfg& cfg) {
  // The exchange makes a second Init a no-op that returns true without rebuilding the base texts
  // or starting a second timer.
  if (inited_.exchange(true)) return true;
  const std::string user = session_ ? session_->GetCfg().username : std::string();
  const std::string mac_list = JoinHardwareAddresses(ListInterfaces(), true);
  // Fields are written as name:<value>, each ending in a comma. The query base is the push base
  // plus the two limits from cfg, so both kinds of report share the user, version, process and MAC
  // fields.
  push_base_info_ = "user:<" + user + ">," + "version:<" + ITEVNapi::GetVersion() + ">," +
                    "process_id:<" + Num(static_cast<uint32_t>(getpid())) + ">," + "mac_address:<" +
                    mac_list + ">,";
  query_base_info_ = push_base_info_ + "max_query_number:<" + Num(cfg.max_query_number) + ">," +
                     "query_parse_number:<" + Num(cfg.query_parse_number) + ">,";

  std::lock_guard<std::mutex> lock(timer_mutex_);
  // Construction failure, by exception or otherwise, leads to one null check and one logged
  // failure path.
  try {
    thread_group_ptr_ = std::make_unique<common::ThreadGroup>(1);
  } catch (const std::exception&) {
    thread_group_ptr_.reset();
  }
  if (thread_group_ptr_ == nullptr) {
    OZM_LOG(wug::log::kError, 21201, "Init check", "{1} create failed, Init failed",
            "thread_group_ptr_");
    return false;
  }
  try {
    timer_ptr_ = std::make_shared<common::MilliSecondTimer>(thread_group_ptr_->GetIOService());
  } catch (const std::exception&) {
    timer_ptr_.reset();
  }
  if (timer_ptr_ == nullptr || !thread_group_ptr_->Start()) {
    OZM_LOG(wug::log::kError, 21202, "Init check", "{1} create failed, Init failed", "timer_ptr_");
    timer_ptr_.reset();
    thread_group_ptr_.reset();
    return false;
  }
  timer_ptr_->set_interval(task_interval_ms_);
  // The callback captures this. StopTimer joins the thread before the object can go, so the
  // pointer is never used after destruction.
  timer_ptr_->set_tick_callback([this](const boost::posix_time::ptime&) { HandleTask(); });
  timer_ptr_->Start();
  OZM_LOG(wug::log::kInfo, 21203, "Indicator check", "IndicatorCollect inited success");
  return true;
}

void IndicatorCollect::StopTimer() {
  std::shared_ptr<common::MilliSecondTimer> timer;
  std::unique_ptr<common::ThreadGroup> group;
  {
    std::lock_guard<std::mutex> lock(timer_mutex_);
    timer = std::move(timer_ptr_);
    group = std::move(thread_group_ptr_);
  }
  if (timer) timer->Stop();
  // Joins the timer thread: no HandleTask runs afterwards. The timer goes
  // before the group whose io context it uses.
  if (group) group->Stop();
  // Resetting explicitly destroys the timer before the group. Locals are destroyed in reverse
  // order, so otherwise the group would go first.
  timer.reset();
}

bool IndicatorCollect::Release() {
  if (inited_.exchange(false)) {
    StopTimer();
    ClearPending();
    OZM_LOG(wug::log::kInfo, 21204, "Indicator check", "IndicatorCollect release success");
  }
  return true;
}

// Every counter shares count_mutex_, so a summary built under that lock sees one consistent set of
// counts. The uint32_t counters wrap to 0 after 4294967295.
void IndicatorCollect::Increment(uint32_t& counter, uint32_t n) {
  std::lock_guard<std::mutex> lock(count_mutex_);
  counter += n;
}

void IndicatorCollect::AddCodelistTotal() { Increment(codelist_total_); }
void IndicatorCollect::AddCodelistSuccess() { Increment(codelist_success_); }
void IndicatorCollect::AddCodelistEmpty() { Increment(codelist_empty_); }
void IndicatorCollect::AddCodelistTimeout() { Increment(codelist_timeout_); }
void IndicatorCollect::AddSubscribeTotal() { Increment(subscribe_total_); }
void IndicatorCollect::AddUnSubscribeTotal() { Increment(unsubscribe_total_); }
void IndicatorCollect::AddSubscribeSuccess() { Increment(subscribe_success_); }
void IndicatorCollect::AddUnSubscribeSuccess() { Increment(unsubscribe_success_); }
void IndicatorCollect::AddQueryTotal() { Increment(query_total_); }
void IndicatorCollect::AddQuerySuccess() { Increment(query_success_); }
void IndicatorCollect::AddQueryEmpty() { Increment(query_empty_); }
void IndicatorCollect::AddQueryTimeout() { Increment(query_timeout_); }
void IndicatorCollect::AddQueryOverlimit() { Increment(query_overlimit_); }
void IndicatorCollect::AddQueryRecoveryBigpack() { Increment(query_recovery_bigpack_); }
void IndicatorCollect::AddQueryRecoverySmallpack() { Increment(query_recovery_smallpack_); }
void IndicatorCollect::AddQueryRecoverySmallpackNumber(uint32_t n) {
  Increment(query_recovery_smallpack_number_, n);
}
void IndicatorCollect::AddQueryLostpackNumber() { Increment(query_lostpack_number_); }
void IndicatorCollect::AddQuerySuccesspackNumber() { Increment(query_successpack_number_); }

// Worked numbers, with the scale leaving 3000 ms as is: last = 1000 and now = 4000 gives a
// difference of 3000, which is not more than 3000, so the call fails. At now = 4001 it passes and
// last becomes 4001. kNever makes the very first call pass.
bool IndicatorCollect::RatePasses(std::atomic<int64_t>& last) {
  const int64_t now = SteadyMillis();
  const int64_t before = last.load();
  if (before != kNever && now - before <= common::ScaledMillis(report_interval_ms_)) return false;
  last.store(now);
  return true;
}

std::string IndicatorCollect::CodelistSummary() const {
  return "CodelistIndicator: total_request:<" + Num(codelist_total_) + ">," + "success_request:<" +
         Num(codelist_success_) + ">," + "failed_request:<" + Num(codelist_failed_) + ">," +
         "empty_request:<" + Num(codelist_empty_) + ">," + "timeout_request:<" +
         Num(codelist_timeout_) + ">";
}

std::string IndicatorCollect::SubscribeSummary() const {
  std::string text = "SubscribeIndicator: subscribe_total_request:<" + Num(subscribe_total_) +
                     ">," + "unsubscribe_total_request:<" + Num(unsubscribe_total_) + ">," +
                     "subscribe_success_request:<" + Num(subscribe_success_) + ">," +
                     "unsubscribe_success_request:<" + Num(unsubscribe_success_) + ">,";
  for (const auto& entry : push_lost_) text += entry.first + ":<" + Num(entry.second) + ">,";
  // Drops the trailing comma. The fixed part always ends in ",", so the text is never empty here.
  text.pop_back();
  return text;
}

std::string IndicatorCollect::QuerySummary() const {
  return "QueryIndicator: total_request:<" + Num(query_total_) + ">," + "success_request:<" +
         Num(query_success_) + ">," + "failed_request:<" + Num(query_failed_) + ">," +
         "empty_request:<" + Num(query_empty_) + ">," + "timeout_request:<" + Num(query_timeout_) +
         ">," + "overlimit_request:<" + Num(query_overlimit_) + ">," +
         "recovery_bigpack_request:<" + Num(query_recovery_bigpack_) + ">," +
         "recovery_smallpack_request:<" + Num(query_recovery_smallpack_) + ">," +
         "recovery_smallpack_request:<" + Num(query_recovery_smallpack_number_) + ">," +
         "lost_pack_num:<" + Num(query_lostpack_number_) + ">," + "receive_successpack_num:<" +
         Num(query_successpack_number_) + ">";
}

void IndicatorCollect::AddCodelistFailed() {
  std::lock_guard<std::mutex> lock(count_mutex_);
  ++codelist_failed_;
  // The summary is built and sent while count_mutex_ is still held, so the counts cannot change
  // between building and sending.
  if (!RatePasses(codelist_report_time_)) return;
  SendIndicator(CodelistSummary(), true);
  // Failures counted later, inside the quiet window, would go unreported. The due flag lets
  // HandleTask send one closing summary that includes them.
  codelist_report_due_.store(true);
}

void IndicatorCollect::AddQueryFailed() {
  std::lock_guard<std::mutex> lock(count_mutex_);
  ++query_failed_;
  if (!RatePasses(query_report_time_)) return;
  SendIndicator(QuerySummary(), false);
  query_report_due_.store(true);
}

void IndicatorCollect::AddPushLostNumber(const std::string& key) {
  std::lock_guard<std::mutex> lock(count_mutex_);
  ++push_lost_[key];
  if (!RatePasses(subscribe_report_time_)) return;
  SendIndicator(SubscribeSummary(), true);
  subscribe_report_due_.store(true);
}

void IndicatorCollect::SendQueueInfo(uint32_t queue_size, uint32_t queue_id,
                                     const std::string& queue_name) {
  // Unlike the summaries, this is not under count_mutex_; only the rate time guards it.
  if (!RatePasses(queue_info_time_)) return;
  SendIndicator(queue_name + " id:<" + Num(queue_id) + "> is full, queue_size:<" + Num(queue_size) +
                    ">," + "happen_time:<" + Utils::get_string_local_time() + ">",
                true);
}

void IndicatorCollect::SendQueryReleaseInfo() {
  SendIndicator(
      "Query connect is free, <" + Utils::get_string_local_time() + "> start initiative exit",
      false);
}

void IndicatorCollect::SendConnectInfo(const std::string& disconnect_time, bool push) {
  if (!RatePasses(connect_info_time_)) return;
  SendIndicator(std::string(push ? "Push connect" : "Query connect") + "through time:[" +
                    disconnect_time + "," + Utils::get_string_local_time() + "]",
                push);
}

void IndicatorCollect::SendLogonInfo() {
  if (!session_) return;
  SessionCfg cfg = session_->GetCfg();
  const uint32_t count = static_cast<uint32_t>(cfg.logon_count);
  // With no recorded logon attempts or no logon time, there is no logon interval to report.
  if (count == 0 || cfg.logon_time.empty()) return;
  if (!RatePasses(logon_info_time_)) return;
  SendIndicator("Push logon through time:[" + cfg.logon_time + "," +
                    Utils::get_string_local_time() + "]," + "accumulate logon <" + Num(count) +
                    "> times",
                true);
}

void IndicatorCollect::SendIndicator(const std::string& msg, bool is_push) {
  if (!session_) return;
  SessionCfg cfg = session_->GetCfg();
  // base carries the token, so it is wiped right after being handed to the writer.
  std::string base = (is_push ? push_base_info_ : query_base_info_) + "token:<" + cfg.token + ">," +
                     "send_time:<" + Utils::get_string_local_time() + ">";
  RequestWriter writer;
  writer.BeginHeaders().Uint("id", 0).Text("token", cfg.token).Text("userName", cfg.username).End();
  writer.Method("ReqIndicator");
  writer.BeginParams()
      .Text("type", is_push ? "push" : "query")
      .Text("base_info", base)
      .Text("msg", msg)
      .End();
  Wipe(base);
  std::string text = writer.Finish();
  // A sent request is wiped at once, because the request text also holds the token.
  if (session_->SendMsg(text)) {
    Wipe(text);
    return;
  }
  // Once the session has exited, a retry could never succeed, so the report is wiped and dropped
  // rather than kept.
  if (session_->EqualStatus(kSessionExit)) {
    Wipe(text);
    return;
  }
  std::lock_guard<std::mutex> lock(pending_mutex_);
  pending_messages_.push_back(std::move(text));
  // Keeps at most kMaxPendingMessages. For example, with 1000 kept reports, a 1001st wipes and
  // drops the oldest.
  while (pending_messages_.size() > kMaxPendingMessages) {
    Wipe(pending_messages_.front());
    pending_messages_.pop_front();
  }
}

void IndicatorCollect::ClearPending() {
  std::lock_guard<std::mutex> lock(pending_mutex_);
  for (std::string& text : pending_messages_) Wipe(text);
  pending_messages_.clear();
}

size_t IndicatorCollect::PendingCount() {
  std::lock_guard<std::mutex> lock(pending_mutex_);
  return pending_messages_.size();
}

void IndicatorCollect::HandleTask() {
  // An exited session empties the queue instead of retrying. The summary pass below still runs,
  // and its sends are dropped by SendIndicator for the same reason.
  if (session_ && session_->EqualStatus(kSessionExit)) {
    ClearPending();
  } else if (session_) {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    // A report whose send fails stays in place and the loop moves on. Only the reports that were
    // sent are erased and wiped.
    for (auto it = pending_messages_.begin(); it != pending_messages_.end();) {
      if (session_->SendMsg(*it)) {
        Wipe(*it);
        it = pending_messages_.erase(it);
      } else {
        ++it;
      }
    }
  }
  const int64_t now = SteadyMillis();
  // The closing window is three report intervals, 9000 ms with an unscaled time. A summary goes
  // only when more than that has passed since the last immediate summary of the same kind.
  const int64_t closing = common::ScaledMillis(3 * static_cast<int64_t>(report_interval_ms_));
  // References bind each kind's own flag and time. The member pointer selects the summary builder,
  // so one loop serves all three kinds.
  struct Kind {
    std::atomic<bool>& due;
    std::atomic<int64_t>& time;
    std::string (IndicatorCollect::*summary)() const;
    bool is_push;
  } const kinds[] = {
      {codelist_report_due_, codelist_report_time_, &IndicatorCollect::CodelistSummary, true},
      {subscribe_report_due_, subscribe_report_time_, &IndicatorCollect::SubscribeSummary, true},
      {query_report_due_, query_report_time_, &IndicatorCollect::QuerySummary, false},
  };
  for (const Kind& kind : kinds) {
    // The flag and time are read without count_mutex_. The lock is taken only for the kinds that
    // are due, after pending_mutex_ has been released above, which keeps the lock order.
    if (!kind.due.load() || now - kind.time.load() <= closing) continue;
    std::lock_guard<std::mutex> lock(count_mutex_);
    SendIndicator((this->*kind.summary)(), kind.is_push);
    // The flag is cleared but the time is not updated, so a later failure can still send an
    // immediate summary under the 3000 ms rule.
    kind.due.store(false);
  }
}

}  // namespace tevn
}  // namespace ozm
