// The outstanding requests of the internet query channel, by request id, and
// the key/value parameters of tripartite-information tasks.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "internet/query/query_types.h"
#include "ozm/tevn/tevn_records.h"

namespace ozm {
namespace tevn {

// Any thread calls any operation: synchronous callers, the request thread,
// the I/O thread, the decoders, the supervision and the reconnect thread.
// mutex_ guards requests_ and last_active_time_; third_info_mutex_ guards
// third_info_params_; no operation holds both. Wait blocks with no lock held.
//
// A request ends exactly once: End marks it ended under mutex_ and only the
// caller that got true writes the final status, delivers and counts the
// request out. Times are steady milliseconds (the time-scale seam shortens
// the limits compared with them, not the clock).
class QueryRequestCache {
 public:
  using ThirdInfoMap = std::unordered_map<std::string, std::string>;
  using RequestMap = std::unordered_map<uint64_t, CacheQueryReq>;

  explicit QueryRequestCache(uint32_t decoder_count);

  bool AddRequest(uint64_t id, const ReqKline& req);
  bool AddRequest(uint64_t id, const ReqSnapshot& req);
  bool AddRequest(uint64_t id, const ReqFactor& req);
  // Exactly 32 bytes from `security_code` (a buffer of at least 32 bytes).
  bool AddRequest(uint64_t id, const char* security_code);
  bool AddRequest(uint64_t id, int64_t task_id);

  // Removes the request (and a tripartite request's task parameters).
  bool SubRequest(uint64_t id);
  bool IdExist(uint64_t id);
  // Present and not ended: answers are still taken for it.
  bool IsOpen(uint64_t id);
  bool GetRequest(uint64_t id, CacheQueryReq& out);
  // -100 when absent.
  int32_t GetStatus(uint64_t id);
  void UpdateStatus(uint64_t id, int32_t status);
  // decoder_index; 0 when absent.
  uint32_t GetThreadId(uint64_t id);
  void UpdateRequestTime(uint64_t id);
  void UpdateEndTime();

  // Ends the request: when it is present and not ended, marks it ended,
  // writes `status`, wakes its waiter, copies the entry into `out` (when
  // given) and returns true. False, changing nothing, for an absent or ended
  // request.
  bool End(uint64_t id, int32_t status, CacheQueryReq* out);

  void Wait(uint64_t id);
  void Signal(uint64_t id);

  bool GetTotalRequest(RequestMap& out);
  // The supervision's classification (limits in milliseconds, already
  // scaled): false when the table is empty and idle for more than
  // `idle_limit`; otherwise true with `out` holding -1 for every open request
  // whose first stage fires now (the stage is disarmed) and -2 for every one
  // past its final limit. Ended requests are left alone.
  bool TimeoutStatus(int64_t first_limit, int64_t final_limit, int64_t idle_limit,
                     std::unordered_map<uint64_t, int16_t>& out);
  void Reset();
  // Wakes every waiter and empties both tables.
  void Release();
  int64_t last_active_time();
  size_t size();

  int32_t SetThirdInfoParam(int64_t task_id, const std::string& key, const std::string& value);
  // 0 and the task's "function_id", or -84.
  int32_t CheckThirdInfo(int64_t task_id, std::string& function_id);
  bool GetThirdInfoMap(uint64_t task_id, ThirdInfoMap& out);

  uint32_t decoder_count() const { return decoder_count_; }

  static int64_t NowMillis();

 private:
  CacheQueryReq& Enter(uint64_t id, QueryRequestType type, const void* request, size_t bytes);

  const uint32_t decoder_count_;
  std::mutex mutex_;
  int64_t last_active_time_;
  RequestMap requests_;
  std::mutex third_info_mutex_;
  std::unordered_map<int64_t, ThirdInfoMap> third_info_params_;
};

}  // namespace tevn
}  // namespace ozm
