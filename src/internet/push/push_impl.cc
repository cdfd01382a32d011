/*
 * Runs the push channel's session. Init creates its collaborators in a fixed order, prepares the
 * session and decoder, and starts a reconnect thread and a request-timeout timer; only once logon
 * is confirmed does it start the heartbeat timer. The reconnect thread sleeps on event_ and, each
 * time Init, OnClose or Release signals it, reconnects, reports the previous disconnect, and
 * resends logon requests while the session stays connected or refused. Incoming frames go through
 * OnMessage to the decoder in batches, and any received data feeds heartbeat_, which SendHeartbeat
 * uses to declare the link lost. Requests need the logon status and draw ids from the shared
 * request_id_ counter. Release halts the decoder, joins the thread, stops the timers and wakes any
 * waiter.
 */
#include "internet/push/push_impl.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include "common/log_call.h"
#include "common/time_scale.h"
#include "internet/convert/utils.h"
#include "internet/core/check_permission.h"
#include "internet/core/handle_file.h"
#include "internet/core/indicator_collect.h"
#include "internet/core/session.h"
#include "internet/push/codelist_handle.h"
#include "internet/push/push_decoder.h"
#include "internet/push/push_request_cache.h"
#include "internet/push/push_send_request.h"
#include "internet/push/push_thread.h"

namespace ozm {
namespace tevn {
namespace {

// Pause between failed reconnect attempts.
constexpr int64_t kConnectRetryMs = 100;
// Pause between passes of the logon loop in ReConnected, whether or not a request went out.
constexpr int64_t kLogonPollMs = 100;
// With kLogonCheckMs, Init waits at most 32 x 1000 ms, before scaling, for the logon answer.
constexpr int64_t kLogonChecks = 32;
constexpr int64_t kLogonCheckMs = 1000;
// Tick period of the timeout timer while its busy check reports pending requests.
constexpr int64_t kTimeoutCheckMs = 100;

// Index of the member whose creation Init treats as failed; -1: none.
std::atomic<int> g_fail_member_for_testing{-1};

// Scaled through common::ScaledMillis, like the other waits here.
void SleepMs(int64_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(common::ScaledMillis(ms)));
}

// The field may fill all N bytes with no NUL; strnlen stops at N, so a full 16-byte field gives 16
// characters and nothing beyond it.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

}  // namespace

const std::string PushImpl::_module_name = "PushImpl";

// Init then treats the member at this index as failed and logs 20500 plus the index; -1 turns this
// off.
void PushImpl::FailMemberCreationForTesting(int index) { g_fail_member_for_testing = index; }

PushImpl::PushImpl(std::shared_ptr<Session> session, std::shared_ptr<CheckPermission> permission,
                   std::shared_ptr<IndicatorCollect> indicator)
    : push_session_(std::move(session)),
      check_permission_(std::move(permission)),
      indicator_collect_(std::move(indicator)) {}

PushImpl::~PushImpl() { Release(); }

// A second call returns 0 at once. On the first member that fails, none after it are created and
// its code is 20500 plus its index, so timer_timeout_ptr_ at index 10 logs 20510, just before the
// reconnect thread's 20511.
int PushImpl::Init(const ITEVNspi* spi, const Cfg& cfg, const HideCfg& hide) {
  if (inited_.exchange(true)) return 0;
  std::unique_ptr<HandleFile> handle_file;
  // Each member in its order, checked at once, with its own code (20500 on).
  const std::pair<const char*, std::function<void()>> members[] = {
      {"event_", [&] { event_ = std::make_shared<AutoResetEvent>(); }},
      {"handle_file", [&] { handle_file = std::make_unique<HandleFile>(); }},
      {"push_request_cache_", [&] { push_request_cache_ = std::make_shared<PushRequestCache>(); }},
      {"push_send_request_", [&] { push_send_request_ = std::make_shared<PushSendRequest>(); }},
      {"codelist_handle_", [&] { codelist_handle_ = std::make_shared<CodeTablelistHandle>(); }},
      {"other_request_cache_",
       [&] { other_request_cache_ = std::make_shared<OtherRequestCache>(); }},
      {"push_decoder_",
       [&] {
         // Built after event_ and both caches, which it receives, so its place in the list
         // matters.
         push_decoder_ = std::make_shared<PushDecoder>(
             push_session_, push_request_cache_, check_permission_, codelist_handle_,
             indicator_collect_, event_, other_request_cache_);
       }},
      {"thread_group_ptr_", [&] { thread_group_ptr_ = std::make_unique<common::ThreadGroup>(1); }},
      {"timer_ptr_",
       [&] {
         // Needs the thread group's I/O service, so it must follow thread_group_ptr_; the timeout
         // timer likewise follows its group.
         timer_ptr_ = std::make_shared<common::MilliSecondTimer>(thread_group_ptr_->GetIOService());
       }},
      {"thread_group_timeout_ptr_",
       [&] { thread_group_timeout_ptr_ = std::make_unique<common::ThreadGroup>(1); }},
      {"timer_timeout_ptr_",
       [&] {
         timer_timeout_ptr_ =
             std::make_shared<common::MilliSecondTimer>(thread_group_timeout_ptr_->GetIOService());
       }},
  };
  const int fail_at = g_fail_member_for_testing.load();
  for (int i = 0; i < static_cast<int>(std::size(members)); ++i) {
    bool created = false;
    try {
      if (i != fail_at) {
        members[i].second();
        created = true;
      }
    } catch (const std::exception&) {
    }
    if (!created) {
      OZM_LOG(wug::log::kError, 20500 + i, "Init check", "{1} create failed, Init failed",
              members[i].first);
      return Failure;
    }
  }

  // The check runs only while a request waits for its answer; each new one
  // wakes it.
  timer_timeout_ptr_->set_busy_check([this] { return RequestsPending(); });
  // The wake callbacks hold only a weak reference, so caches that outlive the timer do not keep it
  // alive, and a wake after it is gone does nothing.
  const std::weak_ptr<common::MilliSecondTimer> timeout_timer = timer_timeout_ptr_;
  const auto wake = [timeout_timer] {
    if (const auto timer = timeout_timer.lock()) timer->Wake();
  };
  push_request_cache_->SetOnPending(wake);
  other_request_cache_->SetOnPending(wake);
  codelist_handle_->SetOnRequest(wake);

  const std::string dir = handle_file->GetFilePath("tevn_file\\", "tevn_file/");
  if (dir.empty()) return Failure;
  // The certificate path is the file directory plus ".ca.crt".
  if (!push_session_->Init(cfg, dir + ".ca.crt")) return Failure;
  // The decoder is given the configured VIP unless hide.use_vip overrides it, in which case the
  // session uses hide.vip too.
  std::string server = FieldText(cfg.server_vip);
  if (hide.use_vip) {
    push_session_->SetVip(hide.vip);
    server = hide.vip;
  }
  if (!indicator_collect_->Init(hide)) return Failure;
  const int decoder_result = push_decoder_->Init(spi, server, hide);
  // The decoder's own nonzero code is returned unchanged.
  if (decoder_result != 0) return decoder_result;

  try {
    reconnect_thread_ = std::thread([this] { ReConnected(); });
  } catch (const std::exception&) {
    OZM_LOG(wug::log::kError, 20511, "Init check", "reconnect_thread_ create failed, Init failed");
    return Failure;
  }
  thread_group_timeout_ptr_->Start();
  timer_timeout_ptr_->set_interval(kTimeoutCheckMs);
  timer_timeout_ptr_->set_tick_callback([this](const boost::posix_time::ptime&) {
    OnPushThread() = true;
    CheckTimeout();
  });
  timer_timeout_ptr_->Start();
  // Starts the reconnect thread's first connect; it has been waiting on event_ since it was
  // created above.
  event_->signal();

  // Up to kLogonChecks checks of kLogonCheckMs each; the logon answer or its
  // refusal ends a check as soon as it has set the status, so Init returns
  // with the answer instead of at the next check.
  const auto decided = [](SessionStatus now) {
    return now == kSessionLogon || now == kSessionLogonFailed || now == kSessionExit;
  };
  // Starts from a status that is not decided, so at least one check runs.
  SessionStatus status = kSessionConnected;
  for (int check = 0; check < kLogonChecks && !decided(status); ++check) {
    status =
        push_session_->WaitStatus(decided, std::chrono::steady_clock::now() +
                                               std::chrono::milliseconds(common::ScaledMillis(
                                                   kLogonCheckMs, common::DurationKind::kSetUp)));
  }
  // A refusal or an exit returns without the timeout log below.
  if (status == kSessionLogonFailed || status == kSessionExit) return Failure;
  if (status != kSessionLogon) {
    OZM_LOG(wug::log::kError, 20512, "Init check", "Logon Wait timeout, will exit");
    return Failure;
  }
  // The heartbeat starts only after logon, so pings never go out on a link that has not logged on.
  thread_group_ptr_->Start();
  timer_ptr_->set_interval(kHeartbeatPeriodMs);
  timer_ptr_->set_tick_callback([this](const boost::posix_time::ptime&) {
    OnPushThread() = true;
    SendHeartbeat();
  });
  timer_ptr_->Start();
  OZM_LOG(wug::log::kInfo, 20513, "Init check", "PushImpl Init success");
  return 0;
}

void PushImpl::ReConnected() {
  OnPushThread() = true;
  OZM_LOG(wug::log::kInfo, 20524, "PushImpl thread", "PushImpl reconnect thread start");
  const int64_t logon_interval = common::ScaledMillis(logon_interval_ms_);
  std::weak_ptr<WssConnectConnHandler> handler = weak_from_this();
  while (inited_.load()) {
    event_->wait();
    // Ends on Release or once the session status is exit.
    if (!inited_.load() || push_session_->EqualStatus(kSessionExit)) break;
    // Retries every kConnectRetryMs until ReConnect succeeds or Release clears inited_.
    while (inited_.load()) {
      if (push_session_->ReConnect(handler, true)) break;
      SleepMs(kConnectRetryMs);
    }
    std::string disconnected_at;
    {
      std::lock_guard<std::mutex> lock(disconnect_mutex_);
      // The swap takes the time and clears it under the lock, so each disconnect is reported once;
      // it is empty on the first connect.
      disconnected_at.swap(disconnect_time_);
    }
    if (!disconnected_at.empty()) {
      // Reported with no lock held: the report goes out on the link.
      indicator_collect_->SendConnectInfo(disconnected_at, true);
      push_session_->SetLogonTime(Utils::get_string_local_time());
      indicator_collect_->SendLogonInfo();
    }
    while (inited_.load() && (push_session_->EqualStatus(kSessionConnected) ||
                              push_session_->EqualStatus(kSessionLogonFailed))) {
      // Marks data as received on each pass, so time spent logging on does not count as the
      // silence SendHeartbeat measures.
      heartbeat_.OnReceived();
      const int64_t now = NowMillis();
      const int64_t last = last_logon_time_.load();
      // OnClose resets last to 0, so the first request after a reconnect goes out at once and is
      // not logged. With a scaled interval of 3000 ms and a send 7000 ms ago, a request goes out
      // and the log shows 7000 / 3000 = 2.
      if (now - last > logon_interval) {
        // An id is consumed even when the send fails; only a sent request moves last_logon_time_.
        const uint64_t id = request_id_.fetch_add(1);
        push_session_->SetLogonId(id);
        if (push_send_request_->SendLogonRequest(id, push_session_)) {
          if (last != 0) {
            OZM_LOG(wug::log::kError, 20525, "Logon",
                    "PushImpl logon timeout, try <{1}> times, user<{2}>, id<{3}>",
                    (now - last) / logon_interval, push_session_->GetCfg().username, id);
          }
          last_logon_time_.store(now);
        }
      }
      // Also after a request that could not be sent: no busy retry.
      SleepMs(kLogonPollMs);
    }
  }
  // The session is released here when the thread ends, whether by Release or by the exit status.
  push_session_->Release("Push connection will exit");
  OZM_LOG(wug::log::kInfo, 20526, "PushImpl thread", "PushImpl reconnect thread exit");
}

void PushImpl::CheckTimeout() {
  if (!inited_.load()) return;
  std::vector<uint64_t> ids;
  // A timed-out one-off request gets TimeoutExit and its waiter is signalled, which wakes
  // UpdatePassWord's Wait.
  other_request_cache_->IsTimeout(other_timeout_ms_, ids);
  for (uint64_t id : ids) {
    other_request_cache_->UpdateErrorCode(id, TimeoutExit);
    other_request_cache_->Signal(id);
  }
  ids.clear();
  // Timed-out subscriptions are sent again, not failed.
  push_request_cache_->GetTimeoutRequestId(subscribe_timeout_ms_, ids);
  for (uint64_t id : ids) {
    CacheSubscribe entry;
    if (push_request_cache_->GetSubscribeCfg(id, entry)) {
      push_send_request_->SendSubRequest(entry, push_session_);
    }
  }
  codelist_handle_->CheckTimeout(codelist_timeout_ms_);
}

// Serves as the timeout timer's busy check, so CheckTimeout ticks only while one of these holds.
bool PushImpl::RequestsPending() {
  return push_request_cache_->HasPending() || !other_request_cache_->IsEmpty() ||
         codelist_handle_->Busy();
}

void PushImpl::SendHeartbeat() {
  if (!inited_.load()) return;
  // A failed send returns before OnPingSent, so pings that could not go out never count toward the
  // loss.
  if (!push_session_->SendHeartbeat(kHeartbeatPayload)) {
    OZM_LOG(wug::log::kDebug, 20528, "Push Heartbeat Check", "Session isn't logon!");
    return;
  }
  // A reader held for room takes nothing in, pongs included: the link is
  // busy, not silent.
  std::shared_ptr<PushDecoder> decoder = push_decoder_;
  if (decoder != nullptr && decoder->reader_held()) heartbeat_.OnReceived();
  // Counts this ping. A true result declares the link lost, and the session is closed as lost.
  if (heartbeat_.OnPingSent()) {
    // Three periods with nothing received at all: the link is taken as lost
    // and logs on again.
    OZM_LOG(wug::log::kWarn, 20527, "Push Heartbeat Check", kHeartbeatTimeoutText);
    push_session_->CloseAsLost(kHeartbeatTimeoutText);
  }
}

void PushImpl::HandleHeartbeat(const std::string& payload) {
  // Any heartbeat answer counts as received data.
  heartbeat_.OnReceived();
  OZM_LOG(wug::log::kDebug, 20529, "Push Heartbeat Check", "Receive <{1}> from RAZ!", payload);
}

void PushImpl::OnClose() {
  OZM_LOG(wug::log::kError, 20521, "Onclose", "PushImpl OnClose");
  // Makes the next logon request go out immediately after the reconnect, without a timeout log.
  last_logon_time_.store(0);
  {
    std::lock_guard<std::mutex> lock(disconnect_mutex_);
    disconnect_time_ = Utils::get_string_local_time();
  }
  // A fatal refusal or a flow limit is final until Release.
  if (!push_session_->EqualStatus(kSessionExit)) push_session_->SetStatus(kSessionDisconnected);
  // event_ may be null when Init stopped before creating it.
  if (event_ != nullptr) event_->signal();
}

void PushImpl::OnMessage(const std::string& payload) {
  // Any frame, even one that fails to unpack, counts as received for the heartbeat.
  heartbeat_.OnReceived();
  std::shared_ptr<PushDecoder> decoder = push_decoder_;
  if (decoder == nullptr) return;
  try {
    // The frame's documents reach each worker together, with one wake-up;
    // a document that is not a JSON object with a "headers" object is
    // dropped.
    PushDecoder::FrameBatch batch(*decoder);
    UnpackFrame(payload.data(), payload.size(), true,
                [&](const char* data, size_t size) { batch.Add(data, size); }, &unpack_buffer_);
    decoder->PushBatch(&batch);
  } catch (const std::exception& e) {
    OZM_LOG(wug::log::kWarn, 20516, "compress", "decompress failed <{1}>", e.what());
  }
}

bool PushImpl::KeepReading(const std::function<void()>& resume) {
  std::shared_ptr<PushDecoder> decoder = push_decoder_;
  // With no decoder, reading always continues.
  return decoder == nullptr || decoder->KeepReading(resume);
}

// The counters grow before the permission check, so refused requests count too. The request is
// cached before it is sent so that its answer can find it, and a failed send leaves the cache
// entry in place.
int PushImpl::SubscribeRequest(const SubscribeItem& item, bool subscribe) {
  if (!push_session_->EqualStatus(kSessionLogon)) return NoLogon;
  if (subscribe) {
    indicator_collect_->AddSubscribeTotal();
  } else {
    indicator_collect_->AddUnSubscribeTotal();
  }
  if (!check_permission_->PushAllowedPermission(static_cast<uint32_t>(item.flag))) {
    return PermissionLost;
  }
  const uint64_t id = request_id_.fetch_add(1);
  push_request_cache_->RequestAdd(id, item, subscribe);
  if (push_send_request_->SendSubscribeRequest(id, item, push_session_,
                                               subscribe ? "ReqSubscribe" : "ReqUnSubscribe")) {
    return 0;
  }
  if (subscribe) {
    OZM_LOG(wug::log::kError, 20517, "Subscribe check", "Send Subscribe request is failed");
  } else {
    OZM_LOG(wug::log::kError, 20518, "UnSubscribe check", "Send UnSubscribe request is failed");
  }
  return LostConnection;
}

// Same order as SubscribeRequest, with a factor permission check and factor messages.
int PushImpl::FactorRequest(const SubFactorItem& item, bool subscribe) {
  if (!push_session_->EqualStatus(kSessionLogon)) return NoLogon;
  if (subscribe) {
    indicator_collect_->AddSubscribeTotal();
  } else {
    indicator_collect_->AddUnSubscribeTotal();
  }
  if (!check_permission_->PushAllowedFactorPermission(item)) return PermissionLost;
  const uint64_t id = request_id_.fetch_add(1);
  push_request_cache_->RequestAdd(id, item, subscribe);
  if (push_send_request_->SendSubFactorRequest(id, item, push_session_,
                                               subscribe ? "ReqSubFactor" : "ReqUnSubFactor")) {
    return 0;
  }
  if (subscribe) {
    OZM_LOG(wug::log::kError, 20519, "SubFactor check", "Send SubFactor request is failed");
  } else {
    OZM_LOG(wug::log::kError, 20520, "UnSubFactor check", "Send UnSubFactor request is failed");
  }
  return LostConnection;
}

int PushImpl::Subscribe(const SubscribeItem& item) { return SubscribeRequest(item, true); }
int PushImpl::UnSubscribe(const SubscribeItem& item) { return SubscribeRequest(item, false); }
int PushImpl::SubFactor(const SubFactorItem& item) { return FactorRequest(item, true); }
int PushImpl::UnSubFactor(const SubFactorItem& item) { return FactorRequest(item, false); }

int PushImpl::UpdatePassWord(const UpdatePassWordReq& req) {
  if (!push_session_->EqualStatus(kSessionLogon)) return NoLogon;
  const uint64_t id = request_id_.fetch_add(1);
  // Only one such request at a time: while another is pending this returns ApiInterfaceUsing.
  if (!other_request_cache_->AddReqIfEmpty(id, req)) return ApiInterfaceUsing;
  if (!push_send_request_->SendUpadatePasswordRequest(id, req, push_session_)) {
    OZM_LOG(wug::log::kError, 20514, "UpdatePassWord check", "Send UpdatePassWord request failed");
    other_request_cache_->SubReq(id);
    return LostConnection;
  }
  // Blocks until the answer, CheckTimeout's TimeoutExit, or Release.
  other_request_cache_->Wait(id);
  const int32_t code = other_request_cache_->GetErrorCode(id);
  // The session keeps the new password only when the server returned 0.
  if (code == 0) push_session_->SetPassword(FieldText(req.new_password));
  other_request_cache_->SubReq(id);
  return code;
}

int PushImpl::GetCodeTableList(CodeTableRecordList& list, const std::string& security) {
  if (!push_session_->EqualStatus(kSessionLogon)) return NoLogon;
  indicator_collect_->AddCodelistTotal();
  // Both overloads count the call and take an id from the same counter as subscriptions.
  return codelist_handle_->GetCodeTableList(list, security, request_id_.fetch_add(1));
}

int PushImpl::GetCodeTableList(ICodeTableSpi* spi, const std::string& security) {
  if (!push_session_->EqualStatus(kSessionLogon)) return NoLogon;
  indicator_collect_->AddCodelistTotal();
  return codelist_handle_->GetCodeTableList(spi, security, request_id_.fetch_add(1));
}

void PushImpl::StopTimers() {
  // Each timer stops before the thread group that runs it.
  if (timer_timeout_ptr_ != nullptr) timer_timeout_ptr_->Stop();
  if (thread_group_timeout_ptr_ != nullptr) thread_group_timeout_ptr_->Stop();
  if (timer_ptr_ != nullptr) timer_ptr_->Stop();
  if (thread_group_ptr_ != nullptr) thread_group_ptr_->Stop();
}

int PushImpl::Release() {
  if (!inited_.exchange(false)) return 0;
  OZM_LOG(wug::log::kInfo, 20522, "Release status", "Start to release PushImpl");
  // The I/O thread stops waiting for room before the link is closed.
  if (push_decoder_ != nullptr) push_decoder_->Halt();
  // Wakes the reconnect thread so it sees inited_ false and leaves its loop.
  if (event_ != nullptr) event_->signal();
  if (reconnect_thread_.joinable()) {
    // Joining the current thread would make std::thread::join throw, so the thread is detached
    // instead.
    if (reconnect_thread_.get_id() == std::this_thread::get_id()) {
      OZM_LOG(wug::log::kError, 20530, "Release status",
              "PushImpl released on its own reconnect thread, not joined");
      reconnect_thread_.detach();
    } else {
      reconnect_thread_.join();
    }
  } else if (push_session_ != nullptr) {
    push_session_->Release("Push connection will exit");
  }
  // Timers stop after the reconnect thread has ended, so no tick runs against released members.
  StopTimers();
  // A password waiter wakes and reads -100.
  if (other_request_cache_ != nullptr) other_request_cache_->Release();
  if (push_decoder_ != nullptr) push_decoder_->Release();
  if (push_request_cache_ != nullptr) push_request_cache_->Release();
  if (codelist_handle_ != nullptr) codelist_handle_->Release();
  OZM_LOG(wug::log::kInfo, 20523, "Release status", "Release PushImpl succesful");
  return 0;
}

}  // namespace tevn
}  // namespace ozm
