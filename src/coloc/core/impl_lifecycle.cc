// Start and stop of the colocation client: Init, the work thread, the UMS
// client and its callbacks, Release.
#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <utility>

#include "coloc/channels/factor_sub_manager.h"
#include "coloc/channels/subscribe_manager.h"
#include "coloc/channels/update_pw_manager.h"
#include "coloc/core/impl.h"
#include "coloc/core/memory_pool.h"
#include "coloc/core/output_impl.h"
#include "coloc/core/utils.h"
#include "coloc/core/wjp_log_manager.h"
#include "common/exit_stop.h"
#include "common/log_call.h"
#include "common/time_scale.h"

namespace ozm {
namespace wjp {
namespace {

constexpr int64_t kStartWaitMillis = 30000;
constexpr int64_t kReplayWaitMillis = 30000;
constexpr std::chrono::milliseconds kWorkPollPeriod{1000};

// What the core hands the UMS client for its one server entry, the relay.
constexpr uint16_t kUmsReserved = 10;
constexpr uint16_t kUmsHeartbeatSeconds = 6;

// Unlike the record copies, the UMS logon fields always keep a terminator.
template <size_t N>
void CopyTerminated(char (&dst)[N], const char* src, size_t src_width) {
  const size_t len = std::min(strnlen(src, src_width), N - 1);
  std::memcpy(dst, src, len);
  std::memset(dst + len, 0, N - len);
}

}  // namespace

Impl::Impl()
    : factories_(BuiltInComponentFactories()),
      monitor_hook_([this] { return GetComponents(); },
                    [this](const std::string& text) { DeliverIndicator(text); }) {}

Impl::~Impl() {
  // Process exit without Release: the work thread is left alone, and no
  // later log line of another object's destructor may reach this one.
  if (work_thread_.joinable()) work_thread_.detach();
  wug::log::Logger* self = this;
  wug::log::g_logger->compare_exchange_strong(self, nullptr);
}

int Impl::Init(const IOZMSpi* spi, const Cfg& cfg) {
  const int32_t state = state_.load();
  if (state != kStateNew && state != kStateReleased) {
    OZM_LOG(wug::log::kError, 245503, "Check Init", "wjp haven been inited");
    return kAlreadyInitialised;
  }
  if (spi == nullptr) {
    OZM_LOG(wug::log::kError, 245504, "Check Init", "Failure to init, because spi is nullptr");
    return kNullSpi;
  }
  restart_pending_.store(false);
  state_.store(kStateInitialising);
  // An exit without Release stops the client as Release would.
  ::ozm::common::StopAtExit([] {
    Impl& impl = GetRef();
    const int32_t now = impl.state_.load();
    if (now != kStateNew && now != kStateReleased) impl.Release();
  });
  write_log_.store(cfg.write_log != 0);
  std::memcpy(&cfg_, &cfg, sizeof(Cfg));

  start_event_.Reset();
  channel_event_.Reset();
  logon_failed_.store(false);
  started_services_.store(0);

  {
    const ServiceComponents running = GetComponents();
    if (running.push) {
      OZM_LOG(wug::log::kError, 245505, "wjp", "tcp instance is already created.");
      return kFailed;
    }
    if (running.query) {
      OZM_LOG(wug::log::kError, 245506, "wjp", "tcp query instance is already created.");
      return kFailed;
    }
  }

  try {
    // The interface hands the callback object as const; delivering to it is
    // what it is for.
    spi_.store(const_cast<IOZMSpi*>(spi));
    set_min_log_level(wug::log::g_log_min_level->load());
    wug::log::Logger::InstallLogger(this);

    if (!OutputImpl::Init(const_cast<IOZMSpi*>(spi), cfg_.async_output != 0)) return kFailed;
    if (!MemoryPool::Init()) return kFailed;
    if (!SubscribeManager::Init()) return kFailed;
    UpdatePWManager::SetLoginUsername(
        std::string_view(cfg_.username, strnlen(cfg_.username, sizeof(cfg_.username))));

    if (write_log_.load()) WJPLogManager::GetInstance().Init();

    if (!UMSClientInit()) {
      OZM_LOG(wug::log::kInfo, 245507, "Check Init", "UMS init failed");
      return kFailed;
    }

    // A wake-up left from before only makes the thread look at the state once
    // more; the service information may already have arrived.
    if (work_thread_.joinable()) work_thread_.join();
    work_thread_ = std::thread(&Impl::OnRun, this);

    if (!start_event_.TimedWait(kStartWaitMillis, common::DurationKind::kSetUp)) {
      OZM_LOG(wug::log::kError, 245508, "Check Init", "wjp logon timeout.");
      return kFailed;
    }
    // A refusal has been logged and reported as an event already.
    if (logon_failed_.load()) return kFailed;

    if ((cfg_.channel_mode & kChannelModeRtcp) != 0) {
      if (channel_event_.TimedWait(kReplayWaitMillis, common::DurationKind::kSetUp)) {
        OZM_LOG(wug::log::kInfo, 245509, "Check Init", "RTCP channel init success.");
      } else {
        OZM_LOG(wug::log::kError, 245510, "Check Init", "RTCP channel init timeout.");
        Release();
        return kFailed;
      }
    }

    if (started_services_.load() != 0) {
      OZM_LOG(wug::log::kInfo, 245511, "Check Init", "Success to init");
      return 0;
    }
    OZM_LOG(wug::log::kError, 245512, "Init", "all auth service init fail");
    return kFailed;
  } catch (const std::exception& e) {
    OZM_LOG(wug::log::kError, 245513, "Check Init", "Init failed, error = {1}", e.what());
    return kFailed;
  } catch (...) {
    return kFailed;
  }
}

bool Impl::UMSClientInit() {
  ozm::ums::Config config{};
  config.ums_cnt = 1;
  ozm::ums::ServerEntry& server = config.servers[0];
  CopyTerminated(server.host, cfg_.ip, sizeof(cfg_.ip));
  server.port = cfg_.port;
  server.reserved = kUmsReserved;
  server.heartbeat_interval = kUmsHeartbeatSeconds;

  ozm::ums::OBXAuthInfo auth{};
  uint64_t ums_mode = 0;
  Utils::ConvertChannelMode(cfg_.channel_mode, ums_mode);
  auth.channel_mode = ums_mode;
  CopyTerminated(auth.account_info.username, cfg_.username, sizeof(cfg_.username));
  // Plain text: the client sends its double hash.
  CopyTerminated(auth.account_info.password, cfg_.password, sizeof(cfg_.password));
  const char* version = IOZMApi::GetVersion();
  CopyTerminated(auth.version, version, sizeof(auth.version));
  auth.use_relay = 1;

  auto client = std::make_unique<ozm::ums::OBXClient>();
  // From Init (1) or a restart (9) only: a Release that began meanwhile keeps
  // its state and gets no new client.
  int32_t from = state_.load();
  while ((from == kStateInitialising || from == kStateRestart) &&
         !state_.compare_exchange_weak(from, kStateUmsLogon)) {
  }
  if (from != kStateInitialising && from != kStateRestart) {
    OPENSSL_cleanse(&auth.account_info.password, sizeof(auth.account_info.password));
    return false;
  }
  bool started = false;
  {
    // Held across Start: a refusal that arrives before Start returns waits
    // here before OnError stops the client.
    std::lock_guard<std::mutex> lock(ums_mutex_);
    ums_client_ = std::move(client);
    started = ums_client_->Start(config, auth, this);
  }
  OPENSSL_cleanse(&auth.account_info.password, sizeof(auth.account_info.password));
  return started;
}

bool Impl::ResetUMSClient() {
  OZM_LOG(wug::log::kInfo, 245516, "Check Reset", "Restart wjp client");
  std::unique_ptr<ozm::ums::OBXClient> old;
  {
    std::lock_guard<std::mutex> lock(ums_mutex_);
    old = std::move(ums_client_);
  }
  if (old) {
    old->Stop();
    old.reset();
  }
  return UMSClientInit();
}

void Impl::SetRestartSerivceState() {
  int32_t expected = kStateRunning;
  if (!state_.compare_exchange_strong(expected, kStateRestart)) {
    if (expected != kStateStarting) return;
    // A push logon answered during the start: the work thread takes the
    // restart up once the start has ended. The start may have ended between
    // the two looks at the state, so look once more.
    restart_pending_.store(true);
    if (state_.load() != kStateRunning || !restart_pending_.exchange(false)) return;
    expected = kStateRunning;
    if (!state_.compare_exchange_strong(expected, kStateRestart)) return;
  }
  OZM_LOG(wug::log::kInfo, 245515, "Check Restart", "I will restart wjp client");
  WakeWorkThread();
}

void Impl::WakeWorkThread() {
  {
    std::lock_guard<std::mutex> lock(work_mutex_);
    work_wake_ = true;
  }
  work_cv_.notify_all();
}

void Impl::OnRun() {
  OZM_LOG(wug::log::kInfo, 245514, "wjp impl thread", "work thread start!");
  while (true) {
    {
      // Every change to a state this thread acts on wakes it. A state left
      // for it (a round lost to an error) is looked at again once a second;
      // in the others it sleeps until woken.
      std::unique_lock<std::mutex> lock(work_mutex_);
      const int32_t now = state_.load();
      if (now == kStateServiceInfo || now == kStateRestart || now == kStateJoining) {
        work_cv_.wait_for(lock, ozm::common::Scaled(kWorkPollPeriod),
                          [this] { return work_wake_; });
      } else {
        work_cv_.wait(lock, [this] { return work_wake_; });
      }
      work_wake_ = false;
    }
    const int32_t state = state_.load();
    try {
      if (state == kStateServiceInfo) {
        int32_t expected = kStateServiceInfo;
        if (!state_.compare_exchange_strong(expected, kStateStarting)) return;
        // No request may reach a channel that is about to go.
        SubscribeManager::SetSubscribeCb({});
        SubscribeManager::SetUnSubscribeCb({});
        ReleaseService();
        std::string info;
        {
          std::lock_guard<std::mutex> lock(info_mutex_);
          info = service_info_;
        }
        StartService(info);
        OPENSSL_cleanse(info.data(), info.size());
        MonitorInit();
        expected = kStateStarting;
        if (!state_.compare_exchange_strong(expected, kStateRunning)) return;
        if (restart_pending_.exchange(false)) SetRestartSerivceState();
      } else if (state == kStateRestart) {
        ResetUMSClient();
      } else if (state == kStateJoining) {
        return;
      }
    } catch (const std::exception& e) {
      // Out of memory or the like: this round is lost, the thread goes on
      // so that Release can still join it.
      OZM_LOG(wug::log::kError, 245612, "wjp impl thread", "work thread error: {1}", e.what());
      int32_t expected = kStateStarting;
      state_.compare_exchange_strong(expected, kStateRunning);
    }
  }
}

int Impl::Join() {
  if (state_.load() == kStateJoined) return 0;
  state_.store(kStateJoining);
  WakeWorkThread();
  if (work_thread_.joinable()) work_thread_.join();
  MonitorRelease();

  std::unique_ptr<ozm::ums::OBXClient> client;
  {
    std::lock_guard<std::mutex> lock(ums_mutex_);
    client = std::move(ums_client_);
  }
  if (client) {
    OZM_LOG(wug::log::kInfo, 245517, "Release", "Begin to release wjp client");
    client->Stop();
    client.reset();
    OZM_LOG(wug::log::kInfo, 245518, "Release", "End to release wjp client");
  }

  OutputImpl::Join();
  ReleaseService();
  SubscribeManager::Release();
  FactorSubManager::Release();
  OutputImpl::Release();
  state_.store(kStateJoined);
  return 0;
}

int Impl::Release() {
  if (state_.load() == kStateReleased) {
    OZM_LOG(wug::log::kInfo, 245519, "Release", "wjp haven been released");
    return 0;
  }
  state_.store(kStateReleasing);
  OZM_LOG(wug::log::kInfo, 245520, "Release", "Begin to release wjp");
  Join();
  if (write_log_.load()) WJPLogManager::GetInstance().Release();
  MemoryPool::Release();
  UpdatePWManager::SetLoginUsername("");
  state_.store(kStateReleased);
  OZM_LOG(wug::log::kInfo, 245521, "Release", "Release wjp successfully");
  WipeSecrets();
  // Nothing of this client may reach the application's object once Release
  // has returned: the application is free to delete it.
  ForgetApplication();
  return 0;
}

// ---- UMS client callbacks -----------------------------------------------------

void Impl::OnError(uint32_t /*code*/, const std::string& text) {
  OZM_LOG(wug::log::kError, 245522, "UMS Return Error", "error = {1}", text);
  logon_failed_.store(true);
  // Reported before Init wakes, so the application has the event when Init
  // returns.
  OnEvent(EventLevel::kError, EventCode::kUMSLogonFailed, "Logon ums failed");
  start_event_.Signal();
  std::lock_guard<std::mutex> lock(ums_mutex_);
  if (ums_client_) ums_client_->Stop();
}

void Impl::OnLog(const std::string& level, const std::string& text) {
  uint32_t log_level = wug::log::kDebug;
  if (level == "Info") {
    log_level = wug::log::kInfo;
  } else if (level == "Error") {
    log_level = wug::log::kError;
  } else if (level == "Warn") {
    log_level = wug::log::kWarn;
  }
  OZM_LOG(log_level, 245523, "UMS Log", "ums msg: <{1}>", text);
}

void Impl::OnEvent(uint32_t code, const std::string& text) {
  switch (code) {
    case ozm::ums::kUmsDisconnected:
      OZM_LOG(wug::log::kError, 245524, "UMS Connect Failed", "msg = {1}", text);
      OnEvent(EventLevel::kError, EventCode::kUMSConnectFailed, "Connect ums failed");
      break;
    case ozm::ums::kUmsHeartbeatTimeout:
      OZM_LOG(wug::log::kError, 245525, "UMS Check Heartbeat Timeout", "msg = {1}", text);
      OnEvent(EventLevel::kError, EventCode::kUMSHeartbeatTimeout, "Heartbeat timeout");
      break;
    case ozm::ums::kUmsConnecting:
      OZM_LOG(wug::log::kInfo, 245526, "UMS Begin To Connect", "{1}", text);
      break;
    case ozm::ums::kUmsConnected:
      OZM_LOG(wug::log::kInfo, 245527, "UMS Connnect Successfully", "msg = {1}", text);
      OnEvent(EventLevel::kInfo, EventCode::kUMSConnectSuccess, "Connect ums successfully");
      break;
    case ozm::ums::kUmsStopping:
    case ozm::ums::kUmsStopped:
      OZM_LOG(wug::log::kInfo, 245528, "UMS Return Event", "event msg = {1}", text);
      break;
    case 6:
      OZM_LOG(wug::log::kError, 245529, "UMS Return Event", "event msg = {1}", text);
      break;
    case ozm::ums::kUmsAllConnectFailed:
      OZM_LOG(wug::log::kError, 245530, "UMS AllConnect Failed", "event msg = {1}", text);
      break;
    default:
      OZM_LOG(wug::log::kError, 245531, "UMS Return Event",
              "Unknow event, code = {1}, event msg = {2}", code, text);
      break;
  }
}

}  // namespace wjp
}  // namespace ozm
