// Factor subscriptions and unsubscriptions, between the client core's
// request calls and the push channels.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "coloc/channels/wjp_requests.h"
#include "ozm/wjp/ozm_records.h"

namespace ozm::wjp {

// One accepted factor subscription or unsubscription, kept for the replay
// after every push logon. Texts are NUL-padded.
struct PreFactorSubItem {
  uint16_t msg_type;  // datatype::kFactorSubscribeReq (7) or kFactorUnSubscribeReq (8)
  char factor_type[64];
  char factor_sub_type[64];
  char factor_name[64];
};

// Static members only; there are no objects of this class.
//
// Threads: the core calls Release on its stop path and Subscribe /
// UnSubscribe from application threads under its subscription-and-query
// mutex. The push channel set installs and clears the callbacks, and the
// push channel reads the saved list after each logon on its engine thread.
//
// mutex_ guards subscribe_cb_, unsubscribe_cb_ and vec_factor_items_. It is
// held across each send callback, so sending and saving an item is one step
// against the replay's copy of the list, and ClearCallbacks returns only when
// no call through the old callbacks is running; the callbacks must not call
// back into this class. This class's own log lines are written with mutex_
// released. Lock order: the core's subscription-and-query mutex, then
// mutex_, then whatever the send callbacks lock.
//
// Whether the user may receive a factor is not checked here; the push
// channel checks each request against the user's factor permissions.
class FactorSubManager {
 public:
  using FactorSubscribeCb =
      std::function<bool(const ozm::protocol::wjp::WJPFactorSubscriptionReq*)>;

  static const std::string _module_name;

  FactorSubManager() = delete;

  // Empties the saved list; the callbacks stay.
  static void Release();

  // An empty callable clears the callback. Waits for a request in progress.
  static void SetSubscribeCb(const FactorSubscribeCb& cb);
  static void SetUnSubscribeCb(const FactorSubscribeCb& cb);
  // Clears both callbacks. After it returns no call through them runs or
  // will run; requests are still checked and saved for the next replay.
  static void ClearCallbacks();

  // Checks the items in array order; each accepted item is sent through the
  // callback when one is set, and saved. The first illegal item ends the
  // call with -100, leaving the items before it sent and saved. 0 otherwise.
  static int Subscribe(const SubFactorItem* items, uint32_t count);
  static int UnSubscribe(const SubFactorItem* items, uint32_t count);

  // A copy of the saved list in the order accepted, taken under mutex_, for
  // the replay after a logon.
  static std::vector<PreFactorSubItem> GetPreSubFactorItems();
  // As above, and runs `while_locked` under mutex_ right after the copy (see
  // SubscribeManager::GetPreSubscribeItems).
  static std::vector<PreFactorSubItem> GetPreSubFactorItems(
      const std::function<void()>& while_locked);

  // Every text shorter than 64 characters; the first that is not is logged.
  static bool CheckSubFactorItemLength(SubFactorItem item);
  // The wildcard rule: "all" (exactly) in one position requires "all" in
  // every later position. A violation is logged.
  static bool CheckSubFactorpermission(SubFactorItem item);
  // Requests are accepted whatever channels the service list granted.
  static bool CheckUserChannel();

 private:
  static int Apply(const SubFactorItem* items, uint32_t count, uint16_t msg_type);
  // Runs under mutex_.
  static void SavePreFactorSubItems(const SubFactorItem& item, uint16_t msg_type);

  static std::mutex mutex_;
  static std::vector<PreFactorSubItem> vec_factor_items_;
  static FactorSubscribeCb subscribe_cb_;
  static FactorSubscribeCb unsubscribe_cb_;
};

}  // namespace ozm::wjp
