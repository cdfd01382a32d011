// Subscriptions and unsubscriptions of pushed data, between the client
// core's request calls and the push channels.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "coloc/channels/ozm_subcriber.h"
#include "coloc/channels/wjp_requests.h"
#include "ozm/wjp/ozm_records.h"

namespace ozm::wjp {

// One accepted subscription or unsubscription, kept for the replay after
// every push logon.
struct PreSubscribeItem {
  uint16_t msg_type;  // datatype::kSubscribeReq (5) or kUnSubscribeReq (6)
  uint8_t market;
  uint64_t flag;
  char security_code[16];  // first 16 bytes of the code; no NUL when 16 or more
};

// Static members only; there are no objects of this class.
//
// Threads: the core calls Init and Release on its start and stop path and
// Subscribe / UnSubscribe from application threads, already under its
// subscription-and-query mutex. The push channel set installs and clears the
// callbacks when it starts and before it is released, and the push channel
// reads the saved list after each logon on its engine thread.
//
// mutex_ guards subscribe_cb_, unsubscribe_cb_, vec_items_ and ozm_subcribe_.
// It is held across each send callback, so recording, sending and saving an
// item is one step against the replay's copy of the list, and ClearCallbacks
// returns only when no call through the old callbacks is running. The
// callbacks therefore must not call back into this class. This class's own
// log lines are written with mutex_ released.
//
// Lock order: the core's subscription-and-query mutex, then mutex_, then the
// subscription table's mutex; whatever the send callbacks lock comes after
// mutex_.
class SubscribeManager {
 public:
  using SubscribeCb = std::function<bool(const ozm::protocol::wjp::WJPSubscriptionReq*)>;

  static const std::string _module_name;

  SubscribeManager() = delete;

  // Creates a new, empty subscription table. False only when that fails.
  static bool Init();
  // Destroys the table and empties the saved list; the callbacks stay.
  // Without a table (no Init since the last Release) nothing changes.
  static void Release();

  // An empty callable clears the callback. Waits for a request in progress.
  static void SetSubscribeCb(const SubscribeCb& cb);
  static void SetUnSubscribeCb(const SubscribeCb& cb);
  // Clears both callbacks. After it returns no call through them runs or
  // will run; requests are still checked, recorded and saved, and reach the
  // server with the next replay.
  static void ClearCallbacks();

  // Checks the items in array order. Each accepted item is recorded in the
  // table, sent through the callback when one is set, and saved. The first
  // illegal item ends the call with -100; the items before it stay recorded,
  // sent and saved, the ones after it are not looked at. 0 otherwise.
  static int Subscribe(const SubscribeItem* items, uint32_t count);
  static int UnSubscribe(const SubscribeItem* items, uint32_t count);

  // A copy of the saved list in the order accepted, taken under mutex_, for
  // the replay after a logon.
  static std::vector<PreSubscribeItem> GetPreSubscribeItems();
  // As above, and runs `while_locked` under mutex_ right after the copy: what
  // it sees of the channels' state matches the copy exactly (a request is
  // either in the copy or was handed to the channels after it). It must not
  // call into this class.
  static std::vector<PreSubscribeItem> GetPreSubscribeItems(
      const std::function<void()>& while_locked);

  // Whether the table counts `code` of `market` as subscribed for the single
  // data-type bit `bit` (empty code: every code). False without a table.
  static bool IsSubscribed(uint8_t market, uint64_t bit, std::string_view code);

  // The item checks; each logs its warning when it fails.
  // Market 0 (every market) or one of the known market numbers.
  static bool CheckMarket(uint32_t market);
  // Flag 0 (every data type) or a single bit from 0x1 to 0x1000.
  static bool CheckFlag(uint64_t flag);
  // Fewer than 32 characters.
  static bool CheckCodeLength(std::string_view code);
  // Requests are accepted whatever channels the service list granted: without
  // a push channel they are saved for the first logon.
  static bool CheckUserChannel();

 private:
  static int Apply(const SubscribeItem* items, uint32_t count, uint16_t msg_type);
  // Runs under mutex_.
  static void SavePreSubItems(const SubscribeItem& item, uint16_t msg_type);

  static std::mutex mutex_;
  static std::vector<PreSubscribeItem> vec_items_;
  static std::unique_ptr<ozm::modules::OZMSubcriber> ozm_subcribe_;
  static SubscribeCb subscribe_cb_;
  static SubscribeCb unsubscribe_cb_;
};

}  // namespace ozm::wjp
