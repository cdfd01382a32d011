/*
 * Checks a password-change item and hands it to the one installed callback in a stack payload that
 * is wiped on every exit. UpdatePassWord runs the user-name and password checks, copies the three
 * texts into the payload, then calls the callback under mutex_, so replacing or clearing the
 * callback waits for a change in progress. The login user name has its own mutex and is read only
 * during the check. Every failure maps to -100, including a missing or throwing callback; 0 means
 * the callback returned true.
 */
#include "coloc/channels/update_pw_manager.h"

#include <openssl/crypto.h>

#include <exception>

#include "common/log_call.h"

namespace ozm::wjp {
namespace {

using ozm::protocol::wjp::CopyTextField;
using ozm::protocol::wjp::FieldText;
using ozm::protocol::wjp::WJPUpdatePassWordReq;

// The payload's fields are 32 and 64 bytes, so these limits always leave room for a NUL; a
// 32-character user name is refused.
constexpr size_t kMaxUsernameLength = 31;
constexpr size_t kMaxPassWordLength = 63;

// A request payload on the stack that is wiped however the call ends.
class WipedRequest {
 public:
  WipedRequest() = default;
  WipedRequest(const WipedRequest&) = delete;
  WipedRequest& operator=(const WipedRequest&) = delete;
  // OPENSSL_cleanse is used here rather than memset so that the wipe of both passwords is not
  // dropped as a dead store. It runs on every return path and when an exception unwinds.
  ~WipedRequest() { OPENSSL_cleanse(&req_, sizeof(req_)); }

  WJPUpdatePassWordReq* get() { return &req_; }

 private:
  WJPUpdatePassWordReq req_{};
};

}  // namespace

const std::string UpdatePWManager::_module_name = "UpdatePWManager";
std::mutex UpdatePWManager::mutex_;
UpdatePWManager::UpdatePassWordCb UpdatePWManager::update_pw_cb_;
std::mutex UpdatePWManager::login_mutex_;
std::string UpdatePWManager::login_username_;

void UpdatePWManager::SetUpdatePassWordCb(const UpdatePassWordCb& cb) {
  // The copy is made before locking, so a throwing copy leaves the old callback in place. The swap
  // moves the old callable into replacement, which is destroyed only after the lock is released.
  UpdatePassWordCb replacement = cb;
  std::lock_guard<std::mutex> lock(mutex_);
  update_pw_cb_.swap(replacement);
}

void UpdatePWManager::ClearCallbacks() {
  // old_cb is declared before the lock, so the removed callable is destroyed after mutex_ is
  // released. Taking mutex_ also waits for a change in progress.
  UpdatePassWordCb old_cb;
  std::lock_guard<std::mutex> lock(mutex_);
  old_cb.swap(update_pw_cb_);
}

void UpdatePWManager::SetLoginUsername(std::string_view username) {
  std::string copy(username);
  std::lock_guard<std::mutex> lock(login_mutex_);
  login_username_.swap(copy);
}

int UpdatePWManager::UpdatePassWord(const UpdatePassWordItem& item) {
  // The checks run first, so a refused item never reaches the payload or the channel.
  if (!CheckUserChannel() || !CheckUserAndPassWord(item)) return -100;

  WipedRequest request;
  WJPUpdatePassWordReq* req = request.get();
  CopyTextField(req->username, sizeof(req->username),
                FieldText(item.username, sizeof(item.username)));
  CopyTextField(req->old_password, sizeof(req->old_password),
                FieldText(item.old_password, sizeof(item.old_password)));
  CopyTextField(req->new_password, sizeof(req->new_password),
                FieldText(item.new_password, sizeof(item.new_password)));

  // sent separates "no callback" (logged below) from a refusal. A callback that throws counts as a
  // refusal, not as unsent.
  bool sent = false;
  bool accepted = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (update_pw_cb_) {
      sent = true;
      try {
        accepted = update_pw_cb_(req);
      } catch (...) {
        accepted = false;
      }
    }
  }
  // The warning is written after mutex_ has been released.
  if (!sent) {
    OZM_LOG(wug::log::kWarn, 246223, "UpdatePassWord", "TCP channel not initialized.");
    return -100;
  }
  return accepted ? 0 : -100;
}

bool UpdatePWManager::CheckUserAndPassWord(const UpdatePassWordItem& item) {
  try {
    const std::string_view username = FieldText(item.username, sizeof(item.username));
    const std::string_view old_password = FieldText(item.old_password, sizeof(item.old_password));
    const std::string_view new_password = FieldText(item.new_password, sizeof(item.new_password));

    if (!CheckUsernameLength(username)) return false;
    bool same_user = false;
    {
      std::lock_guard<std::mutex> lock(login_mutex_);
      // The comparison is exact and case-sensitive. An empty login name refuses every request.
      same_user = !login_username_.empty() && username == login_username_;
    }
    if (!same_user) {
      OZM_LOG(wug::log::kWarn, 246229, "CheckUserAndPassWord",
              "The request username is different from the login username.");
      return false;
    }
    // Both lengths are checked before the comparison, so two empty passwords are reported as
    // empty, not as equal.
    if (!CheckPassWordLength(old_password) || !CheckPassWordLength(new_password)) return false;
    if (old_password == new_password) {
      OZM_LOG(wug::log::kWarn, 246230, "CheckUserAndPassWord",
              "Old password and new password cannot be the same.");
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    // Only the exception text is logged, never the item's fields.
    OZM_LOG(wug::log::kWarn, 246231, "CheckUserAndPassWord", "e.what() is {1}.", e.what());
    return false;
  }
}

bool UpdatePWManager::CheckUsernameLength(std::string_view username) {
  if (username.empty()) {
    OZM_LOG(wug::log::kWarn, 246225, "CheckUsernameLength", "Username cannot be empty.");
    return false;
  }
  if (username.size() > kMaxUsernameLength) {
    OZM_LOG(wug::log::kWarn, 246226, "CheckUsernameLength",
            "Username length should be less than 32.");
    return false;
  }
  return true;
}

bool UpdatePWManager::CheckPassWordLength(std::string_view password) {
  if (password.empty()) {
    OZM_LOG(wug::log::kWarn, 246227, "CheckPassWordLength", "Password cannot be empty.");
    return false;
  }
  if (password.size() > kMaxPassWordLength) {
    OZM_LOG(wug::log::kWarn, 246228, "CheckPassWordLength",
            "Password length should be less than 64.");
    return false;
  }
  return true;
}

bool UpdatePWManager::CheckUserChannel() { return true; }

}  // namespace ozm::wjp
