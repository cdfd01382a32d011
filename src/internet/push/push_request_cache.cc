/*
 * Implements the two push request caches. PushRequestCache stores each subscription request twice:
 * in total_, kept until TotalRequestSub, and in pending_, kept until RequestSub.
 * GetTimeoutRequestId lists the stale pending ids and restarts their clocks, and TimeoutRequestAdd
 * registers an entry as pending again. OtherRequestCache gives each password change its own event,
 * so the answer path can call UpdateErrorCode and then Signal to wake the thread blocked in Wait,
 * which then reads the code. Every send time comes from NowMillis, and the on_pending_ callbacks
 * run only after the locks are released.
 */
#include "internet/push/push_request_cache.h"

#include <openssl/crypto.h>

#include <chrono>
#include <cstring>

#include "common/text_field.h"
#include "common/time_scale.h"

namespace ozm {
namespace tevn {

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

// Time-outs are measured through the time-scale seam, so tests can shorten
// the 10 s and 40 s rules.
bool Older(int64_t sent_ms, uint32_t timeout_ms, int64_t now) {
  return now - sent_ms > common::ScaledMillis(timeout_ms);
}

}  // namespace

bool PushRequestCache::Add(const CacheSubscribe& entry) {
  const uint64_t id = entry.request_id;  // by value: the record is packed
  {
    std::lock_guard<std::mutex> lock(total_mutex_);
    // total_ is written before pending_, each under its own lock, so the two are never held
    // together. A repeated id overwrites both copies.
    total_[id] = entry;
  }
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    pending_[id] = entry;
  }
  // The callback runs after both locks are released, so it may call HasPending without
  // deadlocking. Add returns true in every case.
  if (on_pending_) on_pending_();
  return true;
}

bool PushRequestCache::HasPending() {
  std::lock_guard<std::mutex> lock(pending_mutex_);
  return !pending_.empty();
}

bool PushRequestCache::RequestAdd(uint64_t id, const SubscribeItem& item, bool subscribe) {
  CacheSubscribe entry;
  entry.subscribe = subscribe;
  entry.factor = false;
  entry.request_id = id;
  entry.send_time_ms = NowMillis();
  SubscribeItem copy = item;
  common::CopyText(copy.security_code, item.security_code);
  // entry.item holds the raw bytes of the item. SendSubRequest reads them back with a memcpy of
  // the same type, chosen by entry.factor.
  std::memcpy(entry.item, &copy, sizeof(copy));
  return Add(entry);
}

bool PushRequestCache::RequestAdd(uint64_t id, const SubFactorItem& item, bool subscribe) {
  CacheSubscribe entry;
  entry.subscribe = subscribe;
  entry.factor = true;
  entry.request_id = id;
  entry.send_time_ms = NowMillis();
  // The item starts zeroed, so bytes past each text's end are zero in the cached copy. Only the
  // three text fields are taken from item.
  SubFactorItem copy{};
  common::CopyText(copy.factor_type, item.factor_type);
  common::CopyText(copy.factor_sub_type, item.factor_sub_type);
  common::CopyText(copy.factor_name, item.factor_name);
  std::memcpy(entry.item, &copy, sizeof(copy));
  return Add(entry);
}

bool PushRequestCache::RequestSub(uint64_t id) {
  std::lock_guard<std::mutex> lock(pending_mutex_);
  // Only pending_ loses the id. total_ keeps it until TotalRequestSub, so the request can still be
  // replayed.
  return pending_.erase(id) > 0;
}

bool PushRequestCache::TotalRequestSub(uint64_t id) {
  std::lock_guard<std::mutex> lock(total_mutex_);
  return total_.erase(id) > 0;
}

void PushRequestCache::GetTimeoutRequestId(uint32_t timeout_ms, std::vector<uint64_t>& ids) {
  const int64_t now = NowMillis();
  std::lock_guard<std::mutex> lock(pending_mutex_);
  for (auto& [id, entry] : pending_) {
    if (Older(entry.send_time_ms, timeout_ms, now)) {
      ids.push_back(id);
      // Renewing the send time means a stale request is reported at most once per time-out.
      // Example with an unscaled 10000 ms: sent at 1000 and checked at 11500 gives 10500 > 10000,
      // so it is reported and restamped 11500; it is not reported again before 21501. At exactly
      // 10000 it is not reported.
      entry.send_time_ms = now;
    }
  }
}

bool PushRequestCache::GetSubscribeCfg(uint64_t id, CacheSubscribe& out) {
  std::lock_guard<std::mutex> lock(pending_mutex_);
  const auto found = pending_.find(id);
  if (found == pending_.end()) return false;
  out = found->second;
  return true;
}

bool PushRequestCache::TimeoutRequestAdd(const CacheSubscribe& entry) {
  const uint64_t id = entry.request_id;
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    // operator[] inserts when absent, so this restores an id that RequestSub removed. total_ is
    // left untouched.
    CacheSubscribe& stored = pending_[id];
    stored = entry;
    stored.send_time_ms = NowMillis();
  }
  if (on_pending_) on_pending_();
  return true;
}

void PushRequestCache::GetTotalSubscribe(std::map<uint64_t, CacheSubscribe>& out) {
  std::lock_guard<std::mutex> lock(total_mutex_);
  // The map is copied under the lock, so the caller can iterate without holding it, in ascending
  // id order.
  out = total_;
}

void PushRequestCache::Release() {
  {
    std::lock_guard<std::mutex> lock(total_mutex_);
    total_.clear();
  }
  // The two locks are taken one after the other, never nested.
  std::lock_guard<std::mutex> lock(pending_mutex_);
  pending_.clear();
}

bool OtherRequestCache::AddLocked(uint64_t id, const UpdatePassWordReq& req) {
  // A duplicate id is refused, and the existing entry and its waiter are left as they were.
  if (entries_.count(id) != 0) return false;
  Entry entry;
  entry.record.resend_hold = 0;
  common::CopyText(entry.record.req.user_name, req.user_name);
  common::CopyText(entry.record.req.old_password, req.old_password);
  common::CopyText(entry.record.req.new_password, req.new_password);
  entry.record.error_code = 0;
  entry.record.request_id = id;
  entry.record.send_time_ms = NowMillis();
  // Each entry has its own event. The shared_ptr lets Wait and Signal keep the event alive after
  // the entry is erased.
  entry.event = std::make_shared<AutoResetEvent>();
  entries_.emplace(id, std::move(entry));
  return true;
}

bool OtherRequestCache::AddReqIfEmpty(uint64_t id, const UpdatePassWordReq& req) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Because of short-circuit evaluation, AddLocked runs only when the table is empty.
    if (!entries_.empty() || !AddLocked(id, req)) return false;
  }
  if (on_pending_) on_pending_();
  return true;
}

bool OtherRequestCache::AddReq(uint64_t id, const UpdatePassWordReq& req) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!AddLocked(id, req)) return false;
  }
  if (on_pending_) on_pending_();
  return true;
}

void OtherRequestCache::Wipe(Entry& entry) {
  OPENSSL_cleanse(&entry.record.req, sizeof(entry.record.req));
}

bool OtherRequestCache::SubReq(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = entries_.find(id);
  if (found != entries_.end()) {
    // The request block is cleansed before the erase, so the passwords do not stay in the freed
    // map node.
    Wipe(found->second);
    entries_.erase(found);
  }
  // This returns true even when the id was absent.
  return true;
}

bool OtherRequestCache::IsEmpty() {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.empty();
}

void OtherRequestCache::IsTimeout(uint32_t timeout_ms, std::vector<uint64_t>& ids) {
  const int64_t now = NowMillis();
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [id, entry] : entries_) {
    // Unlike GetTimeoutRequestId, this does not renew the send time, so a stale id is listed on
    // every call until it is removed.
    if (Older(entry.record.send_time_ms, timeout_ms, now)) ids.push_back(id);
  }
}

int32_t OtherRequestCache::GetErrorCode(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = entries_.find(id);
  return found == entries_.end() ? -100 : found->second.record.error_code;
}

void OtherRequestCache::UpdateErrorCode(uint64_t id, int32_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = entries_.find(id);
  if (found != entries_.end()) found->second.record.error_code = code;
}

void OtherRequestCache::Signal(uint64_t id) {
  std::shared_ptr<AutoResetEvent> event;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = entries_.find(id);
    if (found == entries_.end()) return;
    event = found->second.event;
  }
  // The event is copied out under the lock and signalled after unlocking. The copy keeps it valid
  // if the entry is erased in between.
  event->signal();
}

void OtherRequestCache::Wait(uint64_t id) {
  std::shared_ptr<AutoResetEvent> event;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = entries_.find(id);
    if (found == entries_.end()) return;
    event = found->second.event;
  }
  // The wait holds no mutex, so UpdateErrorCode and Signal can still run meanwhile.
  event->wait();
}

bool OtherRequestCache::GetRequest(uint64_t id, OtherReq& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = entries_.find(id);
  if (found == entries_.end()) return false;
  out = found->second.record;
  return true;
}

void OtherRequestCache::GetTotalRequest(std::unordered_map<uint64_t, OtherReq>& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [id, entry] : entries_) out[id] = entry.record;
}

bool OtherRequestCache::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [id, entry] : entries_) {
    // Signalling under the lock works because a blocked Wait holds no lock. Each entry is wiped
    // before clear() frees it.
    entry.event->signal();
    Wipe(entry);
  }
  entries_.clear();
  return true;
}

}  // namespace tevn
}  // namespace ozm
