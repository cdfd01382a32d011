/*
 * Implements the client's single process-wide object, which owns its helpers and channels and
 * routes every public call through them. Init builds the helpers, reads the settings file, sizes
 * the query Counter and thread controls, starts the log file, then creates the push and query
 * channels. Release stops them in a fixed order under the same lifecycle mutex, and the calls in
 * between test inited_ and take local copies of the members they use. Log carries each library
 * line to the daily file and to the application's OnLog. Code-list and query calls each lock into
 * a sync or an async mode on first use; sync queries wait for the push session's logon and a
 * thread-control slot, while async ones start the query channel and push a request record to it.
 */
#include "internet/core/impl.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <thread>

#include "common/exit_stop.h"
#include "common/log_call.h"
#include "common/time_scale.h"
#include "internet/convert/utils.h"
#include "internet/core/check_param.h"
#include "internet/core/check_permission.h"
#include "internet/core/handle_file.h"
#include "internet/core/indicator_collect.h"
#include "internet/core/log_manager.h"
#include "internet/core/memory_pool.h"
#include "internet/core/session.h"
#include "internet/core/tevn_tables.h"
#include "internet/core/thread_control.h"
#include "internet/core/wss_client.h"
#include "internet/push/push_impl.h"
#include "internet/push/push_thread.h"
#include "internet/query/query_impl.h"
#include "internet/query/query_types.h"
#include "ozm/tevn/tevn_spi.h"

namespace ozm {
namespace tevn {
namespace {

// Set while this thread delivers a line to OnLog: a line it logs meanwhile
// (from inside the application's OnLog) goes to the file only, since the log
// mutex is already held by this very thread.
thread_local bool t_in_on_log = false;

// Only exceptions derived from std::exception, bad_alloc among them, turn into nullptr; Init then
// reports the missing member under its own code.
template <typename T>
std::shared_ptr<T> Create() {
  try {
    return std::make_shared<T>();
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

const std::string Impl::_module_name = "Impl";

Impl* Impl::GetInstance() {
  static Impl instance;
  return &instance;
}

// hide_cfg() reports no log file until Init copies the settings in.
Impl::Impl() { hide_cfg_.write_log = false; }

Impl::~Impl() {
  // Unregisters only if the global logger still points at this object, leaving any other installed
  // logger in place.
  wug::log::Logger* self = this;
  wug::log::g_logger->compare_exchange_strong(self, nullptr);
}

// Stores the code, so a repeated Init returns it without redoing the work.
int Impl::Fail(int code) {
  init_result_ = code;
  return code;
}

int Impl::Init(const ITEVNspi* spi, const Cfg& cfg) {
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
  // A second Init returns the first one's result, even a failure, because inited_ stays true until
  // Release; retrying a failed start needs a Release first.
  if (inited_.load()) return init_result_;
  inited_.store(true);
  init_result_ = 0;
  // An exit without Release stops the client as Release would.
  BuildWssStatics();
  ::ozm::common::StopAtExit([] { GetInstance()->Release(); });

  if (spi == nullptr) {
    OZM_LOG(wug::log::kError, 21401, "Init check", "Spi is nullptr");
    return Fail(NullSpi);
  }
  {
    // Written under log_mutex_ because Log reads spi_ under that mutex from any thread.
    std::lock_guard<std::mutex> lock(log_mutex_);
    spi_ = const_cast<ITEVNspi*>(spi);
  }
  set_min_log_level(wug::log::g_log_min_level->load());
  // Once installed as the global logger, OZM_LOG lines from any thread pass through Log.
  wug::log::Logger::InstallLogger(this);
  {
    // Mode 0 means neither interface has been chosen yet; the first sync or async call decides.
    std::lock_guard<std::mutex> lock(query_mutex_);
    query_mode_ = 0;
  }
  {
    std::lock_guard<std::mutex> lock(codelist_mutex_);
    codelist_mode_ = 0;
  }

  // Each member is tested in the order listed, and the first one missing logs its own code and
  // fails the start; indicator_collect_ is built only when push_session_ exists, since it takes
  // the session.
  struct Step {
    bool created;
    uint32_t code;
    const char* name;
  };
  check_param_ = Create<CheckParam>();
  check_permission_ = Create<CheckPermission>();
  codelist_thread_control_ = Create<ThreadControl>();
  query_thread_control_ = Create<ThreadControl>();
  push_session_ = Create<Session>();
  indicator_collect_.reset();
  if (push_session_ != nullptr) {
    try {
      indicator_collect_ = std::make_shared<IndicatorCollect>(push_session_);
    } catch (const std::exception&) {
      indicator_collect_.reset();
    }
  }
  handle_file_ = Create<HandleFile>();
  const Step steps[] = {
      {check_param_ != nullptr, 21402, "check_param_"},
      {check_permission_ != nullptr, 21403, "check_permission_"},
      {codelist_thread_control_ != nullptr, 21404, "codelist_thread_control_"},
      {query_thread_control_ != nullptr, 21405, "query_thread_control_"},
      {push_session_ != nullptr, 21406, "push_session_"},
      {indicator_collect_ != nullptr, 21407, "indicator_collect_"},
      {handle_file_ != nullptr, 21408, "handle_file_"},
  };
  for (const Step& step : steps) {
    if (!step.created) {
      OZM_LOG(wug::log::kError, step.code, "Init check", "{1} create failed, Init failed",
              step.name);
      return Fail(Failure);
    }
  }

  // Read into a local and copied only on success, so a failed read leaves hide_cfg_ as it was.
  HideCfg settings;
  if (!handle_file_->HandleTevnJson(push_session_, settings)) return Fail(Failure);
  hide_cfg_ = settings;
  // Five times MaxQueryNumber: with the default 10 the Counter allows 50 queries in flight, and
  // the range 1 to 1000 gives 5 to 5000.
  Counter::GetInstance().Init(5u * hide_cfg_.max_query_number);
  if (hide_cfg_.write_log) {
    if (!LogManager::GetInstance()->Init()) return Fail(Failure);
    // Set only after the log manager has started, so Log writes to the file only from then on;
    // Release reads the same flag to decide whether to stop it.
    write_log_.store(true);
  }
  if (!check_param_->CheckLogonParam(cfg)) return Fail(ParameterError);
  if (!MemoryPool::Init()) {
    OZM_LOG(wug::log::kError, 21409, "Init check", "Init memory pool init failed");
    return Fail(Failure);
  }
  codelist_thread_control_->Init(1);
  query_thread_control_->Init(hide_cfg_.max_query_number);

  try {
    push_impl_ = std::make_shared<PushImpl>(push_session_, check_permission_, indicator_collect_);
  } catch (const std::exception&) {
    push_impl_.reset();
  }
  if (push_impl_ == nullptr) {
    OZM_LOG(wug::log::kError, 21410, "Init check", "push_impl_ create failed, Init failed");
    return Fail(Failure);
  }
  // The push channel gets the settings just read, including the decoder groups and the data-type
  // map.
  if (push_impl_->Init(spi, cfg, hide_cfg_) != 0) {
    OZM_LOG(wug::log::kError, 21411, "Init check", "Init push server failed!");
    return Fail(Failure);
  }
  try {
    // A factory installed by SetQueryChannelFactoryForTesting replaces the plain construction; the
    // channel is only created here and is started by the first query call.
    query_impl_ = query_factory_ ? query_factory_() : std::make_shared<QueryImpl>();
  } catch (const std::exception&) {
    query_impl_.reset();
  }
  if (query_impl_ == nullptr) {
    OZM_LOG(wug::log::kError, 21412, "Init check", "query_impl_ create failed, Init failed");
    return Fail(Failure);
  }
  OZM_LOG(wug::log::kInfo, 21413, "Init check", "Init server success!");
  return 0;
}

void Impl::SetQueryChannelFactoryForTesting(std::function<std::shared_ptr<QueryImpl>()> factory) {
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
  query_factory_ = std::move(factory);
}

int Impl::Release() {
  // From inside a callback the client would join the very thread it runs on
  // (and, during Init, wait for its own lock): refused, nothing stopped.
  if (OnPushThread() || OnQueryChannelThread()) {
    OZM_LOG(wug::log::kError, 21497, "Release status",
            "Release called from a callback on one of the client's own threads, nothing stopped");
    return Failure;
  }
  // Taken after the thread test, so a refused call never waits on the lifecycle mutex.
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
  // Releasing twice, or before Init, does nothing and returns 0.
  if (!inited_.load()) return 0;
  inited_.store(false);
  init_result_ = 0;
  // Stop order: log file, code-list limiter, push channel, query limiter, then the query channel
  // under query_mutex_ so that no StartQueryChannel runs during its release, then indicators,
  // Utils and the memory pool.
  if (write_log_.load()) LogManager::GetInstance()->Release();
  if (codelist_thread_control_ != nullptr) codelist_thread_control_->Release();
  if (push_impl_ != nullptr) push_impl_->Release();
  if (query_thread_control_ != nullptr) query_thread_control_->Release();
  if (query_impl_ != nullptr) {
    std::lock_guard<std::mutex> lock(query_mutex_);
    query_impl_->Release();
  }
  if (indicator_collect_ != nullptr) indicator_collect_->Release();
  Utils::Release();
  MemoryPool::Release();
  OZM_LOG(wug::log::kInfo, 21496, "Release status", "Impl exit complete");

  // From here on no line reaches the callback object: it is forgotten under
  // the log mutex, so a Log already delivering finishes first.
  {
    std::lock_guard<std::mutex> lock(log_mutex_);
    spi_ = nullptr;
    write_log_.store(false);
  }
  // The member objects are kept; calls made after this return UnInited through their inited_
  // tests.
  wug::log::Logger* self = this;
  wug::log::g_logger->compare_exchange_strong(self, nullptr);
  return 0;
}

void Impl::Log(uint32_t level, uint32_t /*code*/, const std::string& /*module*/,
               const std::string& /*function*/, uint32_t /*line*/, const std::string& title,
               const std::string& text) {
  try {
    // Only the level, title and text are used: the line sent to both the file and OnLog is the
    // title, a bar and the text.
    const std::string joined = title + " | " + text;
    if (t_in_on_log) {
      // This thread holds the log mutex inside the application's OnLog.
      if (write_log_.load()) LogManager::GetInstance()->WriteLog(static_cast<int>(level), joined);
      return;
    }
    std::lock_guard<std::mutex> lock(log_mutex_);
    // Before Init sets spi_ or after Release clears it, the line is dropped entirely, the file
    // included.
    if (spi_ == nullptr) return;
    if (write_log_.load()) LogManager::GetInstance()->WriteLog(static_cast<int>(level), joined);
    // Once the process exits, the application's object may be gone.
    if (common::ExitStarted()) return;
    const int32_t spi_level = static_cast<int32_t>(level);
    // Cleared again after the call whether OnLog returns or throws, since the inner catch absorbs
    // its exception.
    t_in_on_log = true;
    try {
      spi_->OnLog(spi_level, joined.data(), static_cast<uint32_t>(joined.size()));
    } catch (...) {
      // The application's failure must not unwind a library thread.
    }
    t_in_on_log = false;
  } catch (...) {
    // A line that cannot be built is lost.
  }
}

int64_t Impl::GetTaskID() { return task_ids_.Next(); }

// A copy taken under the lifecycle mutex, so a caller never sees the settings half replaced by
// Init.
HideCfg Impl::hide_cfg() {
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
  return hide_cfg_;
}

template <typename Item, typename Send>
int Impl::SubscribeItems(const Item* items, uint32_t count, const char* operation,
                         const uint32_t (&codes)[6], Send&& send) {
  // codes gives, in order, the log codes for: not started, no CheckParam, no PushImpl, null items,
  // none accepted, and the summary line.
  const std::string title = std::string(operation) + " check";
  if (!inited_.load()) {
    OZM_LOG(wug::log::kError, codes[0], title, "Program is not inited");
    return UnInited;
  }
  // Local copies hold the members for the whole loop.
  std::shared_ptr<CheckParam> check = check_param_;
  std::shared_ptr<PushImpl> push = push_impl_;
  if (check == nullptr) {
    OZM_LOG(wug::log::kError, codes[1], title, "Program is not inited");
    return UnInited;
  }
  if (push == nullptr) {
    OZM_LOG(wug::log::kError, codes[2], title, "Program is not inited");
    return UnInited;
  }
  if (items == nullptr) {
    OZM_LOG(wug::log::kError, codes[3], title, std::string(operation) + " param is null");
    return ParameterError;
  }
  uint32_t accepted = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Each item is copied, so the check and MapFlag change the copy and never the caller's array.
    Item copy = items[i];
    if (send(*check, *push, copy) == 0) ++accepted;
  }
  // A count of 0 also ends here. Example: 3 items with one refused return 0 and log 2 success, 1
  // failed.
  if (accepted == 0) {
    OZM_LOG(wug::log::kError, codes[4], title, std::string(operation) + " all failed");
    return Failure;
  }
  OZM_LOG(wug::log::kInfo, codes[5], title, std::string(operation) + " <{1}> success, <{2}> failed",
          accepted, count - accepted);
  return 0;
}

namespace {

constexpr uint32_t kSubscribeCodes[6] = {21417, 21418, 21419, 21420, 21421, 21422};
constexpr uint32_t kUnSubscribeCodes[6] = {21423, 21424, 21425, 21426, 21427, 21428};
constexpr uint32_t kSubFactorCodes[6] = {21429, 21430, 21431, 21432, 21433, 21434};
constexpr uint32_t kUnSubFactorCodes[6] = {21435, 21436, 21437, 21438, 21439, 21440};

// The wire data type of a checked subscription item's flag.
void MapFlag(SubscribeItem& item) {
  // A flag not found in the table is sent unchanged.
  const auto& types = SubscribeTypeToWireType();
  const auto wire = types.find(static_cast<uint32_t>(item.flag));
  if (wire != types.end()) item.flag = wire->second;
}

}  // namespace

// Subscribe and UnSubscribe check and map each item before handing it on; the factor forms skip
// the flag mapping.
int Impl::Subscribe(const SubscribeItem* items, uint32_t count) {
  return SubscribeItems(items, count, "Subscribe", kSubscribeCodes,
                        [](CheckParam& check, PushImpl& push, SubscribeItem& item) {
                          if (!check.CheckSubscribeParam(item, "Subscribe")) return -1;
                          MapFlag(item);
                          return push.Subscribe(item);
                        });
}

int Impl::UnSubscribe(const SubscribeItem* items, uint32_t count) {
  return SubscribeItems(items, count, "UnSubscribe", kUnSubscribeCodes,
                        [](CheckParam& check, PushImpl& push, SubscribeItem& item) {
                          if (!check.CheckSubscribeParam(item, "UnSubscribe")) return -1;
                          MapFlag(item);
                          return push.UnSubscribe(item);
                        });
}

int Impl::SubFactor(const SubFactorItem* items, uint32_t count) {
  return SubscribeItems(items, count, "SubFactor", kSubFactorCodes,
                        [](CheckParam& check, PushImpl& push, SubFactorItem& item) {
                          if (!check.CheckSubFactorParam(item, "SubFactor")) return -1;
                          return push.SubFactor(item);
                        });
}

int Impl::UnSubFactor(const SubFactorItem* items, uint32_t count) {
  return SubscribeItems(items, count, "UnSubFactor", kUnSubFactorCodes,
                        [](CheckParam& check, PushImpl& push, SubFactorItem& item) {
                          if (!check.CheckSubFactorParam(item, "UnSubFactor")) return -1;
                          return push.UnSubFactor(item);
                        });
}

int Impl::UpdatePassWord(const UpdatePassWordReq& req) {
  const uint32_t codes[3] = {21414, 21415, 21416};
  std::shared_ptr<CheckParam> check = check_param_;
  std::shared_ptr<PushImpl> push = push_impl_;
  // The three tests run in order, each logging its own code: not started, no CheckParam, no
  // PushImpl.
  const bool missing[3] = {!inited_.load(), check == nullptr, push == nullptr};
  for (int i = 0; i < 3; ++i) {
    if (missing[i]) {
      OZM_LOG(wug::log::kError, codes[i], "UpdatePassWord check", "Program is not inited");
      return UnInited;
    }
  }
  // The request is checked against the username in the push session's logon settings.
  if (!check->CheckUpdatePassWordParam(req, push_session_->GetCfg().username)) {
    return ParameterError;
  }
  return push->UpdatePassWord(req);
}

// The first code-list call fixes the mode (the list-returning form passes 1, the callback form 2)
// until the next Init resets it; a later call of the other kind logs its code and is refused.
bool Impl::CodelistMode(uint32_t mode, uint32_t code) {
  std::lock_guard<std::mutex> lock(codelist_mutex_);
  if (codelist_mode_ != 0 && codelist_mode_ != mode) {
    OZM_LOG(wug::log::kError, code, "ModeCheck",
            "The program does not support starting both sync and async interfaces");
    return false;
  }
  codelist_mode_ = mode;
  return true;
}

// Fills parts with copies of the limiter and the push channel for the caller, and leaves the
// security text built by CheckCodelistParam in security; codes follow the order of missing.
int Impl::PrepareCodelist(const uint32_t (&codes)[4], const SubCodeTableItem* items, uint32_t count,
                          CodelistParts* parts, std::string* security) {
  std::shared_ptr<CheckParam> check = check_param_;
  parts->limiter = codelist_thread_control_;
  parts->push = push_impl_;
  const bool missing[4] = {!inited_.load(), check == nullptr, parts->limiter == nullptr,
                           parts->push == nullptr};
  for (int i = 0; i < 4; ++i) {
    if (missing[i]) {
      OZM_LOG(wug::log::kError, codes[i], "GetCodeTableList check", "Program is not inited");
      return UnInited;
    }
  }
  if (!check->CheckCodelistParam(items, count, *security)) return ParameterError;
  return 0;
}

int Impl::GetCodeTableList(CodeTableRecordList& list, const SubCodeTableItem* items,
                           uint32_t count) {
  if (!CodelistMode(1, 21458)) return SingleMode;
  CodelistParts parts;
  std::string security;
  const int ready = PrepareCodelist({21459, 21460, 21461, 21462}, items, count, &parts, &security);
  if (ready != 0) return ready;
  // Every CheckLimit is matched by exactly one SubCnt, whether it passed or not.
  if (!parts.limiter->CheckLimit()) {
    parts.limiter->SubCnt();
    return UnInited;
  }
  const int result = parts.push->GetCodeTableList(list, security);
  parts.limiter->SubCnt();
  return result;
}

int Impl::GetCodeTableList(const ICodeTableSpi* spi, const SubCodeTableItem* items,
                           uint32_t count) {
  if (!CodelistMode(2, 21480)) return SingleMode;
  CodelistParts parts;
  std::string security;
  const int ready = PrepareCodelist({21481, 21482, 21483, 21484}, items, count, &parts, &security);
  if (ready != 0) return ready;
  // The callback form takes no limiter slot.
  return parts.push->GetCodeTableList(const_cast<ICodeTableSpi*>(spi), security);
}

bool Impl::QueryMode(uint32_t mode, uint32_t code) {
  std::lock_guard<std::mutex> lock(query_mutex_);
  if (query_mode_ != 0 && query_mode_ != mode) {
    OZM_LOG(wug::log::kError, code, "ModeCheck",
            "The program does not support starting both sync and async interfaces");
    return false;
  }
  query_mode_ = mode;
  return true;
}

// codes must hold one more entry than present; all failures log the same text and differ only by
// code. Example: QueryExFactorTable passes 3 codes for 2 members.
bool Impl::MembersPresent(const char* operation, const uint32_t* codes,
                          std::initializer_list<bool> present) {
  // The first code is the started test, then one per member in order.
  if (!inited_.load()) {
    OZM_LOG(wug::log::kError, codes[0], std::string(operation) + " check", "Program is not inited");
    return false;
  }
  size_t i = 1;
  for (bool member : present) {
    if (!member) {
      OZM_LOG(wug::log::kError, codes[i], std::string(operation) + " check",
              "Program is not inited");
      return false;
    }
    ++i;
  }
  return true;
}

// Every query call runs the channel's Init with the session, the indicators and the decoder-thread
// count; holding query_mutex_ keeps this apart from Release and from other starts, and a failed
// start releases the channel before the error is returned.
int Impl::StartQueryChannel(const std::shared_ptr<QueryImpl>& channel) {
  std::lock_guard<std::mutex> lock(query_mutex_);
  const int result = channel->Init(push_session_, indicator_collect_, hide_cfg_.query_parse_number);
  if (result != 0) channel->Release();
  return result;
}

int Impl::QueryBlock(const std::shared_ptr<QueryImpl>& channel,
                     const std::shared_ptr<ThreadControl>& limiter) {
  // The loop tests inited_ again after each slice, so a Release ends the wait within about one
  // slice.
  while (inited_.load()) {
    // Woken by the logon itself; the slice only bounds noticing a Release.
    const SessionStatus status = push_session_->WaitStatus(
        [](SessionStatus now) { return now == kSessionLogon || now == kSessionExit; },
        std::chrono::steady_clock::now() + std::chrono::milliseconds(common::ScaledMillis(100)));
    if (status == kSessionLogon) break;
    // A push link that gave up (fatal refusal, flow limit) never logs on
    // again: no point waiting for it.
    if (status == kSessionExit) return NoLogon;
  }
  // On success the caller holds one limiter slot and must call SubCnt after its query; a failure
  // after CheckLimit gives the slot back here.
  if (!limiter->CheckLimit()) {
    limiter->SubCnt();
    return UnInited;
  }
  const int result = StartQueryChannel(channel);
  if (result != 0) limiter->SubCnt();
  return result;
}

namespace {

template <typename Req>
QueueStoreParam MakeParam(int32_t type, const void* spi, const Req& req) {
  QueueStoreParam param;
  param.type = type;
  param.spi = const_cast<void*>(spi);
  static_assert(sizeof(Req) <= sizeof(param.body), "the request fits the body");
  std::memcpy(param.body, &req, sizeof(Req));
  return param;
}

}  // namespace

int Impl::QueryKline(const ReqKline& req, QueryData& data) {
  // Sync query order: mode, members, parameters, permission, then the wait for logon and a slot,
  // the query itself, and the slot given back.
  if (!QueryMode(1, 21441)) return SingleMode;
  std::shared_ptr<CheckParam> check = check_param_;
  std::shared_ptr<CheckPermission> permission = check_permission_;
  std::shared_ptr<QueryImpl> channel = query_impl_;
  std::shared_ptr<ThreadControl> limiter = query_thread_control_;
  // Codes: not started, then CheckParam, CheckPermission, channel and limiter.
  const uint32_t codes[] = {21442, 21443, 21444, 21445, 21446};
  if (!MembersPresent(
          "QueryKline", codes,
          {check != nullptr, permission != nullptr, channel != nullptr, limiter != nullptr})) {
    return UnInited;
  }
  if (!check->CheckQueryKlineParam(req)) return ParameterError;
  if (!permission->QueryAllowedPermission(req.period_type)) return PermissionLost;
  const int blocked = QueryBlock(channel, limiter);
  if (blocked != 0) return blocked;
  const int result = channel->QueryKline(req, data);
  limiter->SubCnt();
  return result;
}

int Impl::QuerySnapshot(const ReqSnapshot& req, QueryData& data) {
  if (!QueryMode(1, 21447)) return SingleMode;
  std::shared_ptr<CheckParam> check = check_param_;
  std::shared_ptr<QueryImpl> channel = query_impl_;
  std::shared_ptr<ThreadControl> limiter = query_thread_control_;
  // The snapshot form has no permission check, hence one code fewer.
  const uint32_t codes[] = {21448, 21449, 21450, 21451};
  if (!MembersPresent("QuerySnapshot", codes,
                      {check != nullptr, channel != nullptr, limiter != nullptr})) {
    return UnInited;
  }
  if (!check->CheckQuerySnapshotParam(req)) return ParameterError;
  const int blocked = QueryBlock(channel, limiter);
  if (blocked != 0) return blocked;
  const int result = channel->QuerySnapshot(req, data);
  limiter->SubCnt();
  return result;
}

int Impl::QueryFactor(const ReqFactor& req, std::vector<std::string>& data) {
  if (!QueryMode(1, 21452)) return SingleMode;
  std::shared_ptr<CheckParam> check = check_param_;
  std::shared_ptr<CheckPermission> permission = check_permission_;
  std::shared_ptr<QueryImpl> channel = query_impl_;
  std::shared_ptr<ThreadControl> limiter = query_thread_control_;
  const uint32_t codes[] = {21453, 21454, 21455, 21456, 21457};
  if (!MembersPresent(
          "QueryFactor", codes,
          {check != nullptr, permission != nullptr, channel != nullptr, limiter != nullptr})) {
    return UnInited;
  }
  if (!check->CheckQueryFactorParam(req)) return ParameterError;
  if (!permission->QueryAllowedFactorPermission(req)) return PermissionLost;
  const int blocked = QueryBlock(channel, limiter);
  if (blocked != 0) return blocked;
  const int result = channel->QueryFactor(req, data);
  limiter->SubCnt();
  return result;
}

int Impl::QueryKline(const IKlineSpi* spi, const ReqKline& req) {
  // Async form: no logon wait and no limiter slot, though the limiter must exist; the request is
  // queued once the channel has started.
  if (!QueryMode(2, 21463)) return SingleMode;
  std::shared_ptr<CheckParam> check = check_param_;
  std::shared_ptr<CheckPermission> permission = check_permission_;
  std::shared_ptr<QueryImpl> channel = query_impl_;
  std::shared_ptr<ThreadControl> limiter = query_thread_control_;
  const uint32_t codes[] = {21464, 21465, 21466, 21467, 21468};
  if (!MembersPresent(
          "QueryKline", codes,
          {check != nullptr, permission != nullptr, channel != nullptr, limiter != nullptr})) {
    return UnInited;
  }
  if (!check->CheckQueryKlineParam(req)) return ParameterError;
  if (!permission->QueryAllowedPermission(req.period_type)) return PermissionLost;
  const int started = StartQueryChannel(channel);
  if (started != 0) return started;
  return channel->Push(MakeParam(0, spi, req));
}

int Impl::QuerySnapshot(const ISnapshotSpi* spi, const ReqSnapshot& req) {
  if (!QueryMode(2, 21469)) return SingleMode;
  std::shared_ptr<CheckParam> check = check_param_;
  std::shared_ptr<QueryImpl> channel = query_impl_;
  std::shared_ptr<ThreadControl> limiter = query_thread_control_;
  const uint32_t codes[] = {21470, 21471, 21472, 21473};
  if (!MembersPresent("QuerySnapshot", codes,
                      {check != nullptr, channel != nullptr, limiter != nullptr})) {
    return UnInited;
  }
  if (!check->CheckQuerySnapshotParam(req)) return ParameterError;
  const int started = StartQueryChannel(channel);
  if (started != 0) return started;
  return channel->Push(MakeParam(1, spi, req));
}

int Impl::QueryFactor(const IFactorSpi* spi, const ReqFactor& req) {
  if (!QueryMode(2, 21474)) return SingleMode;
  std::shared_ptr<CheckParam> check = check_param_;
  std::shared_ptr<CheckPermission> permission = check_permission_;
  std::shared_ptr<QueryImpl> channel = query_impl_;
  std::shared_ptr<ThreadControl> limiter = query_thread_control_;
  const uint32_t codes[] = {21475, 21476, 21477, 21478, 21479};
  if (!MembersPresent(
          "QueryFactor", codes,
          {check != nullptr, permission != nullptr, channel != nullptr, limiter != nullptr})) {
    return UnInited;
  }
  if (!check->CheckQueryFactorParam(req)) return ParameterError;
  if (!permission->QueryAllowedFactorPermission(req)) return PermissionLost;
  const int started = StartQueryChannel(channel);
  if (started != 0) return started;
  return channel->Push(MakeParam(2, spi, req));
}

int Impl::QueryExFactorTable(const IExFactorSpi* spi, const char* security_code) {
  if (!QueryMode(2, 21491)) return SingleMode;
  std::shared_ptr<CheckPermission> permission = check_permission_;
  std::shared_ptr<QueryImpl> channel = query_impl_;
  std::shared_ptr<ThreadControl> limiter = query_thread_control_;
  const uint32_t codes[] = {21492, 21493, 21494};
  if (!MembersPresent("QueryExFactorTable", codes, {channel != nullptr, limiter != nullptr})) {
    return UnInited;
  }
  // A null code is reported as UnInited under its own code.
  if (security_code == nullptr) {
    OZM_LOG(wug::log::kError, 21495, "QueryExFactorTable check", "Program is not inited");
    return UnInited;
  }
  // strnlen reads at most 33 bytes; a result of 33 marks a code longer than 32 characters.
  const size_t length = strnlen(security_code, 33);
  if (length > 32) return ParameterError;
  // A missing CheckPermission is reported here as PermissionLost, not UnInited.
  if (permission == nullptr || !permission->QueryAllowedPermission(11006)) return PermissionLost;
  const int started = StartQueryChannel(channel);
  if (started != 0) return started;
  QueueStoreParam param;
  param.type = 5;
  param.spi = const_cast<IExFactorSpi*>(spi);
  std::memcpy(param.body, security_code, length);
  return channel->Push(param);
}

int Impl::QueryThirdInfo(const IThirdInfoSpi* spi, int64_t task_id) {
  // No mode test: third-info calls work alongside either sync or async queries.
  std::shared_ptr<CheckPermission> permission = check_permission_;
  std::shared_ptr<QueryImpl> channel = query_impl_;
  const uint32_t codes[] = {21485, 21486, 21487};
  if (!MembersPresent("QueryThirdInfo", codes, {permission != nullptr, channel != nullptr})) {
    return UnInited;
  }
  // The channel is started first because CheckThirdInfo, which supplies the function id for the
  // permission test, belongs to the channel.
  const int started = StartQueryChannel(channel);
  if (started != 0) return started;
  std::string function_id;
  const int checked = channel->CheckThirdInfo(task_id, function_id);
  if (checked != 0) return checked;
  if (!permission->QueryThirdinfoPermission(function_id)) return PermissionLost;
  return channel->Push(MakeParam(3, spi, task_id));
}

int Impl::SetThirdInfoParam(int64_t task_id, const std::string& key, const std::string& value) {
  std::shared_ptr<CheckPermission> permission = check_permission_;
  std::shared_ptr<QueryImpl> channel = query_impl_;
  const uint32_t codes[] = {21488, 21489, 21490};
  if (!MembersPresent("SetThirdInfoParam", codes, {permission != nullptr, channel != nullptr})) {
    return UnInited;
  }
  // Started like every other query call before the parameter is handed to the channel.
  const int started = StartQueryChannel(channel);
  if (started != 0) return started;
  return channel->SetThirdInfoParam(task_id, key, value);
}

}  // namespace tevn
}  // namespace ozm
