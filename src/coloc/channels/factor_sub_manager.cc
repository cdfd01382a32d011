/*
 * Checks factor subscription items, sends each accepted one through an installed callback and
 * keeps it for replay. Subscribe and UnSubscribe both go through Apply, which first finds the
 * first illegal item without holding the lock. Under mutex_ it then builds a request for each item
 * before that point, calls the matching callback if one is set, and saves the item. After the lock
 * is released it logs why the rejected item failed. One static mutex_ guards both callbacks and
 * the saved list shared with the replay readers.
 */
#include "coloc/channels/factor_sub_manager.h"

#include <exception>
#include <string_view>

#include "common/item_header.h"
#include "common/log_call.h"

namespace ozm::wjp {
namespace {

using ozm::protocol::wjp::CopyTextField;
using ozm::protocol::wjp::FieldText;
using ozm::protocol::wjp::WJPFactorSubscriptionReq;

// Byte width of every text field. A field is legal only if a NUL appears within it, so it can hold
// at most 63 characters.
constexpr size_t kFactorTextWidth = 64;
// Only text equal to this, case included, counts as the wildcard.
constexpr std::string_view kWildcard = "all";

// What is wrong with an item, in the order the checks find it.
enum class FactorFault {
  kNone,
  kTypeLength,
  kSubTypeLength,
  kNameLength,
  // Each name reads type, sub-type and name in that order, with All for the wildcard and Xxx for
  // specific text.
  kAllXxxXxx,
  kXxxAllXxx,
  kAllAllXxx,
  kAllXxxAll,
};

// A field without a NUL is 64 characters long and so too long.
bool IsShortEnough(const char* field) {
  // strnlen returns 64 when none of the 64 bytes is NUL, so such a field fails; a 10-character
  // field gives 10 < 64 and passes.
  return strnlen(field, kFactorTextWidth) < kFactorTextWidth;
}

bool IsWildcard(const char* field) { return FieldText(field, kFactorTextWidth) == kWildcard; }

FactorFault LengthFault(const SubFactorItem& item) {
  if (!IsShortEnough(item.factor_type)) return FactorFault::kTypeLength;
  if (!IsShortEnough(item.factor_sub_type)) return FactorFault::kSubTypeLength;
  if (!IsShortEnough(item.factor_name)) return FactorFault::kNameLength;
  return FactorFault::kNone;
}

// Examples: "all x all" gives kAllXxxAll, "all all all" gives kNone, "x all all" gives kNone and
// "x x all" gives kNone.
FactorFault WildcardFault(const SubFactorItem& item) {
  const bool type_all = IsWildcard(item.factor_type);
  const bool sub_type_all = IsWildcard(item.factor_sub_type);
  const bool name_all = IsWildcard(item.factor_name);
  if (type_all) {
    if (sub_type_all) return name_all ? FactorFault::kNone : FactorFault::kAllAllXxx;
    return name_all ? FactorFault::kAllXxxAll : FactorFault::kAllXxxXxx;
  }
  // Without a wildcard type, the only rejected form is a wildcard sub-type followed by a specific
  // name; a wildcard name on its own is allowed.
  if (sub_type_all && !name_all) return FactorFault::kXxxAllXxx;
  return FactorFault::kNone;
}

// The && stops after a length fault, so the wildcard check runs only on fields known to end within
// 64 bytes.
bool IsLegalItem(const SubFactorItem& item) {
  return LengthFault(item) == FactorFault::kNone && WildcardFault(item) == FactorFault::kNone;
}

std::string Text(const char* field) { return std::string(FieldText(field, kFactorTextWidth)); }

WJPFactorSubscriptionReq BuildRequest(const SubFactorItem& item) {
  WJPFactorSubscriptionReq req;
  CopyTextField(req.factor_type, sizeof(req.factor_type), FieldText(item.factor_type, 64));
  CopyTextField(req.factor_sub_type, sizeof(req.factor_sub_type),
                FieldText(item.factor_sub_type, 64));
  CopyTextField(req.factor_name, sizeof(req.factor_name), FieldText(item.factor_name, 64));
  return req;
}

}  // namespace

const std::string FactorSubManager::_module_name = "FactorSubManager";
std::mutex FactorSubManager::mutex_;
std::vector<PreFactorSubItem> FactorSubManager::vec_factor_items_;
FactorSubManager::FactorSubscribeCb FactorSubManager::subscribe_cb_;
FactorSubManager::FactorSubscribeCb FactorSubManager::unsubscribe_cb_;

// Swapping into a local means the old elements are destroyed after mutex_ is released.
void FactorSubManager::Release() {
  OZM_LOG(wug::log::kInfo, 246180, "Check FactorSubManager", "Begin to release subscribe manager");
  std::vector<PreFactorSubItem> items;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    items.swap(vec_factor_items_);
  }
  OZM_LOG(wug::log::kInfo, 246181, "Check FactorSubManager",
          "Success to release subscribe manager");
}

void FactorSubManager::SetSubscribeCb(const FactorSubscribeCb& cb) {
  // The copy is made before locking. The old callable ends up in replacement, which is declared
  // before the lock_guard and so is destroyed after the lock is released.
  FactorSubscribeCb replacement = cb;
  std::lock_guard<std::mutex> lock(mutex_);
  subscribe_cb_.swap(replacement);
}

void FactorSubManager::SetUnSubscribeCb(const FactorSubscribeCb& cb) {
  FactorSubscribeCb replacement = cb;
  std::lock_guard<std::mutex> lock(mutex_);
  unsubscribe_cb_.swap(replacement);
}

void FactorSubManager::ClearCallbacks() {
  // Both old callables are destroyed only after the lock_guard has released mutex_.
  FactorSubscribeCb old_subscribe;
  FactorSubscribeCb old_unsubscribe;
  std::lock_guard<std::mutex> lock(mutex_);
  old_subscribe.swap(subscribe_cb_);
  old_unsubscribe.swap(unsubscribe_cb_);
}

int FactorSubManager::Subscribe(const SubFactorItem* items, uint32_t count) {
  return Apply(items, count, datatype::kFactorSubscribeReq);
}

int FactorSubManager::UnSubscribe(const SubFactorItem* items, uint32_t count) {
  return Apply(items, count, datatype::kFactorUnSubscribeReq);
}

int FactorSubManager::Apply(const SubFactorItem* items, uint32_t count, uint16_t msg_type) {
  if (!CheckUserChannel()) return -100;
  // A zero count succeeds even when items is null.
  if (count == 0) return 0;
  if (items == nullptr) return -100;

  // Items are handled in array order up to the first illegal one; finding it
  // first lets its warning be written after mutex_ is released.
  uint32_t accepted = 0;
  while (accepted < count && IsLegalItem(items[accepted])) ++accepted;

  // Catches failures such as a failed push_back and returns -100. Items handled before the failure
  // stay sent and saved.
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    const FactorSubscribeCb& send =
        msg_type == datatype::kFactorSubscribeReq ? subscribe_cb_ : unsubscribe_cb_;
    for (uint32_t i = 0; i < accepted; ++i) {
      // Without a callback the item is still saved, so it goes out with the next replay.
      if (send) {
        const WJPFactorSubscriptionReq req = BuildRequest(items[i]);
        // The result is not used: an item a channel could not send stays
        // saved and goes out with the next replay.
        try {
          send(&req);
        } catch (...) {
        }
      }
      SavePreFactorSubItems(items[i], msg_type);
    }
  } catch (const std::exception&) {
    return -100;
  }

  if (accepted == count) return 0;
  // Only logs the reason. The wildcard warning is written only when the lengths pass. Example:
  // with 3 items where the second is illegal, the first is sent and saved, the call returns -100,
  // and the third is never looked at.
  if (CheckSubFactorItemLength(items[accepted])) CheckSubFactorpermission(items[accepted]);
  return -100;
}

void FactorSubManager::SavePreFactorSubItems(const SubFactorItem& item, uint16_t msg_type) {
  PreFactorSubItem saved;
  saved.msg_type = msg_type;
  CopyTextField(saved.factor_type, sizeof(saved.factor_type), FieldText(item.factor_type, 64));
  CopyTextField(saved.factor_sub_type, sizeof(saved.factor_sub_type),
                FieldText(item.factor_sub_type, 64));
  CopyTextField(saved.factor_name, sizeof(saved.factor_name), FieldText(item.factor_name, 64));
  // Subscriptions and unsubscriptions go into one list with no merging or deduplication, so a
  // replay repeats them in acceptance order.
  vec_factor_items_.push_back(saved);
}

std::vector<PreFactorSubItem> FactorSubManager::GetPreSubFactorItems() {
  std::lock_guard<std::mutex> lock(mutex_);
  return vec_factor_items_;
}

std::vector<PreFactorSubItem> FactorSubManager::GetPreSubFactorItems(
    const std::function<void()>& while_locked) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<PreFactorSubItem> copy = vec_factor_items_;
  // The callable runs before the lock is released, so no Apply can send or save an item between
  // the copy and this call.
  if (while_locked) while_locked();
  return copy;
}

bool FactorSubManager::CheckSubFactorItemLength(SubFactorItem item) {
  const FactorFault fault = LengthFault(item);
  if (fault == FactorFault::kNone) return true;
  const std::string type = Text(item.factor_type);
  const std::string sub_type = Text(item.factor_sub_type);
  const std::string name = Text(item.factor_name);
  switch (fault) {
    case FactorFault::kTypeLength:
      OZM_LOG(wug::log::kWarn, 246173, "Check FactorSubManager",
              "The factor_type length should be less than 64, the SubFactorItem is {1} {2} {3}",
              type, sub_type, name);
      break;
    case FactorFault::kSubTypeLength:
      OZM_LOG(wug::log::kWarn, 246174, "Check FactorSubManager",
              "The factor_sub_type length should be less than 64, the SubFactorItem is {1} {2} {3}",
              type, sub_type, name);
      break;
    // Covers kNameLength; kNone has already returned above.
    default:
      OZM_LOG(wug::log::kWarn, 246175, "Check FactorSubManager",
              "The factor_name length should be less than 64, the SubFactorItem is {1} {2} {3}",
              type, sub_type, name);
      break;
  }
  return false;
}

bool FactorSubManager::CheckSubFactorpermission(SubFactorItem item) {
  switch (WildcardFault(item)) {
    case FactorFault::kNone:
      return true;
    case FactorFault::kAllXxxXxx:
      OZM_LOG(wug::log::kWarn, 246176, "Check CheckSubFactorpermission",
              "The SubFactorItem does not support \"all xxx xxx\" form.");
      break;
    case FactorFault::kXxxAllXxx:
      OZM_LOG(wug::log::kWarn, 246177, "Check CheckSubFactorpermission",
              "The SubFactorItem does not support \"xxx all xxx\" form.");
      break;
    case FactorFault::kAllAllXxx:
      OZM_LOG(wug::log::kWarn, 246178, "Check CheckSubFactorpermission",
              "The SubFactorItem does not support \"all all xxx\" form.");
      break;
    // Covers kAllXxxAll. The length faults never reach here because callers check lengths first.
    default:
      OZM_LOG(wug::log::kWarn, 246179, "Check CheckSubFactorpermission",
              "The SubFactorItem does not support \"all xxx all\" form.");
      break;
  }
  return false;
}

bool FactorSubManager::CheckUserChannel() { return true; }

}  // namespace ozm::wjp
