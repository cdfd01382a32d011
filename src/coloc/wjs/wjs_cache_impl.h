// The process-wide table of securities-information requests waiting for
// their answer: task id -> the callback object that receives it.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ozm/wjp/ozm_records.h"
#include "ozm/wjp/ozm_spi.h"

namespace ozm::wjp {

// One waiting request. The callback object belongs to the application.
struct QuerySecuritiesInfoReqCache {
  ISecuritiesInfoSpi* spi = nullptr;
  // The wire client whose link carries the request (null: any), and which
  // of its connections.
  const void* owner = nullptr;
  uint64_t link = 0;
  std::vector<SubCodeTableItem> items;  // the table's own copy of the entries
};

// Threads: the querying thread registers (AddSecurInfoTask); the client's
// worker looks up and removes (TakeQueryTask, GetSpi, DeleteQueryTask).
// mutex_ guards tasks_ for the whole of every operation; no callback runs
// under it.
//
// Task ids come from the wire client, one counter per client object starting
// at 0, so a request of a later client may reuse the id of one still
// waiting: the newer registration replaces the older one, and the caller
// ends the displaced one. Each entry names the client (`owner`) whose link
// carries it; entries leave the table when their answer is delivered, or
// when that link closes or refuses the answer (the client ends them with a
// failure status).
class WjsCacheImpl {
 public:
  // Created at first use and never destroyed, so a worker that delivers
  // during process exit still finds it.
  static WjsCacheImpl& GetInstance();

  WjsCacheImpl(const WjsCacheImpl&) = delete;
  WjsCacheImpl& operator=(const WjsCacheImpl&) = delete;

  // Registers (or re-registers) `task_id` with a copy of the `count` entries:
  // the market, and the code up to its first NUL but at most 32 bytes,
  // NUL-padded. `items` may be null only when `count` is 0.
  // Answers the callback object of an entry this one displaced (null when
  // none, or when it was the same object): the caller ends that request.
  ISecuritiesInfoSpi* AddSecurInfoTask(ISecuritiesInfoSpi* spi, const SubCodeTableItem* items,
                                       uint32_t count, uint64_t task_id,
                                       const void* owner = nullptr, uint64_t link = 0);
  // The callback object of `task_id`; null when it is not registered.
  ISecuritiesInfoSpi* GetSpi(uint64_t task_id) const;
  // Removes `task_id`; nothing when it is not registered.
  void DeleteQueryTask(uint64_t task_id);
  // Looks up and removes in one step: an answer goes to at most one
  // callback, and a registration made while that callback runs stays.
  // With an `owner`, only an entry of that client (or of none) is taken.
  ISecuritiesInfoSpi* TakeQueryTask(uint64_t task_id, const void* owner = nullptr);
  // Takes out every entry of `owner` on connection `link` (any connection
  // when `any_link`), in task-id order: that link is gone.
  std::vector<std::pair<uint64_t, ISecuritiesInfoSpi*>> TakeTasksOf(const void* owner,
                                                                    uint64_t link, bool any_link);

  // The table's copy of the entries of `task_id` (empty when not
  // registered); for tests and diagnostics.
  std::vector<SubCodeTableItem> GetItems(uint64_t task_id) const;
  size_t size() const;

 private:
  WjsCacheImpl() = default;
  ~WjsCacheImpl() = default;

  mutable std::mutex mutex_;
  std::unordered_map<uint64_t, QuerySecuritiesInfoReqCache> tasks_;
};

}  // namespace ozm::wjp
