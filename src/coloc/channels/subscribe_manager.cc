/*
 * Keeps the push subscriptions in static members guarded by one mutex: a table of current
 * subscriptions, the list of every accepted request in order for the replay after a push logon,
 * and the two callbacks that forward requests to the channels. Subscribe and UnSubscribe share
 * Apply, which checks the items without the lock, then records, sends and saves each accepted item
 * under mutex_, and logs the rejected item's warning after releasing it. Init swaps in a fresh
 * table. Release, the callback setters and ClearCallbacks move the old objects out under the lock
 * and destroy them after it is released.
 */
#include "coloc/channels/subscribe_manager.h"

#include <cstring>
#include <exception>
#include <utility>

#include "common/item_header.h"
#include "common/log_call.h"

namespace ozm::wjp {
namespace {

using ozm::protocol::wjp::CopyTextField;
using ozm::protocol::wjp::FieldText;
using ozm::protocol::wjp::WJPSubscriptionReq;

// 31 characters is the longest code accepted, so a code of 32 or more fails, matching
// CheckCodeLength's "less than 32".
constexpr size_t kMaxCodeLength = 31;
// Data-type bits 0x1 to 0x1000; a flag may carry at most one of them.
constexpr uint64_t kHighestFlag = 0x1000;

// The markets of Utils::ConvertToMarketType; 0 stands for every market.
constexpr uint32_t kLegalMarkets[] = {0, 2, 3, 4, 5, 6, 7, 101, 102, 103, 201};

bool IsLegalMarket(uint32_t market) {
  for (uint32_t legal : kLegalMarkets) {
    if (legal == market) return true;
  }
  return false;
}

// flag & (flag - 1) clears the lowest set bit, so zero means a single bit: 0x40 & 0x3F is 0 and
// passes; 0x41 leaves 0x40 and fails; 0x2000 is a single bit but above kHighestFlag and fails.
bool IsLegalFlag(uint64_t flag) {
  return flag == 0 || (flag <= kHighestFlag && (flag & (flag - 1)) == 0);
}

bool IsLegalCode(std::string_view code) { return code.size() <= kMaxCodeLength; }

// The same checks as CheckCodeLength, CheckMarket and CheckFlag, without
// their log lines, so the array can be scanned before mutex_ is taken.
bool IsLegalItem(const SubscribeItem& item) {
  // The code is measured as FieldText reads it from the item's fixed-size field.
  return IsLegalCode(FieldText(item.security_code, sizeof(item.security_code))) &&
         IsLegalMarket(item.market) && IsLegalFlag(item.flag);
}

WJPSubscriptionReq BuildRequest(const SubscribeItem& item) {
  WJPSubscriptionReq req;
  req.flag = item.flag;
  req.market = item.market;
  CopyTextField(req.security_code, sizeof(req.security_code),
                FieldText(item.security_code, sizeof(item.security_code)));
  return req;
}

}  // namespace

const std::string SubscribeManager::_module_name = "SubscribeManager";
std::mutex SubscribeManager::mutex_;
std::vector<PreSubscribeItem> SubscribeManager::vec_items_;
std::unique_ptr<ozm::modules::OZMSubcriber> SubscribeManager::ozm_subcribe_;
SubscribeManager::SubscribeCb SubscribeManager::subscribe_cb_;
SubscribeManager::SubscribeCb SubscribeManager::unsubscribe_cb_;

bool SubscribeManager::Init() {
  OZM_LOG(wug::log::kInfo, 245722, "Check SubscribeManager", "Begin to init subscribe manager");
  std::unique_ptr<ozm::modules::OZMSubcriber> previous;
  try {
    auto table = std::make_unique<ozm::modules::OZMSubcriber>();
    std::lock_guard<std::mutex> lock(mutex_);
    // The previous table is moved into `previous` and destroyed when Init returns, after the lock
    // is released; a throw from creating the table leaves the old table in place.
    previous = std::exchange(ozm_subcribe_, std::move(table));
  } catch (const std::exception& e) {
    OZM_LOG(wug::log::kError, 245723, "Check Init", "Init subscribe manager failed, error = {1}",
            e.what());
    return false;
  }
  OZM_LOG(wug::log::kInfo, 245724, "Check SubscribeManager", "Success to init subscribe manager");
  return true;
}

void SubscribeManager::Release() {
  OZM_LOG(wug::log::kInfo, 245729, "Check SubscribeManager", "Begin to release subscribe manager");
  std::unique_ptr<ozm::modules::OZMSubcriber> table;
  std::vector<PreSubscribeItem> items;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a table the saved list stays as well.
    if (!ozm_subcribe_) return;
    table = std::move(ozm_subcribe_);
    // The swap empties vec_items_ under the lock; the old entries are destroyed when Release
    // returns.
    items.swap(vec_items_);
  }
  // The old table and list are destroyed here, outside mutex_.
  table.reset();
  OZM_LOG(wug::log::kInfo, 245730, "Check SubscribeManager",
          "Success to release subscribe manager");
}

void SubscribeManager::SetSubscribeCb(const SubscribeCb& cb) {
  // The copy is made before the lock, and the old callable swapped into it is destroyed after the
  // lock is released, because the lock_guard, declared later, is destroyed first.
  SubscribeCb replacement = cb;
  std::lock_guard<std::mutex> lock(mutex_);
  subscribe_cb_.swap(replacement);
}

void SubscribeManager::SetUnSubscribeCb(const SubscribeCb& cb) {
  SubscribeCb replacement = cb;
  std::lock_guard<std::mutex> lock(mutex_);
  unsubscribe_cb_.swap(replacement);
}

void SubscribeManager::ClearCallbacks() {
  SubscribeCb old_subscribe;
  SubscribeCb old_unsubscribe;
  std::lock_guard<std::mutex> lock(mutex_);
  old_subscribe.swap(subscribe_cb_);
  old_unsubscribe.swap(unsubscribe_cb_);
}

int SubscribeManager::Subscribe(const SubscribeItem* items, uint32_t count) {
  return Apply(items, count, datatype::kSubscribeReq);
}

int SubscribeManager::UnSubscribe(const SubscribeItem* items, uint32_t count) {
  return Apply(items, count, datatype::kUnSubscribeReq);
}

int SubscribeManager::Apply(const SubscribeItem* items, uint32_t count, uint16_t msg_type) {
  if (!CheckUserChannel()) return -100;
  // A zero count returns 0 even with null items; null items with a nonzero count give -100.
  if (count == 0) return 0;
  if (items == nullptr) return -100;

  // Items are handled in array order up to the first illegal one; finding it
  // first lets its warning be written after mutex_ is released.
  uint32_t accepted = 0;
  while (accepted < count && IsLegalItem(items[accepted])) ++accepted;

  try {
    std::lock_guard<std::mutex> lock(mutex_);
    // The callback is chosen with the lock held, so ClearCallbacks cannot return while this loop
    // still calls through the old one.
    const SubscribeCb& send = msg_type == datatype::kSubscribeReq ? subscribe_cb_ : unsubscribe_cb_;
    for (uint32_t i = 0; i < accepted; ++i) {
      const SubscribeItem item = items[i];
      const std::string code(FieldText(item.security_code, sizeof(item.security_code)));
      // Without a table (before Init or after Release) the item is still sent and saved.
      if (ozm_subcribe_) {
        if (msg_type == datatype::kSubscribeReq) {
          ozm_subcribe_->Subcribe(item.market, item.flag, code.c_str());
        } else {
          ozm_subcribe_->UnSubcribe(item.market, item.flag, code.c_str());
        }
      }
      if (send) {
        const WJPSubscriptionReq req = BuildRequest(item);
        // The result is not used: an item a channel could not send stays
        // saved and goes out with the next replay.
        try {
          // An exception from the callback is swallowed, so one failed send neither stops later
          // items nor keeps this item from being saved.
          send(&req);
        } catch (...) {
        }
      }
      SavePreSubItems(item, msg_type);
    }
  } catch (const std::exception&) {
    // A throw here (an allocation failing in the string or the vector, say) returns -100; the
    // items already handled stay recorded, sent and saved.
    return -100;
  }

  if (accepted == count) return 0;
  const SubscribeItem rejected = items[accepted];
  // The logging checks run in the same order as IsLegalItem and stop at the first failure, so
  // exactly one warning is written for the rejected item.
  if (CheckCodeLength(FieldText(rejected.security_code, sizeof(rejected.security_code)))) {
    if (CheckMarket(rejected.market)) CheckFlag(rejected.flag);
  }
  return -100;
}

void SubscribeManager::SavePreSubItems(const SubscribeItem& item, uint16_t msg_type) {
  PreSubscribeItem saved;
  saved.msg_type = msg_type;
  saved.market = item.market;
  saved.flag = item.flag;
  CopyTextField(saved.security_code, sizeof(saved.security_code),
                FieldText(item.security_code, sizeof(item.security_code)));
  // Every accepted subscribe and unsubscribe is appended, repeats included, until Release empties
  // the list.
  vec_items_.push_back(saved);
}

std::vector<PreSubscribeItem> SubscribeManager::GetPreSubscribeItems() {
  std::lock_guard<std::mutex> lock(mutex_);
  return vec_items_;
}

std::vector<PreSubscribeItem> SubscribeManager::GetPreSubscribeItems(
    const std::function<void()>& while_locked) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<PreSubscribeItem> copy = vec_items_;
  // Runs after the copy with the lock still held, so no Apply can slip in between.
  if (while_locked) while_locked();
  return copy;
}

bool SubscribeManager::IsSubscribed(uint8_t market, uint64_t bit, std::string_view code) {
  std::lock_guard<std::mutex> lock(mutex_);
  return ozm_subcribe_ && ozm_subcribe_->IsSubscribed(market, bit, code);
}

bool SubscribeManager::CheckMarket(uint32_t market) {
  if (IsLegalMarket(market)) return true;
  OZM_LOG(wug::log::kWarn, 245725, "Check SubscribeItem", "market is illegal, value = {1}", market);
  return false;
}

bool SubscribeManager::CheckFlag(uint64_t flag) {
  if (IsLegalFlag(flag)) return true;
  OZM_LOG(wug::log::kWarn, 245726, "Check SubscribeItem", "flag is illegal, value = {1}", flag);
  return false;
}

bool SubscribeManager::CheckCodeLength(std::string_view code) {
  if (IsLegalCode(code)) return true;
  OZM_LOG(wug::log::kWarn, 245728, "Check SubscribeManager", "Code length should be less than 32.");
  return false;
}

// Always true, so a request is never refused for this reason.
bool SubscribeManager::CheckUserChannel() { return true; }

}  // namespace ozm::wjp
