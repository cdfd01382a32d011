// The query client's memory of every request it has sent and not yet
// finished: what routing an answer, re-sending the request and supervising
// it for retry-later answers and time-outs need, kept under the request id.
// Beside the requests: the tripartite task parameters and the table of
// requests that have finally timed out.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "ozm/modules/query/query_records.h"
#include "ozm/modules/query/query_spi.h"

namespace ozm::modules::query {

// Header of every cached request except the K-line one.
struct ReqCacheHeader {
  uint16_t data_type = 0;
  uint64_t req_id = 0;
  uint8_t received = 0;  // an answer frame arrived since the last send
  uint8_t retry = 0;     // that answer was a retry-later (669)
  uint16_t timeout_count = 0;
  uint64_t task_id = 0;
  int64_t send_time = 0;   // steady clock, ns, of the last send
  int64_t retry_time = 0;  // steady clock, ns, of the last retry-later
};

// The K-line request's header: the same fields in its own order, and
// time_in_ms (1 when the request's times are HHmmssSSS, 0 for HHmm).
struct KlineReqCacheHeader {
  uint16_t data_type = 0;
  uint16_t time_in_ms = 0;
  uint8_t received = 0;
  uint8_t retry = 0;
  uint16_t timeout_count = 0;
  uint64_t req_id = 0;
  uint64_t task_id = 0;
  int64_t send_time = 0;
  int64_t retry_time = 0;
};

struct QueryUnionReqCache {
  ReqCacheHeader header;
  char security_code[38] = {};  // with market suffix
  int32_t date = 0;
  int32_t begin_time = 0;
  int32_t end_time = 0;
  QueryDataFunction handle;
  const void* spi = nullptr;
};

struct QueryCodeTableReqCache {
  ReqCacheHeader header;
  QueryDataFunction handle;
  const void* spi = nullptr;
};

// Stock information and ex-factor table.
struct QueryCodeReqCache {
  ReqCacheHeader header;
  char security_code[38] = {};
  QueryDataFunction handle;
  const void* spi = nullptr;
};
using QueryStockInfoReqCache = QueryCodeReqCache;
using QueryExFactorTableReqCache = QueryCodeReqCache;

struct QueryFutureTickReqCache {
  ReqCacheHeader header;
  char security_code[32] = {};  // with market suffix, cut to 32
  uint16_t future_arg = 0;
  int32_t date = 0;
  int32_t begin_time = 0;
  int32_t end_time = 0;
  QueryDataFunction handle;
};

struct QueryKlineReqCache {
  KlineReqCacheHeader header;
  char security_code[38] = {};  // with market suffix
  uint8_t cq_flag = 0;
  uint32_t cq_date = 0;
  uint32_t qj_flag = 0;
  uint8_t cyc_type = 0;
  uint32_t cyc_param = 0;
  uint8_t auto_complete = 0;
  uint32_t begin_date = 0;
  uint32_t end_date = 0;
  uint32_t begin_time = 0;
  uint32_t end_time = 0;
  QueryDataFunction handle;
  const void* spi = nullptr;
};

struct QueryFactorReqData {
  char factor_type[64] = {};
  char factor_sub_type[64] = {};
  char factor_name[64] = {};
  uint32_t begin_date = 0;
  uint32_t end_date = 0;
  uint32_t begin_time = 0;
  uint32_t end_time = 0;
};

struct QueryFactorReqCache {
  ReqCacheHeader header;
  QueryFactorReqData data;
  QueryFactorFunction handle;
  const void* spi = nullptr;
};

struct QueryThirdInfoReqCache {
  ReqCacheHeader header;
  ReqQueryThirdInfoDefualt req = {};
  const void* spi = nullptr;
};

// An entry of the time-out table and of the supervision lists.
struct IdItem {
  uint64_t id = 0;
  uint16_t data_type = 0;
  uint64_t task_id = 0;  // for a tripartite request its task_id, not third_task_id
};

// A request ended without its answer (final time-out, Release), taken out of
// its cache: what its status needs once the locks are released.
struct FinalTimeOut {
  IdItem item;
  const void* spi = nullptr;  // null: function form, no status
  std::string security_code;  // kept code text (with suffix), "" for the code table
  ReqQueryThirdInfoDefualt third_info = {};
  ReqQueryFactor factor = {};  // the factor request, for a factor status
  std::string text;            // status text
};

// What an answer frame found in the cache (MarkAnswer).
enum class AnswerMark {
  kMarked,      // received set; decode it
  kRetryLater,  // a 669 for a cached request: retry set, not decoded
  kLate,        // the request has finally timed out: drop
  kRepeated,    // its answer has already been taken: drop
  kMismatch,    // cached under another type: drop
  kUnknown,     // no request of that id: drop
};

// One instance per process (GetInstance), never destroyed before exit.
//
// Threads: the request worker caches; the engine thread marks and asks
// IsReadyClear for each answer; the decode threads look up and remove; the
// timer thread supervises, re-sends and clears; application threads set and
// check tripartite parameters. Each of the eight caches has its own mutex, as
// have the tripartite parameters and the time-out table. An operation that
// searches every cache takes the kind locks one at a time in the order union,
// code table, stock info, ex-factor, future tick, K-line, factor, third info.
// Only the timer thread nests two locks: a kind's, then the time-out table's
// (supervision), and the time-out table's, then a kind's (OntimeClearList).
// Lookups hand out copies, never pointers into a record.
class CachaImpl {
 public:
  static const std::string _module_name;

  static CachaImpl* GetInstance();

  bool Init();
  // True when no request is cached apart from tripartite ones.
  bool CacheEmpty();
  // True while the time-out scan has a request to look at.
  bool HasTimedRequests();
  void ClearCache();
  // The id has finally timed out.
  bool IsReadyClear(uint64_t id);
  // Task ids of the finally timed-out requests, which are removed from their
  // caches; the table entries stay.
  void OntimeClearList(std::vector<int64_t>& task_ids);
  // Puts a finally timed-out request into the time-out table.
  void AddTimeOutItem(const IdItem& item);

  // Caches a request under `id`, replacing any record there. The request is
  // read as the kind its data type names; a request of another static type
  // caches nothing (warning 40200).
  template <typename T, typename = std::enable_if_t<std::is_same_v<T, ReqDefault> ||
                                                    std::is_same_v<T, ReqKline> ||
                                                    std::is_same_v<T, ReqQueryThirdInfoDefualt>>>
  void CacheQueryReq(const T& req, uint16_t type, const uint64_t& id,
                     const QueryDataFunction& handle, const void* spi);
  void CacheQueryReq(const ReqQueryCodeDefualt* req, uint16_t type, const uint64_t& id,
                     const QueryDataFunction& handle, const void* spi);
  void CacheQueryReq(const ReqQueryFactor* req, uint16_t type, const uint64_t& id,
                     const QueryFactorFunction& handle, const void* spi);

  const void* GetSpi(uint16_t type, uint64_t id);
  QueryDataFunction GetHandle(uint64_t id, uint16_t type);
  QueryFactorFunction GetFHandle(uint64_t id);
  uint64_t GetTaskID(uint16_t type, uint64_t id);
  void GetKlneInfo(uint64_t id, uint8_t& auto_complete, uint16_t& time_in_ms);
  ReqQueryThirdInfoDefualt GetReqThirdInfo(uint64_t id);
  // The data type of the record cached under `id`, searching every cache;
  // false when no cache holds it.
  bool GetCachedType(uint64_t id, uint16_t& type);

  ReqDefault GetConvReq(uint16_t type, uint64_t id);
  ReqKline GetConvReqKline(uint64_t id);
  std::string GetConvCode(uint16_t type, uint64_t id);
  ReqQueryFactor GetConvFactor(uint64_t id);

  // Removes the record; true when there was one.
  bool DelReqById(uint64_t id, uint16_t type);

  // The session client's step for an answer frame with a non-zero id: in one
  // step with respect to the final time-out, either marks the cached request
  // (received, or retry for a 669) or finds it finally timed out. A type
  // other than the cached record's marks nothing. Only the first answer since
  // the last send is marked: a repeated one (the peer sent it twice, or
  // answered both the request and its re-send) and a 669 after it are
  // kRepeated, so one answer per request reaches a decoder.
  AnswerMark MarkAnswer(uint64_t id, uint16_t type);

  // The supervision scan: due re-sends after a 669 into `retry_list`, first
  // time-outs into `timeout_list`; requests whose second time-out passed are
  // taken out of their caches, entered into the time-out table and handed
  // back in `finals` for their status, which the caller delivers with
  // DeliverTimeOutStatus once no lock is held. A request already answered
  // (received) never times out. The factor cache is not visited.
  void ExecTimeOutTask(uint32_t timeout_minutes, int32_t retry_seconds,
                       std::vector<IdItem>& retry_list, std::vector<IdItem>& timeout_list,
                       std::vector<FinalTimeOut>* finals = nullptr);
  // The final time-out status to the request's callback object (none for the
  // function form and for future ticks).
  void DeliverTimeOutStatus(const FinalTimeOut& final_time_out);
  // A final status with `code` and the entry's text, the same way; factor
  // requests get theirs too.
  void DeliverStatus(const FinalTimeOut& ended, int32_t code);
  // Release: takes every request out of the eight caches (each handed back
  // in `ended` with `text` for its status), empties the time-out table and
  // forgets the tripartite parameters. Nothing of the session stays.
  void TakeAll(const std::string& text, std::vector<FinalTimeOut>& ended);
  // Forgets time-out entries (the session client that sent them is gone).
  void RemoveTimeOutItems(const std::vector<uint64_t>& ids);

  // Marks, on the first cache that holds the id; an unknown id is ignored.
  void UpdataReciverStatus(uint64_t id);
  void UpDataRetryInfo2(uint64_t id, bool flag);
  void UpDataRetryInfo(uint64_t id, bool flag);
  void UpDataTimeOutRetryInfo(uint64_t id);

  int SetThirdInfoParam(uint64_t third_task_id, const std::string& key, const std::string& value);
  int CheckThirdInfo(int64_t third_task_id);
  bool GetThirdInfoMap(uint64_t third_task_id, std::map<std::string, std::string>& out);

  // Steady clock in nanoseconds, the time base of every record.
  static int64_t NowNanos();

 private:
  template <typename Record>
  struct Kind {
    std::mutex mutex;
    std::unordered_map<uint64_t, Record> records;
  };

  CachaImpl() = default;

  // Calls `fn(header)` on the record of the first cache that holds `id`,
  // under that cache's lock; false when none does.
  template <typename Fn>
  bool WithHeader(uint64_t id, Fn&& fn);

  std::atomic<bool> inited_{false};
  Kind<QueryUnionReqCache> union_;
  Kind<QueryCodeTableReqCache> code_table_;
  Kind<QueryStockInfoReqCache> stock_info_;
  Kind<QueryExFactorTableReqCache> ex_factor_;
  Kind<QueryFutureTickReqCache> future_tick_;
  Kind<QueryKlineReqCache> kline_;
  Kind<QueryFactorReqCache> factor_;
  Kind<QueryThirdInfoReqCache> third_info_;

  std::mutex params_mutex_;
  std::unordered_map<int64_t, std::map<std::string, std::string>> third_info_params_;

  std::mutex timeout_mutex_;
  std::unordered_map<uint64_t, IdItem> timeout_table_;
};

extern template void CachaImpl::CacheQueryReq<ReqDefault, void>(const ReqDefault&, uint16_t,
                                                                const uint64_t&,
                                                                const QueryDataFunction&,
                                                                const void*);
extern template void CachaImpl::CacheQueryReq<ReqKline, void>(const ReqKline&, uint16_t,
                                                              const uint64_t&,
                                                              const QueryDataFunction&,
                                                              const void*);
extern template void CachaImpl::CacheQueryReq<ReqQueryThirdInfoDefualt, void>(
    const ReqQueryThirdInfoDefualt&, uint16_t, const uint64_t&, const QueryDataFunction&,
    const void*);

}  // namespace ozm::modules::query
