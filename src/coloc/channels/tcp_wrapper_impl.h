// The colocation core's set of push channels: one channel per enabled push
// service of the service list, the sender behind the subscription, factor
// and password request managers, and the source of the "tcp" indicators.
#pragma once

#include <boost/property_tree/ptree_fwd.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "coloc/channels/tcp_protocol_decode.h"
#include "coloc/channels/wjp_requests.h"
#include "coloc/core/service_components.h"
#include "coloc/core/service_info.h"

namespace ozm::wjp {

// What every channel of a set shares: the relay, the account's logon and
// the core's reports.
struct PushSetSettings {
  std::string relay_ip;
  uint16_t relay_port = 0;
  std::string username;
  std::string password;  // secret: wiped when the set is destroyed
  std::string token;     // the UMS token; secret like the password
  uint32_t compress = 0;
  std::function<void(uint32_t level, uint32_t code, const std::string& text)> on_event;
  // A push logon answer asked for a new UMS logon.
  std::function<void()> on_restart;
};

// Threads: Init, Release and the destructor run on the core's work thread or
// in the core's Release (one at a time); GetIndicator on the monitor's
// thread; the Notify operations on application threads, inside the request
// managers' calls, so under a manager's mutex.
//
// mutex_ guards initialised_ and channels_. The Notify operations and
// GetIndicator copy the list under it and use the copy after it is
// released, so neither a send nor the 40-s wait of a password change ever
// holds it. Release takes the list out under it and releases the channels
// after it is released.
//
// Lock order: a request manager's mutex, then mutex_, then the channels'
// locks. Release takes the managers' mutexes (to clear the callbacks) while
// holding none of its own, so it must not be called from inside a callback
// of a request manager.
class TcpWrapperImpl : public PushChannelSet {
 public:
  static const std::string _module_name;

  explicit TcpWrapperImpl(PushSetSettings settings);
  // Releases the set if that has not happened yet.
  ~TcpWrapperImpl() override;
  TcpWrapperImpl(const TcpWrapperImpl&) = delete;
  TcpWrapperImpl& operator=(const TcpWrapperImpl&) = delete;

  // Installs the five request callbacks, then starts one channel per enabled
  // record in list order; the first channel that fails to start ends the
  // loop. True when at least one channel runs. A second Init while
  // initialised changes nothing and answers true.
  bool Init(const std::vector<AuthService>& push_services) override;
  // Ends a password change waiting on a channel, clears all five request
  // callbacks (waiting for requests in progress), then stops and drops
  // every channel. Requests made meanwhile are still checked and saved by
  // the managers, and go out with the replay after the next logon.
  void Release() override;
  // One subtree per channel under the channel's remark ("[TCP|name|]").
  // Always true.
  bool GetIndicator(boost::property_tree::ptree& tree) override;

  // The request callbacks: every channel, in list order (a password change:
  // the first channel only). The fan-outs answer true whatever the channels
  // did; a password change answers the first channel's result, false
  // without a channel.
  bool NotifySubscribe(const ozm::protocol::wjp::WJPSubscriptionReq* req);
  bool NotifyUnSubscribe(const ozm::protocol::wjp::WJPSubscriptionReq* req);
  bool NotifyFactorSubscribe(const ozm::protocol::wjp::WJPFactorSubscriptionReq* req);
  bool NotifyFactorUnSubscribe(const ozm::protocol::wjp::WJPFactorSubscriptionReq* req);
  bool NotifyUpdatePassWord(const ozm::protocol::wjp::WJPUpdatePassWordReq* req);

  // The running channels, in list order.
  std::vector<std::shared_ptr<TcpProtocolDecode>> Channels() const;

 private:
  void InstallCallbacks();
  PushChannelSettings ChannelSettings(const AuthService& service) const;

  PushSetSettings settings_;  // read-only after construction
  mutable std::mutex mutex_;
  bool initialised_ = false;
  std::vector<std::shared_ptr<TcpProtocolDecode>> channels_;
};

// The set the core's service start makes: relay, logon and token from the
// core, events and restart requests to it.
std::shared_ptr<PushChannelSet> NewTcpWrapperForCore();

}  // namespace ozm::wjp
