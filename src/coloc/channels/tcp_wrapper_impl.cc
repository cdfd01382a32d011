/*
 * Builds one TcpProtocolDecode channel per enabled auth service and routes application requests to
 * them. Init installs callbacks into the subscription, factor and password managers, then starts
 * the channels in order and stops at the first that fails. Subscription requests fan out to every
 * channel, while a password change goes only to the first. Release undoes this in order: it ends
 * password waits, clears the callbacks, then releases the channels. Credentials are copied into
 * each channel's settings and wiped with OPENSSL_cleanse after use.
 */
#include "coloc/channels/tcp_wrapper_impl.h"

#include <openssl/crypto.h>

#include <boost/property_tree/ptree.hpp>
#include <cstring>
#include <exception>
#include <utility>

#include "coloc/channels/factor_sub_manager.h"
#include "coloc/channels/subscribe_manager.h"
#include "coloc/channels/update_pw_manager.h"
#include "coloc/core/impl.h"
#include "common/log_call.h"

namespace ozm::wjp {
namespace {

using ozm::protocol::wjp::WJPFactorSubscriptionReq;
using ozm::protocol::wjp::WJPSubscriptionReq;
using ozm::protocol::wjp::WJPUpdatePassWordReq;

// clear() alone would leave the characters in the buffer, so they are overwritten first.
void Wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(&secret[0], secret.size());
  secret.clear();
}

}  // namespace

const std::string TcpWrapperImpl::_module_name = "TcpWrapperImpl";

TcpWrapperImpl::TcpWrapperImpl(PushSetSettings settings) : settings_(std::move(settings)) {}

// The password and token were kept only to build channel settings, so they are wiped once the
// channels are gone.
TcpWrapperImpl::~TcpWrapperImpl() {
  Release();
  Wipe(settings_.password);
  Wipe(settings_.token);
}

bool TcpWrapperImpl::Init(const std::vector<AuthService>& push_services) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // initialised_ is raised before any channel starts, so a second call returns true without
    // starting anything.
    if (initialised_) return true;
    initialised_ = true;
  }
  try {
    // The callbacks are installed before any channel exists; until one is added, the Notify
    // methods reach an empty list.
    InstallCallbacks();
    for (const AuthService& service : push_services) {
      if (!service.enabled) continue;
      auto channel = std::make_shared<TcpProtocolDecode>();
      PushChannelSettings settings = ChannelSettings(service);
      const bool started = channel->Init(settings);
      // The per-channel copy of the credentials is wiped as soon as Init returns, whatever the
      // result.
      Wipe(settings.password);
      Wipe(settings.token);
      if (!started) {
        // The channel has reported its own event; the services behind it
        // are not tried.
        channel->Release();
        break;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      channels_.push_back(std::move(channel));
    }
    if (Channels().empty()) {
      OZM_LOG(wug::log::kError, 200017, "Check TCP Instance", "all tcp auth service init fail");
      return false;
    }
    OZM_LOG(wug::log::kInfo, 200018, "TcpWrapperImpl", "TcpWrapperImpl init successful!");
    return true;
  } catch (const std::exception& e) {
    OZM_LOG(wug::log::kError, 200016, "Check TCP Instance", "init except, reason:<{1}>", e.what());
    return false;
  }
}

void TcpWrapperImpl::InstallCallbacks() {
  SubscribeManager::SetSubscribeCb(
      [this](const WJPSubscriptionReq* req) { return NotifySubscribe(req); });
  SubscribeManager::SetUnSubscribeCb(
      [this](const WJPSubscriptionReq* req) { return NotifyUnSubscribe(req); });
  FactorSubManager::SetSubscribeCb(
      [this](const WJPFactorSubscriptionReq* req) { return NotifyFactorSubscribe(req); });
  FactorSubManager::SetUnSubscribeCb(
      [this](const WJPFactorSubscriptionReq* req) { return NotifyFactorUnSubscribe(req); });
  UpdatePWManager::SetUpdatePassWordCb(
      [this](const WJPUpdatePassWordReq* req) { return NotifyUpdatePassWord(req); });
}

// Shared credentials and callbacks, combined with the service's own remark, permitted codes and
// factor authority.
PushChannelSettings TcpWrapperImpl::ChannelSettings(const AuthService& service) const {
  PushChannelSettings settings;
  settings.remark = service.GetRemark();
  settings.relay_ip = settings_.relay_ip;
  settings.relay_port = settings_.relay_port;
  settings.username = settings_.username;
  settings.password = settings_.password;
  settings.token = settings_.token;
  settings.compress = settings_.compress;
  settings.permitted_codes = service.union_types;
  settings.factor_authority = service.factor_authority;
  settings.on_event = settings_.on_event;
  settings.on_restart = settings_.on_restart;
  return settings;
}

void TcpWrapperImpl::Release() {
  std::vector<std::shared_ptr<TcpProtocolDecode>> channels;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialised_) return;
    initialised_ = false;
    // The list is copied under the lock so that aborting the waits runs without holding mutex_.
    channels = channels_;
  }
  OZM_LOG(wug::log::kInfo, 200019, "Release", "tcp wrapper impl start to release");
  // A password change waiting for its answer holds the password manager's
  // mutex, which clearing its callback needs: end the wait first.
  for (const auto& channel : channels) channel->AbortPasswordWait();
  // From here on no request reaches this set, and none is still inside it.
  SubscribeManager::ClearCallbacks();
  FactorSubManager::ClearCallbacks();
  UpdatePWManager::ClearCallbacks();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    channels.swap(channels_);
    channels_.clear();
  }
  // Channels are released outside mutex_, after the callbacks are gone, so no request can arrive
  // at a released channel.
  for (const auto& channel : channels) channel->Release();
  channels.clear();
  OZM_LOG(wug::log::kInfo, 200020, "Release", "tcp wrapper impl release successfully");
}

// Returns copies of the shared pointers, so callers iterate without holding mutex_ and each
// channel stays alive while it is in use.
std::vector<std::shared_ptr<TcpProtocolDecode>> TcpWrapperImpl::Channels() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return channels_;
}

bool TcpWrapperImpl::GetIndicator(boost::property_tree::ptree& tree) {
  for (const auto& channel : Channels()) {
    boost::property_tree::ptree channel_tree;
    // Each channel appears under its remark; a channel whose GetIndicator returns false is left
    // out.
    if (channel->GetIndicator(channel_tree)) tree.put_child(channel->remark(), channel_tree);
  }
  return true;
}

bool TcpWrapperImpl::NotifySubscribe(const WJPSubscriptionReq* req) {
  // Each channel admits, defers or refuses the request on its own; the result reported back is
  // true regardless.
  for (const auto& channel : Channels()) channel->AddSubReq(req);
  return true;
}

bool TcpWrapperImpl::NotifyUnSubscribe(const WJPSubscriptionReq* req) {
  for (const auto& channel : Channels()) channel->AddUnSubReq(req);
  return true;
}

bool TcpWrapperImpl::NotifyFactorSubscribe(const WJPFactorSubscriptionReq* req) {
  for (const auto& channel : Channels()) channel->AddFactorSubReq(req);
  return true;
}

bool TcpWrapperImpl::NotifyFactorUnSubscribe(const WJPFactorSubscriptionReq* req) {
  for (const auto& channel : Channels()) channel->AddFactorUnSubReq(req);
  return true;
}

bool TcpWrapperImpl::NotifyUpdatePassWord(const WJPUpdatePassWordReq* req) {
  // Only the first channel is asked, and its result is returned.
  std::shared_ptr<TcpProtocolDecode> first;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!channels_.empty()) first = channels_.front();
  }
  if (!first) {
    OZM_LOG(wug::log::kWarn, 200021, "NotifyUpdatePassWord",
            "No push channel runs, the password cannot be changed.");
    return false;
  }
  return first->AddUpdatePassWordReq(req);
}

std::shared_ptr<PushChannelSet> NewTcpWrapperForCore() {
  try {
    Impl& core = Impl::GetRef();
    const Cfg& cfg = core.GetCfg();
    PushSetSettings settings;
    // strnlen stops at the field's width, so a config field that fills its array without a
    // terminator is still read within bounds.
    settings.relay_ip.assign(cfg.ip, strnlen(cfg.ip, sizeof(cfg.ip)));
    settings.relay_port = cfg.port;
    settings.username.assign(cfg.username, strnlen(cfg.username, sizeof(cfg.username)));
    settings.password.assign(cfg.password, strnlen(cfg.password, sizeof(cfg.password)));
    settings.token = core.GetToken();
    settings.compress = cfg.compress;
    settings.on_event = [](uint32_t level, uint32_t code, const std::string& text) {
      Impl::GetRef().OnEvent(level, code, text);
    };
    settings.on_restart = [] { Impl::GetRef().SetRestartSerivceState(); };
    auto set = std::make_shared<TcpWrapperImpl>(std::move(settings));
    return set;
  } catch (const std::exception&) {
    // Any exception while reading the core's config or token yields nullptr instead of a set.
    return nullptr;
  }
}

}  // namespace ozm::wjp
