/*
 * Runs the replay module's lifecycle and task flow behind ReplayApi. Init builds the checker, the
 * task tables, the slot table, the decoder and the TCP client, then starts the watchdog thread.
 * Release refuses to run on a module thread, drops inited_, waits for counted calls to leave, and
 * stops the parts. Each request is checked, entered in the task table, given a worker slot and
 * sent; a failure after entry removes the entry and ends the task. Cancels, Release, the watchdog
 * and the decoder all end tasks through the task's gate, so the thread that removes an entry
 * reports the one final status.
 */
#include "modules/replay/replay_process.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <vector>

#include "common/exit_stop.h"
#include "common/log_call.h"
#include "common/time_scale.h"
#include "modules/replay/memory_pool.h"
#include "modules/replay/utils.h"
#include "ozm/modules/replay/replay_api.h"

namespace ozm::modules::replay {
namespace {

// Set only on the watchdog thread, so that Release can refuse to join the thread it is running on.
thread_local bool t_watchdog = false;
// How deep the calling thread is inside calls of the module (a status
// callback of a refused request runs inside the request's call).
thread_local int t_call_depth = 0;

// Texts delivered with the statuses; kReleased is the text Release gives every task still open
// when it stops.
constexpr char kParamError[] = "Replay request param is error";
constexpr char kThreadBusy[] = "Replay thread is busy";
constexpr char kSendFailed[] = "Replay request send failed";
constexpr char kCanceled[] = "Replay task is canceled";
constexpr char kTimeout[] = "Replay task is timeout";
constexpr char kReleased[] = "The program is exit or not init";

// Counts a call in progress for Release to wait for; `admitted` is false when
// the module is not started.
class CallScope {
 public:
  // The counter is raised before inited_ is read. Release clears the flag and then waits for
  // calls_ to reach zero, so a call that saw the flag set is already counted and will be waited
  // for. A call that saw it clear leaves again without touching any part.
  CallScope(std::atomic<int>& calls, const std::atomic<bool>& inited) : calls_(calls) {
    ++calls_;
    ++t_call_depth;
    admitted_ = inited.load();
  }
  ~CallScope() {
    --t_call_depth;
    --calls_;
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
  bool admitted() const { return admitted_; }

 private:
  std::atomic<int>& calls_;
  bool admitted_ = false;
};

}  // namespace

const std::string ReplayProcess::_module_name = "ReplayProcess";

ReplayProcess& ReplayProcess::GetInstance() {
  // Never destroyed: module threads may still report at exit.
  static ReplayProcess* const instance = new ReplayProcess();
  return *instance;
}

// While started, Init returns success at once; the new spi and service are not used.
int ReplayProcess::Init(ReplaySpi const* spi, const ReplayService& service) {
  if (inited_.load()) return kReplaySuccess;
  if (spi == nullptr) {
    OZM_LOG(wug::log::kError, 20600, "ReplayProcess init",
            "pSpi_ is nullptr, ReplayProcess init failed");
    return kReplayNullSpi;
  }
  // An exit without Release stops the module as Release would.
  ::ozm::common::StopAtExit([] { GetInstance().Release(); });
  spi_ = const_cast<ReplaySpi*>(spi);
  check_status_ = std::make_shared<CheckStatus>();
  cache_impl_ = std::make_shared<CacheImpl>();
  thread_cache_ = std::make_shared<ThreadCache>();
  replay_protocol_decoder_ =
      std::make_shared<ReplayProtocolDecoder>(this, cache_impl_, thread_cache_);
  tcp_replay_client_ = std::make_shared<TcpReplayClient>();
  if (!MemoryPool::Init()) return kReplayFailure;
  // Must be true before the watchdog starts, because CheckTimeout loops only while it is true and
  // would otherwise exit at once.
  inited_.store(true);
  if (!replay_protocol_decoder_->Init()) {
    OZM_LOG(wug::log::kError, 20606, "ReplayProcess init",
            "ReplayProtocolDecoder init failed, ReplayProcess init failed");
    // Cleared before StopParts; the parts made so far stay until the next Init replaces them.
    inited_.store(false);
    StopParts();
    return kReplayFailure;
  }
  if (!tcp_replay_client_->Init(spi, service, replay_protocol_decoder_)) {
    OZM_LOG(wug::log::kError, 20607, "ReplayProcess init",
            "TcpReplayClient init failed, ReplayProcess init failed");
    inited_.store(false);
    StopParts();
    return kReplayFailure;
  }
  try {
    timeout_thread_ = std::thread(&ReplayProcess::CheckTimeout, this);
  } catch (const std::exception& e) {
    OZM_LOG(wug::log::kError, 20613, "ReplayProcess init",
            "Watchdog thread failed, ReplayProcess init failed, error <{1}>", e.what());
    inited_.store(false);
    StopParts();
    return kReplayFailure;
  }
  Utils::SetThreadName("proc_timeout", timeout_thread_);
  OZM_LOG(wug::log::kInfo, 20608, "ReplayProcess init", "ReplayProcess init success");
  return kReplaySuccess;
}

// The order matters. The client stops first so no frame arrives, the decoder joins its workers,
// and the watchdog is woken and joined. Only then are slots reset and open tasks ended.
void ReplayProcess::StopParts() {
  if (tcp_replay_client_) tcp_replay_client_->Release();
  if (replay_protocol_decoder_) replay_protocol_decoder_->Release();
  timeout_cv_.notify_all();
  if (timeout_thread_.joinable()) timeout_thread_.join();
  if (thread_cache_) thread_cache_->ResetAllThreadTask();
  if (cache_impl_) {
    // Every thread that could deliver has stopped: the tasks still open end
    // here, each with its one final status, before Release returns.
    for (const auto& [id, gate] : cache_impl_->ClearReplayTask()) {
      EndTask(id, gate, kTaskFailed, kReplayNotInited, kReleased);
    }
  }
}

int ReplayProcess::Release() {
  if (!inited_.load()) return kReplaySuccess;
  // Each check names a thread that Release would join or wait for: the watchdog, a caller inside a
  // module call (calls_ would never reach zero), a decoding worker, or the client's own thread.
  if (t_watchdog || t_call_depth > 0 || ReplayProtocolDecoder::OnWorkerThread() ||
      (tcp_replay_client_ && tcp_replay_client_->OnOwnThread())) {
    OZM_LOG(wug::log::kError, 20614, "ReplayProcess release",
            "Release is called on a thread of the replay module, it would join itself");
    return kReplayFailure;
  }
  // The exchange lets only one Release go on past this point; any other returns success at once.
  if (!inited_.exchange(false)) return kReplaySuccess;
  { std::lock_guard<std::mutex> lock(timeout_mutex_); }
  timeout_cv_.notify_all();
  // Calls that were admitted before the flag dropped finish first.
  while (calls_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  StopParts();
  // The pool goes last, after every thread that returns blocks to it has stopped.
  MemoryPool::Release();
  return kReplaySuccess;
}

int ReplayProcess::ReplayRequest(const ReqReplay& req) {
  // The scope lasts until Submit returns, so Release also waits for any status this submission
  // reports.
  CallScope scope(calls_, inited_);
  if (!scope.admitted()) {
    OZM_LOG(wug::log::kError, 20610, "ReplayRequest check", "Replay is not inited");
    return kReplayNotInited;
  }
  return Submit(req, false);
}

int ReplayProcess::ReplayKline(const ReqReplayKline& req) {
  CallScope scope(calls_, inited_);
  if (!scope.admitted()) {
    OZM_LOG(wug::log::kError, 20609, "ReplayKline check", "Replay is not inited");
    return kReplayNotInited;
  }
  return Submit(req, true);
}

template <typename Req>
int ReplayProcess::Submit(const Req& req, bool kline) {
  // The steps run in order: check, enter, wake the watchdog, take a slot, send. Example: with no
  // free worker slot, AddThreadTask fails, the entry is removed, and the caller gets
  // kReplayThreadBusy both as the return value and as a failed status.
  const uint64_t task_id = req.task_id;
  // Checked before anything is entered: a refused request leaves nothing.
  bool valid = false;
  if constexpr (std::is_same_v<Req, ReqReplayKline>) {
    valid = check_status_->CheckReplayKlineParam(req);
  } else {
    valid = check_status_->CheckReplayParam(req);
  }
  if (!valid) {
    Report(task_id, kTaskFailed, kReplayParamError, kParamError);
    return kReplayParamError;
  }
  bool entered = false;
  if constexpr (std::is_same_v<Req, ReqReplayKline>) {
    entered = cache_impl_->AddReplayKlineTask(req);
  } else {
    entered = cache_impl_->AddReplayTask(req);
  }
  if (!entered) {
    // A status here would read as the end of the running task.
    OZM_LOG(wug::log::kWarn, 20611, kline ? "ReplayKline check" : "ReplayRequest check",
            "Task id {1} is running already, the request is refused", task_id);
    return kReplayParamError;
  }
  // Wakes the watchdog if it sleeps on empty tables; taking its mutex
  // orders this after its check of the tables, so the wake is not lost.
  { std::lock_guard<std::mutex> lock(timeout_mutex_); }
  timeout_cv_.notify_all();
  if (!thread_cache_->AddThreadTask(task_id)) {
    // DeleteReplayTask yields the gate only to the thread that removed the entry. If a cancel
    // removed it meanwhile, that thread has already ended the task, and nothing more is reported
    // here.
    if (const auto gate = cache_impl_->DeleteReplayTask(task_id)) {
      EndTask(task_id, gate, kTaskFailed, kReplayThreadBusy, kThreadBusy);
    }
    return kReplayThreadBusy;
  }
  int result = kReplaySuccess;
  if constexpr (std::is_same_v<Req, ReqReplayKline>) {
    // Sub number 0 is used on a first send; the watchdog passes the stall's sub number when it
    // sends again.
    result = tcp_replay_client_->SendReplayKlineReq(req, 0);
  } else {
    result = tcp_replay_client_->SendReplayReq(req, 0);
  }
  if (result == kReplaySuccess) return kReplaySuccess;
  if (const auto gate = cache_impl_->DeleteReplayTask(task_id)) {
    // The slot is freed only by the thread that won the removal, as CancelReplayTask and
    // ClearReplayTask also do.
    thread_cache_->RestTask(task_id);
    EndTask(task_id, gate, kTaskFailed, result, kSendFailed);
  }
  return result;
}

void ReplayProcess::CancelReplayTask(uint64_t task_id) {
  CallScope scope(calls_, inited_);
  if (!scope.admitted()) {
    OZM_LOG(wug::log::kError, 20612, "Cancel check",
            "Replay is not inited, task_id <{1}> cancel failed", task_id);
    return;
  }
  // Task id 0 means every open task: each is sent a cancel and ended as canceled.
  if (task_id == 0) {
    ClearReplayTask(kTaskCanceled, 0, kCanceled);
    return;
  }
  // An unknown or already ended id returns silently, with no cancel sent and no status.
  if (!cache_impl_->FindReplayTask(task_id)) return;
  // The cancel is sent before removal. If another thread ends the task between the find and the
  // delete, the cancel has still gone out, but no status follows from here.
  tcp_replay_client_->SendCancelReplayTask(task_id);
  const std::shared_ptr<TaskGate> gate = cache_impl_->DeleteReplayTask(task_id);
  if (!gate) return;  // ended meanwhile on another thread
  thread_cache_->RestTask(task_id);
  EndTask(task_id, gate, kTaskCanceled, 0, kCanceled);
}

void ReplayProcess::ClearReplayTask(int16_t status, int32_t error_code, const std::string& text) {
  // All entries are taken out at once. Slots are freed for all of them before any status is
  // reported, and a cancel is sent per task only when the status is canceled.
  const auto tasks = cache_impl_->ClearReplayTask();
  for (const auto& [id, gate] : tasks) thread_cache_->RestTask(id);
  for (const auto& [id, gate] : tasks) {
    if (status == kTaskCanceled) tcp_replay_client_->SendCancelReplayTask(id);
    EndTask(id, gate, status, error_code, text);
  }
}

// Reports only when Finish says so. Otherwise a delivery is in progress on the gate, the final
// status waits there, and the delivering thread reports it from End after its own status.
void ReplayProcess::EndTask(uint64_t task_id, const std::shared_ptr<TaskGate>& gate, int16_t status,
                            int32_t error_code, const std::string& text) {
  if (gate->Finish(TaskGate::Final{status, error_code, text})) {
    Report(task_id, status, error_code, text);
  }
}

// The status goes to the spi in a pool block that is freed right after the callback returns, so
// the application must not keep the pointer.
void ReplayProcess::Report(uint64_t task_id, int16_t status, int32_t error_code,
                           const std::string& text) {
  ReplaySpi* spi = spi_;
  // Once the process exits, the application's object may be gone.
  if (spi == nullptr || common::ExitStarted()) return;
  TaskStatus* block = Utils::ConvertTaskStatus(task_id, status, error_code, text, 0);
  if (block != nullptr) {
    spi->OnResponseStatus(block);
    MemoryPool::DeleteMemory(block);
    return;
  }
  // No pool block: the status still goes out, from memory of this call.
  OZM_LOG(wug::log::kError, 20615, "Report status",
          "No memory for the status of task_id <{1}>, status <{2}>", task_id, status);
  // The fallback lays out the TaskStatus, then the text, then a NUL, in one buffer, with error_msg
  // pointing just past the struct. Example: a 22-character text gives sizeof(TaskStatus) + 23
  // bytes. The buffer is freed when Report returns.
  std::vector<char> local(sizeof(TaskStatus) + text.size() + 1, '\0');
  text.copy(local.data() + sizeof(TaskStatus), text.size());
  TaskStatus fixed{};
  fixed.task_id = task_id;
  fixed.status = status;
  fixed.error_code = error_code;
  fixed.error_msg_len = static_cast<uint32_t>(text.size());
  fixed.error_msg = local.data() + sizeof(TaskStatus);
  std::memcpy(local.data(), &fixed, sizeof(fixed));
  spi->OnResponseStatus(reinterpret_cast<const TaskStatus*>(local.data()));
}

bool ReplayProcess::SendCancelReplayTask(uint64_t task_id) {
  return tcp_replay_client_->SendCancelReplayTask(task_id);
}

// The watchdog holds timeout_mutex_ except while it reports, and waits only on timeout_cv_, so
// Submit and Release wake it by taking that mutex and then notifying.
void ReplayProcess::CheckTimeout() {
  t_watchdog = true;
  std::vector<TimeOutId> stalled;
  std::unique_lock<std::mutex> lock(timeout_mutex_);
  while (inited_.load()) {
    // With no task open nothing can stall: sleep until Submit enters one (or
    // Release), then scan every period while tasks stay open.
    timeout_cv_.wait(lock, [this] { return !inited_.load() || !cache_impl_->Empty(); });
    if (!inited_.load()) break;
    timeout_cv_.wait_for(lock, common::Scaled(std::chrono::milliseconds(kScanPeriodMs)),
                         [this] { return !inited_.load(); });
    if (!inited_.load()) break;
    stalled.clear();
    // Asks the task table for stalls against the scaled kStallLimitMs. The kind, sub number and
    // report flag of each stall come from the table.
    cache_impl_->CirculateDeleteTask(common::ScaledMillis(kStallLimitMs), stalled);
    // While the connection is not logged on, the stalls found in this pass are dropped, and
    // nothing is sent again this period.
    if (tcp_replay_client_->GetSocketStatus() != kLoggedOn) continue;
    for (const TimeOutId& stall : stalled) {
      if (!cache_impl_->FindReplayTask(stall.task_id)) continue;
      tcp_replay_client_->SendCancelReplayTask(stall.task_id);
      // The pause ends early at Release.
      timeout_cv_.wait_for(lock, common::Scaled(std::chrono::milliseconds(kResendPauseMs)),
                           [this] { return !inited_.load(); });
      // Since inited_ is false, this break leaves the for loop and then the while loop.
      if (!inited_.load()) break;
      // Only a task still in its table is requested again.
      std::vector<uint8_t> items;
      // Kind 1 is sent again as a kline request; any other kind is sent as a plain request.
      if (stall.kind == 1) {
        const ReqReplayKline req = cache_impl_->GetReplayKlineTask(stall.task_id, &items);
        if (!req.replay_handler) continue;
        tcp_replay_client_->SendReplayKlineReq(req, stall.subNum);
      } else {
        const ReqReplay req = cache_impl_->GetReplayTask(stall.task_id, &items);
        if (!req.replay_handler) continue;
        tcp_replay_client_->SendReplayReq(req, stall.subNum);
      }
      // Only stalls whose report flag is 1 give the caller a timeout status, and the task stays
      // open in its table.
      if (stall.report != 1) continue;
      const std::shared_ptr<TaskGate> gate = cache_impl_->GetGate(stall.task_id);
      if (!gate || !gate->Begin()) continue;
      // The mutex is dropped while the spi runs, so Submit and Release are not blocked by the
      // callback. Begin makes this a delivery, so a final status that arrives meanwhile is
      // reported after the timeout, by End.
      lock.unlock();
      Report(stall.task_id, kTaskTimedOut, kReplayTimeout, kTimeout);
      if (const auto final = gate->End()) {
        Report(stall.task_id, final->status, final->error_code, final->text);
      }
      lock.lock();
    }
  }
}

void ReplayProcess::FreeMemory(void* block) { MemoryPool::DeleteMemory(block); }

uint32_t ReplayProcess::FreeSlots() const { return thread_cache_ ? thread_cache_->FreeSlots() : 0; }

bool ReplayProcess::HoldsTask(uint64_t task_id) const {
  return cache_impl_ && cache_impl_->FindReplayTask(task_id);
}

SocketStatus ReplayProcess::GetSocketStatus() const {
  return tcp_replay_client_ ? tcp_replay_client_->GetSocketStatus() : static_cast<SocketStatus>(0);
}

// Each entry point turns any exception into kReplayFailure (the cancel entry swallows it), so none
// crosses the API.
int ReplayApi::Init(ReplaySpi const* spi, ReplayService const& service) {
  try {
    return ReplayProcess::GetInstance().Init(spi, service);
  } catch (...) {
    return kReplayFailure;
  }
}

int ReplayApi::Release() {
  try {
    return ReplayProcess::GetInstance().Release();
  } catch (...) {
    return kReplayFailure;
  }
}

int ReplayApi::ReplayRequest(ReqReplay const& req) {
  try {
    return ReplayProcess::GetInstance().ReplayRequest(req);
  } catch (...) {
    return kReplayFailure;
  }
}

int ReplayApi::ReplayKline(ReqReplayKline const& req) {
  try {
    return ReplayProcess::GetInstance().ReplayKline(req);
  } catch (...) {
    return kReplayFailure;
  }
}

void ReplayApi::CancelReplayTask(uint64_t task_id) {
  try {
    ReplayProcess::GetInstance().CancelReplayTask(task_id);
  } catch (...) {
  }
}

void ReplayApi::FreeMemory(void* block) { ReplayProcess::FreeMemory(block); }

}  // namespace ozm::modules::replay
