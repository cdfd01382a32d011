// From the service information to running services: the hand-over from the
// UMS client, the start of each kind of service, and their release.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "coloc/core/auth_store.h"
#include "coloc/core/impl.h"
#include "coloc/core/output_impl.h"
#include "common/log_call.h"

namespace ozm {
namespace wjp {
namespace {

// Overwrites the characters with OPENSSL_cleanse before clear(), because clear() only resets the
// size and would leave the old token or password bytes in the buffer; an empty string skips the
// cleanse and is only cleared.
void Wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
  text.clear();
}

// A text field's characters up to its NUL, at most the field's width.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  // strnlen is bounded by the field width N, so a field filled to the brim with no NUL gives all N
  // characters without reading past it: a char[8] holding "abc\0" gives "abc", one holding eight
  // letters gives all eight.
  return std::string(field, strnlen(field, N));
}

// Bounded copy into a fixed field: NUL-padded, no terminator when full.
template <size_t N>
void CopyField(char (&dst)[N], const char* src, size_t src_width) {
  const size_t len = std::min(strnlen(src, src_width), N);
  std::memcpy(dst, src, len);
  std::memset(dst + len, 0, N - len);
}

}  // namespace

// The new token and service information are stored before the state changes, so the work thread
// woken below reads them. In a state other than kStateRunning or kStateUmsLogon, the values are
// still replaced, but nothing is logged and the work thread is not woken.
void Impl::OnGetServiceInfo(const std::string& token, const std::string& service_info) {
  {
    std::lock_guard<std::mutex> lock(info_mutex_);
    Wipe(token_);
    Wipe(service_info_);
    token_ = token;
    service_info_ = service_info;
  }
  // compare_exchange_strong writes the current state into expected when it fails, so expected is
  // set again before the second attempt.
  int32_t expected = kStateRunning;
  if (!state_.compare_exchange_strong(expected, kStateServiceInfo)) {
    expected = kStateUmsLogon;
    if (!state_.compare_exchange_strong(expected, kStateServiceInfo)) return;
  }
  // The token stays out of the log; the rendering leaves out the factor
  // lists and the entries' credentials, and is built only when Info passes.
  OZM_LOG(wug::log::kInfo, 245532, "OnGetServiceInfo", "token: <{1}>, service_info: <{2}>",
          "hidden", ShowServiceInfo(service_info));
  WakeWorkThread();
}

// An exception from RunServiceStart is logged as a parse error and counts as a failed start.
// start_event_ is signalled only when the start completed.
bool Impl::StartService(const std::string& service_info) {
  OZM_LOG(wug::log::kInfo, 245533, "Init", "Begin to start ums auth service");
  ServiceComponents fresh;
  bool completed = false;
  try {
    completed = RunServiceStart(service_info, &fresh);
  } catch (const std::exception& e) {
    OZM_LOG(wug::log::kError, 245534, "Parse Error", "parse ums service info, error <{1}>.",
            e.what());
  }
  // Whatever was created is attached, so that the next release stops it.
  AttachComponents(std::move(fresh));
  // On failure the components made before it are attached anyway, yet start_event_ stays
  // unsignalled.
  if (!completed) return false;
  start_event_.Signal();
  OZM_LOG(wug::log::kInfo, 245535, "Init", "ums auth service start complete");
  return true;
}

// Returns false only when the service information cannot be parsed. A kind of service that fails
// to start is only logged, and started_services_ counts just the push, query and replay services
// that did start.
bool Impl::RunServiceStart(const std::string& service_info, ServiceComponents* fresh) {
  ServiceInfo info;
  std::string error;
  if (!ParseServiceInfo(service_info, GetServiceEntryDefaults(), &info, &error)) {
    OZM_LOG(wug::log::kError, 245534, "Parse Error", "parse ums service info, error <{1}>.", error);
    return false;
  }
  // The switch is only set here, never cleared in this file.
  if (info.securities_info) securities_info_switch_.store(true);
  {
    std::lock_guard<std::mutex> lock(authority_mutex_);
    factor_map_ = info.factor_map;
    logon_response_.factor_permission = info.factor_permission;
  }
  AuthStore::SetUnionTypeAuthority(info.union_type_authority);
  AuthStore::SetFactorAuthority(info.factor_authority);
  AuthStore::SetThirdinfoAuthority(info.thirdinfo_authority);

  // Entries rejected by GetAuthService, and channel modes other than TCP, QTCP and RTCP, are
  // skipped. The lists are appended to, and ReleaseService empties them.
  for (const ServiceEntry& entry : info.entries) {
    AuthService record;
    if (!AuthStore::GetAuthService(entry, &record)) continue;
    if (record.channel_mode == "TCP") {
      push_list_.push_back(std::move(record));
    } else if (record.channel_mode == "QTCP") {
      query_list_.push_back(std::move(record));
    } else if (record.channel_mode == "RTCP") {
      replay_list_.push_back(std::move(record));
    }
  }

  // The summary is copied under authority_mutex_, so OutputMDData runs with no lock held.
  LogonResponse summary;
  {
    std::lock_guard<std::mutex> lock(authority_mutex_);
    AuthStore::GetLogonResponse(&logon_response_);
    summary = logon_response_;
  }
  // The application learns its permissions before any service starts.
  OutputImpl::OutputMDData(std::move(summary));

  if (!push_list_.empty()) {
    // Each channel bit is set before its service starts. The query settings (s.user_channels
    // below) therefore carry the TCP and QTCP bits, but not RTCP, which is set later.
    user_channels_.fetch_or(kChannelModeTcp);
    if (InitTcpImpl(push_list_, fresh)) {
      OZM_LOG(wug::log::kInfo, 245542, "Init TCP", "tcp auth service init success");
      started_services_.fetch_add(1);
    } else {
      OZM_LOG(wug::log::kError, 245543, "Init TCP", "tcp auth service init fail");
    }
  }

  if (!query_list_.empty()) {
    user_channels_.fetch_or(kChannelModeQtcp);
    // Only the first QTCP entry supplies the maximum points, name, union types, factor permissions
    // and third-info IDs.
    const AuthService& first = query_list_.front();
    // The settings are built into query_settings_ under components_mutex_ and copied out.
    // InitQueryImpl can then run without that lock, and this copy's password is wiped afterwards.
    ozm::modules::query::QueryService settings;
    {
      std::lock_guard<std::mutex> lock(components_mutex_);
      ozm::modules::query::QueryService& s = query_settings_;
      s.timeout_minutes = cfg_.query_timeout;
      s.port = cfg_.port;
      CopyField(s.ip, cfg_.ip, sizeof(cfg_.ip));
      s.decode_thread_num = static_cast<int16_t>(cfg_.query_thread_num);
      s.source_from = 1;
      s.query_max_points = first.query_max_points;
      s.user_channels = user_channels_.load();
      s.channel_type = "QTCP";
      s.service_name = first.name;
      s.username = FieldText(cfg_.username);
      // The previous password is wiped before being overwritten.
      Wipe(s.password);
      s.password = FieldText(cfg_.password);
      s.union_types = first.union_types;
      s.factor_permissions = first.factor_authority;
      s.thirdinfo_function_ids.insert(s.thirdinfo_function_ids.end(), first.thirdinfo_list.begin(),
                                      first.thirdinfo_list.end());
      settings = s;
    }
    const bool started = InitQueryImpl(settings, fresh);
    Wipe(settings.password);
    if (started) {
      OZM_LOG(wug::log::kInfo, 245544, "Init TCP", "tcp query auth service init success");
      started_services_.fetch_add(1);
    } else {
      OZM_LOG(wug::log::kError, 245545, "Init TCP", "tcp query auth service init fail");
    }
  }

  if (!replay_list_.empty()) {
    user_channels_.fetch_or(kChannelModeRtcp);
    ozm::modules::replay::ReplayService settings;
    {
      // The token is read before components_mutex_ is taken.
      const std::string token = GetToken();
      std::lock_guard<std::mutex> lock(components_mutex_);
      ozm::modules::replay::ReplayService& s = replay_settings_;
      s.sourceFrom = 1;
      s.port = cfg_.port;
      CopyField(s.ip, cfg_.ip, sizeof(cfg_.ip));
      CopyField(s.username, cfg_.username, sizeof(cfg_.username));
      CopyField(s.password, cfg_.password, sizeof(cfg_.password));
      // The source width of size() + 1 lets strnlen see the whole token. CopyField still caps the
      // copy at the field's width: a 40-character token in a 64-byte field copies 40 bytes and
      // zeroes 24.
      CopyField(s.token, token.c_str(), token.size() + 1);
      settings = s;
    }
    const bool started = InitTcpReplayImpl(settings, fresh);
    // Only the local copy is cleansed; replay_settings_ keeps the password and token.
    OPENSSL_cleanse(settings.password, sizeof(settings.password));
    OPENSSL_cleanse(settings.token, sizeof(settings.token));
    if (started) {
      OZM_LOG(wug::log::kInfo, 245546, "Init TCP", "tcp replay auth service init success");
      started_services_.fetch_add(1);
    } else {
      OZM_LOG(wug::log::kError, 245547, "Init TCP", "tcp replay auth service init fail");
    }
  }

  // The securities service is given push_list_, which may be empty. Its outcome does not change
  // started_services_.
  if (securities_info_switch_.load()) {
    if (InitWjsQueryTcpImpl(push_list_, fresh)) {
      OZM_LOG(wug::log::kInfo, 245548, "Init TCP", "Wjs tcp auth service init success");
    } else {
      OZM_LOG(wug::log::kError, 245549, "Init TCP", "Wjs tcp auth service init fail");
    }
  }
  return true;
}

// The check of both the attached and the fresh push components, and the copy of the factory,
// happen under components_mutex_. make() and Init then run without the lock. An empty factory
// means the kind is unavailable. A component whose Init fails stays in fresh, so AttachComponents
// keeps it and the next release stops it.
bool Impl::InitTcpImpl(const std::vector<AuthService>& list, ServiceComponents* fresh) {
  std::function<std::shared_ptr<PushChannelSet>()> make;
  bool exists = false;
  {
    std::lock_guard<std::mutex> lock(components_mutex_);
    exists = components_.push || fresh->push;
    make = factories_.push;
  }
  if (exists) {
    OZM_LOG(wug::log::kError, 245550, "wjp", "tcp instance is already created.");
    return false;
  }
  if (!make) {
    OZM_LOG(wug::log::kWarn, 245551, "wjp", "tcp service is not available in this build.");
    return false;
  }
  fresh->push = make();
  return fresh->push != nullptr && fresh->push->Init(list);
}

// Same steps as InitTcpImpl, with cfg_.query_flow passed to Init as a uint32_t.
bool Impl::InitQueryImpl(const ozm::modules::query::QueryService& settings,
                         ServiceComponents* fresh) {
  std::function<std::shared_ptr<QueryEngine>()> make;
  bool exists = false;
  {
    std::lock_guard<std::mutex> lock(components_mutex_);
    exists = components_.query || fresh->query;
    make = factories_.query;
  }
  if (exists) {
    OZM_LOG(wug::log::kWarn, 245552, "wjp", "tcp query instance is already created.");
    return false;
  }
  if (!make) {
    OZM_LOG(wug::log::kWarn, 245553, "wjp", "tcp query service is not available in this build.");
    return false;
  }
  fresh->query = make();
  return fresh->query != nullptr &&
         fresh->query->Init(settings, static_cast<uint32_t>(cfg_.query_flow));
}

// Same steps as InitTcpImpl, for the replay engine.
bool Impl::InitTcpReplayImpl(const ozm::modules::replay::ReplayService& settings,
                             ServiceComponents* fresh) {
  std::function<std::shared_ptr<HistoryEngine>()> make;
  bool exists = false;
  {
    std::lock_guard<std::mutex> lock(components_mutex_);
    exists = components_.history || fresh->history;
    make = factories_.history;
  }
  if (exists) {
    OZM_LOG(wug::log::kWarn, 245554, "wjp", "tcp replay instance is already created.");
    return false;
  }
  if (!make) {
    OZM_LOG(wug::log::kWarn, 245555, "wjp", "tcp replay service is not available in this build.");
    return false;
  }
  fresh->history = make();
  return fresh->history != nullptr && fresh->history->Init(settings);
}

// Same steps as InitTcpImpl, for the securities information service.
bool Impl::InitWjsQueryTcpImpl(const std::vector<AuthService>& list, ServiceComponents* fresh) {
  std::function<std::shared_ptr<SecuritiesInfoService>()> make;
  bool exists = false;
  {
    std::lock_guard<std::mutex> lock(components_mutex_);
    exists = components_.securities_info || fresh->securities_info;
    make = factories_.securities_info;
  }
  if (exists) {
    OZM_LOG(wug::log::kError, 245556, "wjp", "wjs query instance is already created.");
    return false;
  }
  if (!make) {
    OZM_LOG(wug::log::kWarn, 245557, "wjp",
            "securities information service is not available in this build.");
    return false;
  }
  fresh->securities_info = make();
  return fresh->securities_info != nullptr && fresh->securities_info->Init(list);
}

ServiceComponents Impl::DetachComponents() {
  // scoped_lock takes both request locks without deadlock, and components_mutex_ is taken after
  // them, the same order as AttachComponents. The caller gets the components and leaves an empty
  // set behind.
  std::scoped_lock request_lock(request_mutex_, replay_mutex_);
  std::lock_guard<std::mutex> lock(components_mutex_);
  return std::exchange(components_, ServiceComponents{});
}

void Impl::AttachComponents(ServiceComponents fresh) {
  ServiceComponents displaced;
  {
    std::scoped_lock request_lock(request_mutex_, replay_mutex_);
    std::lock_guard<std::mutex> lock(components_mutex_);
    // Only empty places are filled: a component already running stays.
    auto fill = [](auto& slot, auto& incoming, auto& out) {
      if (!incoming) return;
      if (slot) {
        out = std::move(incoming);
      } else {
        slot = std::move(incoming);
      }
    };
    fill(components_.push, fresh.push, displaced.push);
    fill(components_.query, fresh.query, displaced.query);
    fill(components_.history, fresh.history, displaced.history);
    fill(components_.securities_info, fresh.securities_info, displaced.securities_info);
  }
  // Displaced components are released only after every lock is dropped.
  if (displaced.push) displaced.push->Release();
  if (displaced.query) displaced.query->Release();
  if (displaced.history) displaced.history->Release();
  if (displaced.securities_info) displaced.securities_info->Release();
}

void Impl::ReleaseService() {
  OZM_LOG(wug::log::kInfo, 245558, "wjp", "ReleaseService start");
  // Detaching first means requests see no component before anything is stopped.
  ServiceComponents old = DetachComponents();
  // Every list goes, also of a kind whose component could not be made, so
  // that the next start does not find last start's entries.
  push_list_.clear();
  query_list_.clear();
  replay_list_.clear();
  // Requests find no component from here on; the detached ones stop with no
  // lock of the core held.
  if (old.push) old.push->Release();
  if (old.query) old.query->Release();
  if (old.history) old.history->Release();
  if (old.securities_info) old.securities_info->Release();
  OZM_LOG(wug::log::kInfo, 245559, "wjp", "ReleaseService end");
}

}  // namespace wjp
}  // namespace ozm
