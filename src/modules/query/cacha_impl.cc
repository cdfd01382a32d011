/*
 * Keeps one record per outstanding query request, keyed by request id, in eight per-kind caches
 * (union, code table, stock info, ex-factor, future tick, kline, factor, third info), each with
 * its own mutex, plus a time-out table and a per-task parameter map for third-info requests.
 * CacheQueryReq stores a record with a fresh header when a request goes out. The getters look a
 * record up by id and type to find its spi or handle, or to rebuild the request. MarkAnswer
 * updates the header as answers arrive. ExecTimeOutTask scans the headers periodically, listing
 * retries and first time-outs and ending requests at a second time-out. TakeAll drains everything
 * at once; a kind's mutex may be held while timeout_mutex_ is taken, never the other way round.
 */
#include "modules/query/cacha_impl.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "common/exit_stop.h"
#include "common/log_call.h"
#include "common/text_field.h"
#include "common/time_scale.h"
#include "modules/query/memory_pool.h"
#include "modules/query/query_utils.h"

namespace ozm::modules::query {
namespace {

using common::CopyText;

// Resets a header for a new send: received, retry, timeout_count and retry_time become 0, and
// send_time is stamped in steady-clock nanoseconds, the clock the scan measures against. Every
// CacheQueryReq path calls it, so an id cached again starts its time-out count over.
template <typename Header>
void FreshHeader(Header& header, uint16_t type, uint64_t id, uint64_t task_id) {
  header.data_type = type;
  header.req_id = id;
  header.received = 0;
  header.retry = 0;
  header.timeout_count = 0;
  header.task_id = task_id;
  header.send_time = CachaImpl::NowNanos();
  header.retry_time = 0;
}

// Text of a fixed field that may be full without a NUL.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  // strnlen stops at N, so a full field with no NUL gives all N characters and nothing past it; a
  // char[4] holding "ABCD" gives "ABCD".
  return std::string(field, strnlen(field, N));
}

}  // namespace

const std::string CachaImpl::_module_name = "CachaImpl";

CachaImpl* CachaImpl::GetInstance() {
  // Never destroyed: threads of a module still running at exit may reach it.
  static CachaImpl* instance = new CachaImpl();
  return instance;
}

// The steady clock is used so that wall-clock changes never shorten or stretch a time-out; every
// header time (send_time, retry_time) is in these nanoseconds.
int64_t CachaImpl::NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Only the first caller gets true: the compare-exchange succeeds once, and later calls find true
// and return false without doing anything else.
bool CachaImpl::Init() {
  bool expected = false;
  return inited_.compare_exchange_strong(expected, true);
}

// Checks seven kinds, taking and releasing each lock in turn, so the answer is no atomic snapshot;
// third_info_ is not among them.
bool CachaImpl::CacheEmpty() {
  auto empty = [](auto& kind) {
    std::lock_guard<std::mutex> lock(kind.mutex);
    return kind.records.empty();
  };
  return empty(union_) && empty(code_table_) && empty(stock_info_) && empty(ex_factor_) &&
         empty(future_tick_) && empty(kline_) && empty(factor_);
}

// Covers exactly the kinds ExecTimeOutTask scans: third_info_ is included and factor_, which the
// scan never visits, is left out.
bool CachaImpl::HasTimedRequests() {
  auto empty = [](auto& kind) {
    std::lock_guard<std::mutex> lock(kind.mutex);
    return kind.records.empty();
  };
  return !(empty(union_) && empty(code_table_) && empty(stock_info_) && empty(ex_factor_) &&
           empty(future_tick_) && empty(kline_) && empty(third_info_));
}

// Drops every record and the time-out table without delivering any status (TakeAll is the path
// that reports them); third_info_params_ is left as it is.
void CachaImpl::ClearCache() {
  auto clear = [](auto& kind) {
    std::lock_guard<std::mutex> lock(kind.mutex);
    kind.records.clear();
  };
  clear(union_);
  clear(code_table_);
  clear(stock_info_);
  clear(ex_factor_);
  clear(future_tick_);
  clear(kline_);
  clear(factor_);
  clear(third_info_);
  std::lock_guard<std::mutex> lock(timeout_mutex_);
  timeout_table_.clear();
}

// True while the id sits in the time-out table, i.e. after its second time-out and until
// RemoveTimeOutItems or a clear removes it.
bool CachaImpl::IsReadyClear(uint64_t id) {
  std::lock_guard<std::mutex> lock(timeout_mutex_);
  return timeout_table_.count(id) != 0;
}

void CachaImpl::OntimeClearList(std::vector<int64_t>& task_ids) {
  // Copied out first: a kind's lock is never taken inside the table's (the
  // scan nests them the other way round).
  std::vector<IdItem> items;
  {
    std::lock_guard<std::mutex> lock(timeout_mutex_);
    for (const auto& entry : timeout_table_) items.push_back(entry.second);
  }
  // Each table entry's task id is reported and its record is erased from its kind. A request the
  // scan moved is already erased, so DelReqById finds nothing, while an item added through
  // AddTimeOutItem may still be cached. The table itself is left untouched.
  for (const IdItem& item : items) {
    task_ids.push_back(static_cast<int64_t>(item.task_id));
    DelReqById(item.id, item.data_type);
  }
}

// A later item with the same id replaces the earlier one.
void CachaImpl::AddTimeOutItem(const IdItem& item) {
  std::lock_guard<std::mutex> lock(timeout_mutex_);
  timeout_table_[item.id] = item;
}

// The request type picks the branch at compile time and the data type is checked at run time. A
// record stored under an id replaces any earlier one under that id. For the ReqDefault and
// ReqKline paths, market and code are stored joined by QueryUtils::SecurityID, and the Conv
// getters split them back with SplitSecurityCode.
template <typename T, typename>
void CachaImpl::CacheQueryReq(const T& req, uint16_t type, const uint64_t& id,
                              const QueryDataFunction& handle, const void* spi) {
  if constexpr (std::is_same_v<T, ReqDefault>) {
    if (data_type::IsUnion(type)) {
      QueryUnionReqCache record;
      FreshHeader(record.header, type, id, req.task_id);
      CopyText(record.security_code,
               QueryUtils::SecurityID(req.market, FieldText(req.security_code)).c_str(),
               sizeof(record.security_code));
      record.date = req.date;
      record.begin_time = req.begin_time;
      record.end_time = req.end_time;
      record.handle = handle;
      record.spi = spi;
      std::lock_guard<std::mutex> lock(union_.mutex);
      union_.records[id] = std::move(record);
      return;
    }
    if (type == data_type::kFutureTick) {
      QueryFutureTickReqCache record;
      FreshHeader(record.header, type, id, req.task_id);
      CopyText(record.security_code,
               QueryUtils::SecurityID(req.market, FieldText(req.security_code)).c_str(),
               sizeof(record.security_code));
      record.future_arg = req.future_arg;
      record.date = req.date;
      record.begin_time = req.begin_time;
      record.end_time = req.end_time;
      record.handle = handle;
      std::lock_guard<std::mutex> lock(future_tick_.mutex);
      future_tick_.records[id] = std::move(record);
      return;
    }
  } else if constexpr (std::is_same_v<T, ReqKline>) {
    if (data_type::IsKline(type)) {
      QueryKlineReqCache record;
      FreshHeader(record.header, type, id, req.task_id);
      // Set to 1 when QueryUtils::QueryIntegerNum of begin_time exceeds 5, otherwise 0.
      // GetKlneInfo hands the flag out; the header keeps it across retries.
      record.header.time_in_ms = QueryUtils::QueryIntegerNum(req.begin_time) > 5 ? 1 : 0;
      CopyText(record.security_code,
               QueryUtils::SecurityID(req.market, FieldText(req.security_code)).c_str(),
               sizeof(record.security_code));
      record.cq_flag = req.cq_flag;
      record.cq_date = req.cq_date;
      record.qj_flag = req.qj_flag;
      record.cyc_type = req.cyc_type;
      record.cyc_param = req.cyc_param;
      record.auto_complete = req.auto_complete;
      record.begin_date = req.begin_date;
      record.end_date = req.end_date;
      record.begin_time = req.begin_time;
      record.end_time = req.end_time;
      record.handle = handle;
      record.spi = spi;
      std::lock_guard<std::mutex> lock(kline_.mutex);
      kline_.records[id] = std::move(record);
      return;
    }
  } else if constexpr (std::is_same_v<T, ReqQueryThirdInfoDefualt>) {
    if (type == data_type::kThirdInfo) {
      QueryThirdInfoReqCache record;
      // The header's task_id here is the request's third_task_id, while TaskOf reads req.task_id.
      // So the scan's IdItem carries req.task_id, and GetTaskID has no third-info case at all.
      FreshHeader(record.header, type, id, static_cast<uint64_t>(req.third_task_id));
      // The whole request is kept; GetReqThirdInfo and the final time-out (through ThirdOf) return
      // copies of it.
      record.req = req;
      record.spi = spi;
      std::lock_guard<std::mutex> lock(third_info_.mutex);
      third_info_.records[id] = std::move(record);
      return;
    }
  }
  // A data type of no cache, or one whose request is of another kind than
  // the one passed: nothing is read from the request.
  OZM_LOG(wug::log::kWarn, 40200, "CacheQueryReq", "DataType error");
}

template void CachaImpl::CacheQueryReq<ReqDefault, void>(const ReqDefault&, uint16_t,
                                                         const uint64_t&, const QueryDataFunction&,
                                                         const void*);
template void CachaImpl::CacheQueryReq<ReqKline, void>(const ReqKline&, uint16_t, const uint64_t&,
                                                       const QueryDataFunction&, const void*);
template void CachaImpl::CacheQueryReq<ReqQueryThirdInfoDefualt, void>(
    const ReqQueryThirdInfoDefualt&, uint16_t, const uint64_t&, const QueryDataFunction&,
    const void*);

// A null request is ignored. The code table stores no security code. Stock info and ex-factor
// share one record type in separate kinds. Any other type is dropped silently, unlike the
// template's warning.
void CachaImpl::CacheQueryReq(const ReqQueryCodeDefualt* req, uint16_t type, const uint64_t& id,
                              const QueryDataFunction& handle, const void* spi) {
  if (req == nullptr) return;
  if (type == data_type::kCodeTable) {
    QueryCodeTableReqCache record;
    FreshHeader(record.header, type, id, req->task_id);
    record.handle = handle;
    record.spi = spi;
    std::lock_guard<std::mutex> lock(code_table_.mutex);
    code_table_.records[id] = std::move(record);
    return;
  }
  // The kind is picked by type; a type with neither kind ends the call at the next check.
  Kind<QueryCodeReqCache>* kind = type == data_type::kStockInfo       ? &stock_info_
                                  : type == data_type::kExFactorTable ? &ex_factor_
                                                                      : nullptr;
  if (kind == nullptr) return;
  QueryCodeReqCache record;
  FreshHeader(record.header, type, id, req->task_id);
  CopyText(record.security_code, req->security_code);
  record.handle = handle;
  record.spi = spi;
  std::lock_guard<std::mutex> lock(kind->mutex);
  kind->records[id] = std::move(record);
}

// The type argument is ignored: every record here is cached as kFactor in factor_, with its own
// handle type read back through GetFHandle.
void CachaImpl::CacheQueryReq(const ReqQueryFactor* req, uint16_t /*type*/, const uint64_t& id,
                              const QueryFactorFunction& handle, const void* spi) {
  if (req == nullptr) return;
  QueryFactorReqCache record;
  FreshHeader(record.header, data_type::kFactor, id, req->task_id);
  CopyText(record.data.factor_type, req->factor_type);
  CopyText(record.data.factor_sub_type, req->factor_sub_type);
  CopyText(record.data.factor_name, req->factor_name);
  record.data.begin_date = req->begin_date;
  record.data.end_date = req->end_date;
  record.data.begin_time = req->begin_time;
  record.data.end_time = req->end_time;
  record.handle = handle;
  record.spi = spi;
  std::lock_guard<std::mutex> lock(factor_.mutex);
  factor_.records[id] = std::move(record);
}

namespace {

// The field of the record under `id`, or `fallback` when none is cached.
template <typename KindT, typename Get, typename Result>
Result Lookup(KindT& kind, uint64_t id, Get get, Result fallback) {
  // The result is returned by value while the lock is held, so the caller never touches the record
  // after it unlocks.
  std::lock_guard<std::mutex> lock(kind.mutex);
  const auto it = kind.records.find(id);
  return it == kind.records.end() ? fallback : get(it->second);
}

}  // namespace

// No case covers kFutureTick, so that type falls to default and logs 40203. An unknown id of a
// known type gives null without a log.
const void* CachaImpl::GetSpi(uint16_t type, uint64_t id) {
  auto spi = [](const auto& record) -> const void* { return record.spi; };
  const void* none = nullptr;
  if (data_type::IsUnion(type)) return Lookup(union_, id, spi, none);
  if (data_type::IsKline(type)) return Lookup(kline_, id, spi, none);
  switch (type) {
    case data_type::kCodeTable:
      return Lookup(code_table_, id, spi, none);
    case data_type::kStockInfo:
      return Lookup(stock_info_, id, spi, none);
    case data_type::kExFactorTable:
      return Lookup(ex_factor_, id, spi, none);
    case data_type::kFactor:
      return Lookup(factor_, id, spi, none);
    case data_type::kThirdInfo:
      return Lookup(third_info_, id, spi, none);
    default:
      break;
  }
  OZM_LOG(wug::log::kWarn, 40203, "GetSpi", "DataType error");
  return nullptr;
}

// Factor handles have another type and come from GetFHandle; third-info requests keep no handle. A
// missing id gives an empty function; an unlisted type also logs 40204.
QueryDataFunction CachaImpl::GetHandle(uint64_t id, uint16_t type) {
  auto handle = [](const auto& record) { return record.handle; };
  const QueryDataFunction none;
  if (data_type::IsUnion(type)) return Lookup(union_, id, handle, none);
  if (data_type::IsKline(type)) return Lookup(kline_, id, handle, none);
  switch (type) {
    case data_type::kCodeTable:
      return Lookup(code_table_, id, handle, none);
    case data_type::kStockInfo:
      return Lookup(stock_info_, id, handle, none);
    case data_type::kExFactorTable:
      return Lookup(ex_factor_, id, handle, none);
    case data_type::kFutureTick:
      return Lookup(future_tick_, id, handle, none);
    default:
      break;
  }
  OZM_LOG(wug::log::kWarn, 40204, "GetHandle", "DataType error");
  return none;
}

QueryFactorFunction CachaImpl::GetFHandle(uint64_t id) {
  return Lookup(
      factor_, id, [](const QueryFactorReqCache& record) { return record.handle; },
      QueryFactorFunction());
}

// Returns header.task_id, or 0 for a missing id; third-info requests are not covered and log
// 40202.
uint64_t CachaImpl::GetTaskID(uint16_t type, uint64_t id) {
  auto task = [](const auto& record) { return record.header.task_id; };
  const uint64_t none = 0;
  if (data_type::IsUnion(type)) return Lookup(union_, id, task, none);
  if (data_type::IsKline(type)) return Lookup(kline_, id, task, none);
  switch (type) {
    case data_type::kCodeTable:
      return Lookup(code_table_, id, task, none);
    case data_type::kStockInfo:
      return Lookup(stock_info_, id, task, none);
    case data_type::kExFactorTable:
      return Lookup(ex_factor_, id, task, none);
    case data_type::kFutureTick:
      return Lookup(future_tick_, id, task, none);
    case data_type::kFactor:
      return Lookup(factor_, id, task, none);
    default:
      break;
  }
  OZM_LOG(wug::log::kWarn, 40202, "GetTaskID", "DataType error");
  return 0;
}

// Both outputs become 0 when the id is not cached, the same values a kline request with no
// auto-complete and a short begin_time would give.
void CachaImpl::GetKlneInfo(uint64_t id, uint8_t& auto_complete, uint16_t& time_in_ms) {
  std::lock_guard<std::mutex> lock(kline_.mutex);
  const auto it = kline_.records.find(id);
  auto_complete = it == kline_.records.end() ? 0 : it->second.auto_complete;
  time_in_ms = it == kline_.records.end() ? 0 : it->second.header.time_in_ms;
}

ReqQueryThirdInfoDefualt CachaImpl::GetReqThirdInfo(uint64_t id) {
  return Lookup(
      third_info_, id, [](const QueryThirdInfoReqCache& record) { return record.req; },
      ReqQueryThirdInfoDefualt{});
}

// Reports the type of the first kind, in WithHeader's order, that holds the id; false when none
// does.
bool CachaImpl::GetCachedType(uint64_t id, uint16_t& type) {
  return WithHeader(id, [&type](auto& header) { type = header.data_type; });
}

// Rebuilds a ReqDefault from a union or future-tick record, splitting the stored code back into
// code and market. A miss or any other type gives a value-initialised request; task_id is never
// restored.
ReqDefault CachaImpl::GetConvReq(uint16_t type, uint64_t id) {
  ReqDefault req{};
  auto fill = [&req](const char* code_text, size_t width, int32_t date, int32_t begin,
                     int32_t end) {
    std::string code;
    uint8_t market = 0;
    QueryUtils::SplitSecurityCode(std::string(code_text, strnlen(code_text, width)), code, market);
    CopyText(req.security_code, code.c_str(), code.size());
    req.market = market;
    req.date = date;
    req.begin_time = begin;
    req.end_time = end;
  };
  if (data_type::IsUnion(type)) {
    std::lock_guard<std::mutex> lock(union_.mutex);
    const auto it = union_.records.find(id);
    if (it != union_.records.end()) {
      const QueryUnionReqCache& r = it->second;
      fill(r.security_code, sizeof(r.security_code), r.date, r.begin_time, r.end_time);
    }
  } else if (type == data_type::kFutureTick) {
    std::lock_guard<std::mutex> lock(future_tick_.mutex);
    const auto it = future_tick_.records.find(id);
    if (it != future_tick_.records.end()) {
      const QueryFutureTickReqCache& r = it->second;
      fill(r.security_code, sizeof(r.security_code), r.date, r.begin_time, r.end_time);
      req.future_arg = r.future_arg;
    }
  }
  return req;
}

// Rebuilds the kline request field by field. The header's time_in_ms and task_id are not part of
// it, and a miss gives a value-initialised request.
ReqKline CachaImpl::GetConvReqKline(uint64_t id) {
  ReqKline req{};
  std::lock_guard<std::mutex> lock(kline_.mutex);
  const auto it = kline_.records.find(id);
  if (it == kline_.records.end()) return req;
  const QueryKlineReqCache& r = it->second;
  std::string code;
  uint8_t market = 0;
  QueryUtils::SplitSecurityCode(FieldText(r.security_code), code, market);
  CopyText(req.security_code, code.c_str(), code.size());
  req.market = market;
  req.cq_flag = r.cq_flag;
  req.cq_date = r.cq_date;
  req.qj_flag = r.qj_flag;
  req.cyc_type = r.cyc_type;
  req.cyc_param = r.cyc_param;
  req.auto_complete = r.auto_complete;
  req.begin_date = r.begin_date;
  req.end_date = r.end_date;
  req.begin_time = r.begin_time;
  req.end_time = r.end_time;
  return req;
}

// Returns the stored code as it was copied in, without splitting off a market; only stock info and
// ex-factor records hold one.
std::string CachaImpl::GetConvCode(uint16_t type, uint64_t id) {
  auto code = [](const QueryCodeReqCache& record) { return FieldText(record.security_code); };
  if (type == data_type::kStockInfo) return Lookup(stock_info_, id, code, std::string());
  if (type == data_type::kExFactorTable) return Lookup(ex_factor_, id, code, std::string());
  OZM_LOG(wug::log::kWarn, 40201, "GetConvCode", "type error");
  return std::string();
}

// The factor fields come back without a task id; a miss gives a value-initialised request.
ReqQueryFactor CachaImpl::GetConvFactor(uint64_t id) {
  ReqQueryFactor req{};
  std::lock_guard<std::mutex> lock(factor_.mutex);
  const auto it = factor_.records.find(id);
  if (it == factor_.records.end()) return req;
  const QueryFactorReqData& d = it->second.data;
  CopyText(req.factor_type, d.factor_type);
  CopyText(req.factor_sub_type, d.factor_sub_type);
  CopyText(req.factor_name, d.factor_name);
  req.begin_date = d.begin_date;
  req.end_date = d.end_date;
  req.begin_time = d.begin_time;
  req.end_time = d.end_time;
  return req;
}

// True only when a record was actually erased. An unknown type logs 40220 and erases nothing, even
// if the id is cached in some kind.
bool CachaImpl::DelReqById(uint64_t id, uint16_t type) {
  auto erase = [id](auto& kind) {
    std::lock_guard<std::mutex> lock(kind.mutex);
    return kind.records.erase(id) != 0;
  };
  if (data_type::IsUnion(type)) return erase(union_);
  if (data_type::IsKline(type)) return erase(kline_);
  switch (type) {
    case data_type::kCodeTable:
      return erase(code_table_);
    case data_type::kStockInfo:
      return erase(stock_info_);
    case data_type::kExFactorTable:
      return erase(ex_factor_);
    case data_type::kFutureTick:
      return erase(future_tick_);
    case data_type::kFactor:
      return erase(factor_);
    case data_type::kThirdInfo:
      return erase(third_info_);
    default:
      break;
  }
  OZM_LOG(wug::log::kWarn, 40220, "DelReqById", "DataType error");
  return false;
}

// Visits the kinds in a fixed order, holding each lock only for its own lookup, and stops at the
// first kind holding the id. fn runs with that kind's mutex held, so it must not call any method
// that locks a kind again.
template <typename Fn>
bool CachaImpl::WithHeader(uint64_t id, Fn&& fn) {
  auto visit = [id, &fn](auto& kind) {
    std::lock_guard<std::mutex> lock(kind.mutex);
    const auto it = kind.records.find(id);
    if (it == kind.records.end()) return false;
    fn(it->second.header);
    return true;
  };
  return visit(union_) || visit(code_table_) || visit(stock_info_) || visit(ex_factor_) ||
         visit(future_tick_) || visit(kline_) || visit(factor_) || visit(third_info_);
}

// Sets received whatever the retry flag is; the scan then skips the request's time-out and only
// checks for a retry.
void CachaImpl::UpdataReciverStatus(uint64_t id) {
  WithHeader(id, [](auto& header) { header.received = 1; });
}

// Changes only the retry flag and its stamp. With received still set, the scan measures the retry
// wait from this retry_time.
void CachaImpl::UpDataRetryInfo2(uint64_t id, bool flag) {
  const int64_t now = NowNanos();
  WithHeader(id, [flag, now](auto& header) {
    header.retry = flag ? 1 : 0;
    header.retry_time = now;
  });
}

// A re-send: received is cleared and send_time restamped, so the time-out clock restarts.
// timeout_count is kept, so a request that has timed out once ends at its next time-out.
void CachaImpl::UpDataRetryInfo(uint64_t id, bool flag) {
  const int64_t now = NowNanos();
  WithHeader(id, [flag, now](auto& header) {
    header.received = 0;
    header.retry = flag ? 1 : 0;
    header.send_time = now;
  });
}

// Restamps send_time only. After a first time-out, timeout_count is already 1, so the next expiry
// is the final one.
void CachaImpl::UpDataTimeOutRetryInfo(uint64_t id) {
  const int64_t now = NowNanos();
  WithHeader(id, [now](auto& header) { header.send_time = now; });
}

// Creates the task's map on first use; a later value for the same key overwrites the earlier one.
// Always returns 0.
int CachaImpl::SetThirdInfoParam(uint64_t third_task_id, const std::string& key,
                                 const std::string& value) {
  std::lock_guard<std::mutex> lock(params_mutex_);
  third_info_params_[static_cast<int64_t>(third_task_id)][key] = value;
  return 0;
}

// -89 when the task has no parameters or none named "function_id", else 0.
int CachaImpl::CheckThirdInfo(int64_t third_task_id) {
  std::lock_guard<std::mutex> lock(params_mutex_);
  const auto it = third_info_params_.find(third_task_id);
  if (it == third_info_params_.end() || it->second.count("function_id") == 0) return -89;
  return 0;
}

// Copies the whole map out under the lock; false, with `out` untouched, for an unknown task.
bool CachaImpl::GetThirdInfoMap(uint64_t third_task_id, std::map<std::string, std::string>& out) {
  std::lock_guard<std::mutex> lock(params_mutex_);
  const auto it = third_info_params_.find(static_cast<int64_t>(third_task_id));
  if (it == third_info_params_.end()) return false;
  out = it->second;
  return true;
}

}  // namespace ozm::modules::query

namespace ozm::modules::query {
namespace {

// How the scan words one kind.
struct KindTexts {
  const char* status_text;  // null: the kind gets no status
  uint32_t retry_code;
  const char* retry_text;
  uint32_t timeout_code;
  const char* timeout_text;
};

// With no fixed status text, the scan builds "Query <name> request timeout." from the data-type
// name when a request ends.
const KindTexts kUnionTexts{
    nullptr, 40207, "Query union request retry, data_type is {1}, security_code is {2}", 40206,
    "Query union request timeout, data_type is {1}, security_code is {2}"};
const KindTexts kCodeTableTexts{"Query codeTable request timeout.", 40209,
                                "Query codeTable request retry, data_type is {1}", 40208,
                                "Query codeTable request timeout, data_type is {1}"};
const KindTexts kStockInfoTexts{
    "Query stockInfo request timeout.", 40211,
    "Query stockInfo request retry, data_type is {1}, security_code is {2}", 40210,
    "Query stockInfo request timeout, data_type is {1}, security_code is {2}"};
const KindTexts kExFactorTexts{
    "Query exFactor request timeout.", 40213,
    "Query exFactor request retry, data_type is {1}, security_code is {2}", 40212,
    "Query exFactor request timeout, data_type is {1}, security_code is {2}"};
// The only texts with a third placeholder, filled from LevelOf, i.e. the record's future_arg.
const KindTexts kFutureTexts{
    nullptr, 40215,
    "Query future request retry, data_type is {1}, security_code is {2}, level is {3}", 40214,
    "Query future request timeout, data_type is {1}, security_code is {2}, level is {3}"};
const KindTexts kKlineTexts{"Query kline request timeout.", 40217,
                            "Query kline request retry, data_type is {1}, security_code is {2}",
                            40216,
                            "Query kline request timeout, data_type is {1}, security_code is {2}"};
const KindTexts kThirdInfoTexts{
    "Query thirdinfo request timeout.", 40219,
    "Query thirdinfo request retry, data_type is {1}, task_id is {2}", 40218,
    "Query thirdinfo request timeout, data_type is {1}, task_id is {2}"};

// What the scan reads of a record beyond its header.
std::string CodeOf(const QueryUnionReqCache& r) { return FieldText(r.security_code); }
// The overloads below are chosen by record type; a template version answers for every type without
// its own.
std::string CodeOf(const QueryCodeTableReqCache&) { return std::string(); }
std::string CodeOf(const QueryCodeReqCache& r) { return FieldText(r.security_code); }
std::string CodeOf(const QueryFutureTickReqCache& r) { return FieldText(r.security_code); }
std::string CodeOf(const QueryKlineReqCache& r) { return FieldText(r.security_code); }
// A third-info request is identified in logs by its third_task_id in decimal.
std::string CodeOf(const QueryThirdInfoReqCache& r) {
  return std::to_string(int64_t{r.req.third_task_id});
}
// Future-tick records are cached without an spi, so their final time-outs carry none and
// DeliverStatus skips them.
const void* SpiOf(const QueryFutureTickReqCache&) { return nullptr; }
template <typename R>
const void* SpiOf(const R& r) {
  return r.spi;
}
// Third-info records give req.task_id, because their header holds third_task_id instead.
uint64_t TaskOf(const QueryThirdInfoReqCache& r) { return r.req.task_id; }
template <typename R>
uint64_t TaskOf(const R& r) {
  return r.header.task_id;
}
uint16_t LevelOf(const QueryFutureTickReqCache& r) { return r.future_arg; }
template <typename R>
uint16_t LevelOf(const R&) {
  return 0;
}
ReqQueryThirdInfoDefualt ThirdOf(const QueryThirdInfoReqCache& r) { return r.req; }
template <typename R>
ReqQueryThirdInfoDefualt ThirdOf(const R&) {
  return ReqQueryThirdInfoDefualt{};
}
std::string CodeOf(const QueryFactorReqCache&) { return std::string(); }
// Rebuilds the factor request, task id included, so TakeAll can give factor requests a status; the
// scan never calls it, since factor_ is not scanned.
ReqQueryFactor FactorOf(const QueryFactorReqCache& r) {
  ReqQueryFactor req{};
  CopyText(req.factor_type, r.data.factor_type);
  CopyText(req.factor_sub_type, r.data.factor_sub_type);
  CopyText(req.factor_name, r.data.factor_name);
  req.begin_date = r.data.begin_date;
  req.end_date = r.data.end_date;
  req.begin_time = r.data.begin_time;
  req.end_time = r.data.end_time;
  req.task_id = r.header.task_id;
  return req;
}
template <typename R>
ReqQueryFactor FactorOf(const R&) {
  return ReqQueryFactor{};
}

}  // namespace

// Fresh request, answer of its own type: received becomes 1, giving kMarked; a second such answer
// gives kRepeated. A 669 answer first sets received and retry and stamps retry_time (kRetryLater).
// The real answer then sees retry 1, so it is not answered, and becomes kMarked with retry
// cleared. An answer whose type differs from the cached one gives kMismatch and changes nothing.
AnswerMark CachaImpl::MarkAnswer(uint64_t id, uint16_t type) {
  AnswerMark mark = AnswerMark::kUnknown;
  const bool cached = WithHeader(id, [&](auto& header) {
    // received without retry: an answer has been taken since the last send
    // and is with a decoder (or on its way to one).
    const bool answered = header.received != 0 && header.retry == 0;
    if (answered && (type == 669 || header.data_type == type)) {
      mark = AnswerMark::kRepeated;
    } else if (type == 669) {
      header.received = 1;
      header.retry = 1;
      header.retry_time = NowNanos();
      mark = AnswerMark::kRetryLater;
    } else if (header.data_type != type) {
      mark = AnswerMark::kMismatch;
    } else {
      // An answer after a 669 ends the wait for the re-send.
      header.received = 1;
      header.retry = 0;
      mark = AnswerMark::kMarked;
    }
  });
  if (cached) return mark;
  // Not in any cache: the scan moves a request to the time-out table under
  // its kind's lock, so a request missed above is in the table by now if it
  // timed out.
  return IsReadyClear(id) ? AnswerMark::kLate : AnswerMark::kUnknown;
}

// Limits are turned into milliseconds before ScaledMillis (timeout_minutes 2 gives 120000), and
// elapsed nanoseconds are divided by 1000000 to compare. Each kind is scanned under its own lock
// only. factor_ is never scanned, so factor requests never time out here.
void CachaImpl::ExecTimeOutTask(uint32_t timeout_minutes, int32_t retry_seconds,
                                std::vector<IdItem>& retry_list, std::vector<IdItem>& timeout_list,
                                std::vector<FinalTimeOut>* finals) {
  const int64_t now = NowNanos();
  const int64_t timeout_ms = common::ScaledMillis(int64_t{timeout_minutes} * 60000);
  const int64_t retry_ms = common::ScaledMillis(int64_t{retry_seconds} * 1000);
  auto scan = [&](auto& kind, const KindTexts& texts) {
    std::lock_guard<std::mutex> lock(kind.mutex);
    for (auto it = kind.records.begin(); it != kind.records.end();) {
      auto& record = it->second;
      auto& header = record.header;
      IdItem item{it->first, header.data_type, TaskOf(record)};
      // Computed for every record, logged or not, and also used for the built status text.
      const std::string name = QueryUtils::TransforDataType(header.data_type);
      if (header.received != 0) {
        // retry_time is not restamped here, so the request is listed again on every later scan
        // until UpDataRetryInfo2 restamps it, or the retry flag or received changes.
        if (header.retry != 0 && (now - header.retry_time) / 1000000 > retry_ms) {
          retry_list.push_back(item);
          OZM_LOG(wug::log::kWarn, texts.retry_code, "CheckQueryReqRetry", texts.retry_text, name,
                  CodeOf(record), LevelOf(record));
        }
        ++it;
        continue;
      }
      // Expiry needs strictly more than the limit; at exactly the limit the request waits another
      // scan.
      if ((now - header.send_time) / 1000000 <= timeout_ms || header.timeout_count > 1) {
        ++it;
        continue;
      }
      // First expiry: the request stays cached with timeout_count 1 and is listed for a re-send.
      // send_time is not restamped here, so unless the caller restamps it, the next scan finds it
      // still expired and ends it.
      if (header.timeout_count == 0) {
        header.timeout_count = 1;
        timeout_list.push_back(item);
        ++it;
        continue;
      }
      // Second time-out: the request ends here. It leaves its cache and
      // enters the time-out table in one step under the kind's lock, so an
      // answer either marked it before (and it is skipped above) or finds it
      // in the table.
      FinalTimeOut final_time_out;
      final_time_out.item = item;
      final_time_out.spi = SpiOf(record);
      final_time_out.security_code = CodeOf(record);
      final_time_out.third_info = ThirdOf(record);
      // Kinds with a fixed text use it, the others the text built from the data-type name.
      final_time_out.text =
          texts.status_text != nullptr ? texts.status_text : "Query " + name + " request timeout.";
      if (texts.status_text == nullptr && header.data_type == data_type::kFutureTick) {
        final_time_out.spi = nullptr;
      }
      OZM_LOG(wug::log::kWarn, texts.timeout_code, "CheckQueryReqRetry", texts.timeout_text, name,
              CodeOf(record), LevelOf(record));
      {
        // Taken inside the kind's lock, the only nesting order the locks are used in.
        std::lock_guard<std::mutex> table_lock(timeout_mutex_);
        timeout_table_[item.id] = item;
      }
      it = kind.records.erase(it);
      // With finals null the request still leaves its cache and enters the table, but no status is
      // produced. The factor field is never filled on this path.
      if (finals != nullptr) finals->push_back(std::move(final_time_out));
    }
  };
  // The order decides only the order of the three lists; factor_ is left out.
  scan(union_, kUnionTexts);
  scan(code_table_, kCodeTableTexts);
  scan(stock_info_, kStockInfoTexts);
  scan(ex_factor_, kExFactorTexts);
  scan(future_tick_, kFutureTexts);
  scan(kline_, kKlineTexts);
  scan(third_info_, kThirdInfoTexts);
}

// -90 is the code every time-out status carries.
void CachaImpl::DeliverTimeOutStatus(const FinalTimeOut& f) { DeliverStatus(f, -90); }

// Picks the interface from the data type and casts the stored spi to it, so the spi must have been
// cached with a type matching its request. A failed status allocation returns silently for
// third-info and factor, but logs 40221 for the others. A type with no interface frees the status
// through MemoryPool.
void CachaImpl::DeliverStatus(const FinalTimeOut& f, int32_t code) {
  // Once the process exits, the application's objects may be gone.
  if (f.spi == nullptr || common::ExitStarted()) return;
  const uint16_t type = f.item.data_type;
  if (type == data_type::kThirdInfo) {
    RspThirdInfoStatus* status = QueryUtils::ConvertStatus(f.third_info, code, f.text);
    if (status == nullptr) return;
    // The spi is kept as const void*; the cast restores the interface stored for this type so its
    // OnStatus can be called.
    const_cast<IThirdInfoSpi*>(static_cast<const IThirdInfoSpi*>(f.spi))->OnStatus(status);
    return;
  }
  if (type == data_type::kFactor) {
    RspFactorStatus* status = QueryUtils::ConvertStatus(type, f.factor, code, f.text);
    if (status == nullptr) return;
    const_cast<IFactorSpi*>(static_cast<const IFactorSpi*>(f.spi))->OnStatus(status);
    return;
  }
  RspQueryStatus* status = QueryUtils::ConvertInternalStatus(type, f.security_code, code, f.text);
  if (status == nullptr) {
    OZM_LOG(wug::log::kError, 40221, "OnStatus", "new msg failed, time-out status of {1} lost",
            f.item.id);
    return;
  }
  if (type == data_type::kSnapshot) {
    const_cast<ISnapshotSpi*>(static_cast<const ISnapshotSpi*>(f.spi))->OnStatus(status);
  } else if (type == data_type::kTickOrder) {
    const_cast<ITickOrderSpi*>(static_cast<const ITickOrderSpi*>(f.spi))->OnStatus(status);
  } else if (type == data_type::kTickExecution) {
    const_cast<ITickExecutionSpi*>(static_cast<const ITickExecutionSpi*>(f.spi))->OnStatus(status);
  } else if (type == data_type::kOrderQueue) {
    const_cast<IOrderQueueSpi*>(static_cast<const IOrderQueueSpi*>(f.spi))->OnStatus(status);
  } else if (data_type::IsKline(type)) {
    const_cast<IKlineSpi*>(static_cast<const IKlineSpi*>(f.spi))->OnStatus(status);
  } else if (type == data_type::kCodeTable) {
    const_cast<ICodeTableSpi*>(static_cast<const ICodeTableSpi*>(f.spi))->OnStatus(status);
  } else if (type == data_type::kStockInfo) {
    const_cast<IStockInfoSpi*>(static_cast<const IStockInfoSpi*>(f.spi))->OnStatus(status);
  } else if (type == data_type::kExFactorTable) {
    const_cast<IExFactorSpi*>(static_cast<const IExFactorSpi*>(f.spi))->OnStatus(status);
  } else {
    MemoryPool::DeleteMemory(status);
    OZM_LOG(wug::log::kWarn, 40205, "OnStatus", "data type error");
  }
}

// Drains every kind, factor_ included, into `ended` under one status text, then clears the
// time-out table and all third-info parameters. Each kind is drained under its own lock only, so a
// request cached into an already drained kind meanwhile stays cached.
void CachaImpl::TakeAll(const std::string& text, std::vector<FinalTimeOut>& ended) {
  // Marks where this call's entries start, so entries already in `ended` keep their place and only
  // the new ones are sorted.
  const size_t first = ended.size();
  auto take = [&](auto& kind) {
    std::lock_guard<std::mutex> lock(kind.mutex);
    for (const auto& entry : kind.records) {
      const auto& record = entry.second;
      FinalTimeOut e;
      e.item = IdItem{entry.first, record.header.data_type, TaskOf(record)};
      e.spi = SpiOf(record);
      e.security_code = CodeOf(record);
      e.third_info = ThirdOf(record);
      e.factor = FactorOf(record);
      e.text = text;
      ended.push_back(std::move(e));
    }
    kind.records.clear();
  };
  take(union_);
  take(code_table_);
  take(stock_info_);
  take(ex_factor_);
  take(future_tick_);
  take(kline_);
  take(factor_);
  take(third_info_);
  // In the order the requests were sent (ids grow).
  std::sort(ended.begin() + static_cast<std::ptrdiff_t>(first), ended.end(),
            [](const FinalTimeOut& a, const FinalTimeOut& b) { return a.item.id < b.item.id; });
  {
    std::lock_guard<std::mutex> lock(timeout_mutex_);
    timeout_table_.clear();
  }
  std::lock_guard<std::mutex> lock(params_mutex_);
  third_info_params_.clear();
}

// Afterwards IsReadyClear is false for these ids, and MarkAnswer reports an answer for one of them
// as kUnknown instead of kLate.
void CachaImpl::RemoveTimeOutItems(const std::vector<uint64_t>& ids) {
  std::lock_guard<std::mutex> lock(timeout_mutex_);
  for (uint64_t id : ids) timeout_table_.erase(id);
}

}  // namespace ozm::modules::query
