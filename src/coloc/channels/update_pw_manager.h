// Password change, between the client core's request call and the first
// push channel.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "coloc/channels/wjp_requests.h"
#include "ozm/wjp/ozm_records.h"

namespace ozm::wjp {

// Static members only; there are no objects of this class.
//
// Threads: the core calls UpdatePassWord from an application thread under
// its subscription-and-query mutex, and SetLoginUsername on its start and
// stop path. The push channel set installs the callback when it starts and
// clears it before it is released.
//
// mutex_ guards update_pw_cb_ and is held across the callback, which returns
// only when the server's answer is known or the channel's wait for it (up to
// 40 s) has ended. So a second password change, SetUpdatePassWordCb and
// ClearCallbacks wait for a change in progress: the channel set ends its
// pending wait before it clears the callback. The callback must not call back
// into this class. login_mutex_ guards login_username_; it is never held
// together with mutex_. This class's own log lines are written with neither
// held, and none of them carries a password.
class UpdatePWManager {
 public:
  using UpdatePassWordCb = std::function<bool(const ozm::protocol::wjp::WJPUpdatePassWordReq*)>;

  static const std::string _module_name;

  UpdatePWManager() = delete;

  // Replaces the callback; an empty callable clears it.
  static void SetUpdatePassWordCb(const UpdatePassWordCb& cb);
  // Clears the callback. After it returns no call through it runs or will
  // run, and password changes fail with "TCP channel not initialized.".
  static void ClearCallbacks();

  // The user name the client logged on with (the configuration's), against
  // which each change is checked; the core sets it at Init and empties it at
  // Release. While it is empty every change is refused.
  static void SetLoginUsername(std::string_view username);

  // Checks the item, sends it through the callback and waits for the answer:
  // 0 when the server accepted the change, -100 otherwise (a failed check,
  // no callback, a refusal, no answer in time).
  static int UpdatePassWord(const UpdatePassWordItem& item);

  // The user name: 1 to 31 characters, equal to the login user name. Both
  // passwords: 1 to 63 characters, different from each other. The first
  // failing check is logged.
  static bool CheckUserAndPassWord(const UpdatePassWordItem& item);
  static bool CheckUsernameLength(std::string_view username);
  static bool CheckPassWordLength(std::string_view password);
  // Requests are accepted whatever channels the service list granted; without
  // a push channel the missing callback refuses them.
  static bool CheckUserChannel();

 private:
  static std::mutex mutex_;
  static UpdatePassWordCb update_pw_cb_;
  static std::mutex login_mutex_;
  static std::string login_username_;
};

}  // namespace ozm::wjp
