/*
 * Keeps the table of outstanding query requests and a per-task key/value table for tripartite
 * tasks. Each request entry holds a byte copy of the request, its decoder slot, a stage clock and
 * its own wake-up event. Requests enter through AddRequest, which fills the entry in Enter, and
 * are read and touched while answers arrive. They end once through End, which wakes the Wait
 * caller, and leave through SubRequest or Release. TimeoutStatus judges them by the clocks that
 * UpdateRequestTime and Reset restart.
 */
#include "internet/query/query_request_cache.h"

#include <chrono>
#include <cstring>
#include <memory>

namespace ozm {
namespace tevn {

// Steady time, so timeout and idle arithmetic is not moved by wall-clock changes; the values only
// compare with each other.
int64_t QueryRequestCache::NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A count of 0 becomes 1 so the modulo in Enter never divides by zero; the idle clock starts at
// construction.
QueryRequestCache::QueryRequestCache(uint32_t decoder_count)
    : decoder_count_(decoder_count == 0 ? 1 : decoder_count), last_active_time_(NowMillis()) {}

// Called with mutex_ held. A repeated id reuses its entry, overwriting the fields set here and
// giving it a fresh event. Requests spread over decoders by id: with 3 decoders, id 7 gets index 1
// (7 % 3). `bytes` must fit the entry's request buffer; the factor overload asserts its request
// fills it exactly.
CacheQueryReq& QueryRequestCache::Enter(uint64_t id, QueryRequestType type, const void* request,
                                        size_t bytes) {
  CacheQueryReq& entry = requests_[id];
  entry.first_stage = 1;
  entry.type = type;
  entry.decoder_index = static_cast<int32_t>(id % decoder_count_);
  entry.last_time = NowMillis();
  entry.ended = false;
  entry.event = std::make_shared<AutoResetEvent>();
  std::memcpy(entry.request, request, bytes);
  last_active_time_ = entry.last_time;
  return entry;
}

bool QueryRequestCache::AddRequest(uint64_t id, const ReqKline& req) {
  std::lock_guard<std::mutex> lock(mutex_);
  Enter(id, kQueryKline, &req, sizeof(req));
  return true;
}

bool QueryRequestCache::AddRequest(uint64_t id, const ReqSnapshot& req) {
  std::lock_guard<std::mutex> lock(mutex_);
  Enter(id, kQuerySnapshot, &req, sizeof(req));
  return true;
}

bool QueryRequestCache::AddRequest(uint64_t id, const ReqFactor& req) {
  static_assert(sizeof(ReqFactor) == kCachedRequestBytes, "the factor request fills the copy");
  std::lock_guard<std::mutex> lock(mutex_);
  Enter(id, kQueryFactor, &req, sizeof(req));
  return true;
}

bool QueryRequestCache::AddRequest(uint64_t id, const char* security_code) {
  std::lock_guard<std::mutex> lock(mutex_);
  Enter(id, kQueryExFactor, security_code, 32);
  return true;
}

bool QueryRequestCache::AddRequest(uint64_t id, int64_t task_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  Enter(id, kQueryThirdInfo, &task_id, sizeof(task_id));
  return true;
}

// The task id is read back from the first bytes of the copied request, and its parameters are
// dropped only after mutex_ is released, so the two locks are never held together. False for an
// unknown id.
bool QueryRequestCache::SubRequest(uint64_t id) {
  bool third_info = false;
  int64_t task_id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = requests_.find(id);
    if (it == requests_.end()) return false;
    if (it->second.type == kQueryThirdInfo) {
      third_info = true;
      std::memcpy(&task_id, it->second.request, sizeof(task_id));
    }
    requests_.erase(it);
  }
  if (third_info) {
    std::lock_guard<std::mutex> lock(third_info_mutex_);
    third_info_params_.erase(task_id);
  }
  return true;
}

bool QueryRequestCache::IdExist(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.count(id) != 0;
}

bool QueryRequestCache::IsOpen(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = requests_.find(id);
  return it != requests_.end() && !it->second.ended;
}

bool QueryRequestCache::GetRequest(uint64_t id, CacheQueryReq& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = requests_.find(id);
  if (it == requests_.end()) return false;
  out = it->second;
  return true;
}

int32_t QueryRequestCache::GetStatus(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = requests_.find(id);
  return it == requests_.end() ? -100 : it->second.status;
}

void QueryRequestCache::UpdateStatus(uint64_t id, int32_t status) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = requests_.find(id);
  if (it != requests_.end()) it->second.status = status;
}

uint32_t QueryRequestCache::GetThreadId(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = requests_.find(id);
  return it == requests_.end() ? 0 : static_cast<uint32_t>(it->second.decoder_index);
}

void QueryRequestCache::UpdateRequestTime(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = requests_.find(id);
  if (it == requests_.end()) return;
  it->second.last_time = NowMillis();
  last_active_time_ = it->second.last_time;
}

void QueryRequestCache::UpdateEndTime() {
  std::lock_guard<std::mutex> lock(mutex_);
  last_active_time_ = NowMillis();
}

bool QueryRequestCache::End(uint64_t id, int32_t status, CacheQueryReq* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = requests_.find(id);
  if (it == requests_.end() || it->second.ended) return false;
  it->second.ended = true;
  it->second.status = status;
  if (it->second.event) it->second.event->signal();
  if (out != nullptr) *out = it->second;
  return true;
}

// The event is copied out under mutex_ and waited on without it, so End and Signal can still take
// the lock; the copy keeps the event alive if the entry is erased meanwhile. Returns at once for
// an unknown id.
void QueryRequestCache::Wait(uint64_t id) {
  std::shared_ptr<AutoResetEvent> event;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = requests_.find(id);
    if (it == requests_.end() || !it->second.event) return;
    event = it->second.event;
  }
  event->wait();
}

void QueryRequestCache::Signal(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = requests_.find(id);
  if (it != requests_.end() && it->second.event) it->second.event->signal();
}

bool QueryRequestCache::GetTotalRequest(RequestMap& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& entry : requests_) out.insert(entry);
  return true;
}

// With limits 30000 and 120000, a request touched at 0 is reported -1 at a tick such as 31000,
// where its clock restarts; it is reported -2 at a tick after 151000, then again each further
// 120000 while open. One call never reports both.
bool QueryRequestCache::TimeoutStatus(int64_t first_limit, int64_t final_limit, int64_t idle_limit,
                                      std::unordered_map<uint64_t, int16_t>& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = NowMillis();
  // Only an empty table is judged idle: with idle_limit 600000 and the last activity 700000 ms ago
  // this is false.
  if (requests_.empty()) return now - last_active_time_ <= idle_limit;
  for (auto& entry : requests_) {
    CacheQueryReq& req = entry.second;
    if (req.ended) continue;
    if (req.first_stage != 0 && now - req.last_time > first_limit) {
      out[entry.first] = -1;
      req.first_stage = 0;
      req.last_time = now;
    } else if (req.first_stage == 0 && now - req.last_time > final_limit) {
      out[entry.first] = -2;
      req.last_time = now;
    }
  }
  // A non-empty table counts as activity, so idle time is measured from the last tick that still
  // found requests.
  last_active_time_ = now;
  return true;
}

// Re-arms the first stage and restarts every clock, ended requests included, so no request times
// out for time spent before this call.
void QueryRequestCache::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = NowMillis();
  for (auto& entry : requests_) {
    entry.second.first_stage = 1;
    entry.second.last_time = now;
  }
  last_active_time_ = now;
}

// Waiters are woken before their entries go; the task parameters are cleared only after mutex_ is
// released.
void QueryRequestCache::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : requests_) {
      if (entry.second.event) entry.second.event->signal();
    }
    requests_.clear();
  }
  std::lock_guard<std::mutex> lock(third_info_mutex_);
  third_info_params_.clear();
}

int64_t QueryRequestCache::last_active_time() {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_active_time_;
}

size_t QueryRequestCache::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

int32_t QueryRequestCache::SetThirdInfoParam(int64_t task_id, const std::string& key,
                                             const std::string& value) {
  std::lock_guard<std::mutex> lock(third_info_mutex_);
  third_info_params_[task_id][key] = value;
  return 0;
}

// -84 both for an unknown task and for a task with no "function_id" key.
int32_t QueryRequestCache::CheckThirdInfo(int64_t task_id, std::string& function_id) {
  std::lock_guard<std::mutex> lock(third_info_mutex_);
  auto it = third_info_params_.find(task_id);
  if (it == third_info_params_.end()) return -84;
  auto key = it->second.find("function_id");
  if (key == it->second.end()) return -84;
  function_id = key->second;
  return 0;
}

// `out` is cleared first, so it is empty whenever the result is false.
bool QueryRequestCache::GetThirdInfoMap(uint64_t task_id, ThirdInfoMap& out) {
  out.clear();
  std::lock_guard<std::mutex> lock(third_info_mutex_);
  auto it = third_info_params_.find(static_cast<int64_t>(task_id));
  if (it == third_info_params_.end()) return false;
  out = it->second;
  return true;
}

}  // namespace tevn
}  // namespace ozm
