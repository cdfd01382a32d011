// The push link's request caches: PushRequestCache keeps the subscription
// requests (pending ones, re-sent when unanswered, and the total set,
// replayed after every logon); OtherRequestCache keeps the pending password
// change and wakes its waiter.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/auto_reset_event.h"
#include "internet/push/cache_subscribe.h"
#include "ozm/tevn/tevn_records.h"

namespace ozm {
namespace tevn {

// Any thread. total_mutex_ guards total_, pending_mutex_ guards pending_; no
// operation holds both at once.
class PushRequestCache {
 public:
  // Called, with no lock held, after a request has become pending. Set
  // before the cache is shared.
  void SetOnPending(std::function<void()> on_pending) { on_pending_ = std::move(on_pending); }
  // True while a request waits for its answer.
  bool HasPending();
  bool RequestAdd(uint64_t id, const SubscribeItem& item, bool subscribe);
  bool RequestAdd(uint64_t id, const SubFactorItem& item, bool subscribe);
  // Removes id from the pending table; true when there was an entry.
  bool RequestSub(uint64_t id);
  // Removes id from the total set; true when there was an entry.
  bool TotalRequestSub(uint64_t id);
  // Appends every pending id older than `timeout_ms` and renews its send
  // time.
  void GetTimeoutRequestId(uint32_t timeout_ms, std::vector<uint64_t>& ids);
  bool GetSubscribeCfg(uint64_t id, CacheSubscribe& out);
  // Registers `entry` as pending with a fresh send time.
  bool TimeoutRequestAdd(const CacheSubscribe& entry);
  void GetTotalSubscribe(std::map<uint64_t, CacheSubscribe>& out);
  void Release();

 private:
  bool Add(const CacheSubscribe& entry);

  std::mutex total_mutex_;
  std::map<uint64_t, CacheSubscribe> total_;
  std::mutex pending_mutex_;
  std::unordered_map<uint64_t, CacheSubscribe> pending_;
  std::function<void()> on_pending_;
};

#pragma pack(push, 1)
// One pending password change. The event is not part of the packed record:
// the cache keeps it beside the entry.
struct OtherReq {
  int32_t resend_hold = 0;  // the re-send after a logon skips entries not 0
  UpdatePassWordReq req{};
  int32_t error_code = 0;
  uint64_t request_id = 0;
  int64_t send_time_ms = 0;
};
#pragma pack(pop)
static_assert(sizeof(OtherReq) == 184, "OtherReq without its event");

// Any thread. mutex_ guards entries_; Wait blocks on the entry's event with
// the mutex released, holding its own share of the event.
class OtherRequestCache {
 public:
  // Called, with no lock held, after a change has been registered. Set
  // before the cache is shared.
  void SetOnPending(std::function<void()> on_pending) { on_pending_ = std::move(on_pending); }
  // Registers the change unless one is pending already: the test and the
  // registration are one step, so two changes at once cannot both pass.
  bool AddReqIfEmpty(uint64_t id, const UpdatePassWordReq& req);
  // False when id is present already.
  bool AddReq(uint64_t id, const UpdatePassWordReq& req);
  bool SubReq(uint64_t id);
  bool IsEmpty();
  void IsTimeout(uint32_t timeout_ms, std::vector<uint64_t>& ids);
  // -100 when id is absent.
  int32_t GetErrorCode(uint64_t id);
  void UpdateErrorCode(uint64_t id, int32_t code);
  void Signal(uint64_t id);
  // Blocks until the entry's event is signalled; at once when id is absent.
  void Wait(uint64_t id);
  bool GetRequest(uint64_t id, OtherReq& out);
  void GetTotalRequest(std::unordered_map<uint64_t, OtherReq>& out);
  // Wakes every waiter, then forgets every entry (a woken waiter reads
  // -100). The passwords held are wiped.
  bool Release();

 private:
  struct Entry {
    OtherReq record;
    std::shared_ptr<AutoResetEvent> event;
  };
  bool AddLocked(uint64_t id, const UpdatePassWordReq& req);
  static void Wipe(Entry& entry);

  std::mutex mutex_;
  std::unordered_map<uint64_t, Entry> entries_;
  std::function<void()> on_pending_;
};

// Steady-clock milliseconds, the time base of the request caches' send
// times: only their time-outs read them, and a step of the wall clock must
// neither fire nor hold back a re-send.
int64_t NowMillis();

}  // namespace tevn
}  // namespace ozm
