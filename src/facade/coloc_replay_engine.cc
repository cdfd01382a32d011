/*
 * Hands the application's replay requests to the colocation client and turns the client's replay
 * callbacks into public records for the application's IHRVHistorySpi. Start builds a
 * ColocReplaySpi adapter and registers it in ZylSpiManager under the task id. Only after that does
 * it run a per-request lambda, which copies the items and fills the client's request. The
 * adapter's slots convert each batch with ZylUtils::ConvertAndDeliver and pass it to the
 * application, logging and swallowing any exception through Guarded. A final task status removes
 * the adapter from the registry as its last step, so nothing may use the adapter after that.
 */
#include "facade/coloc_replay_engine.h"

#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "common/log_call.h"
#include "facade/code_tables.h"
#include "facade/pooled_block.h"
#include "facade/zyl_spi_manager.h"
#include "facade/zyl_utils.h"
#include "ozm/wjp/ozm_api.h"

namespace orvane::zyl {
namespace {

namespace wjp = ::ozm::wjp;

// Message codes passed to the log calls below: registration refused, exception swallowed, and
// status block not obtained.
constexpr uint32_t kNotRegisteredCode = 347701;
constexpr uint32_t kThrewCode = 347702;
constexpr uint32_t kNoStatusBlockCode = 347703;

// One allocation site per data slot; its title also serves as the log title when delivery from
// that slot throws.
constexpr AllocSite kSnapshotSite{"ColocReplaySpi", "OnMDSnapshot", 346304, "OnMDSnapshot Error"};
constexpr AllocSite kIndexSite{"ColocReplaySpi", "OnMDIndexSnapshot", 346305,
                               "OnMDIndexSnapshot Error"};
constexpr AllocSite kHktSite{"ColocReplaySpi", "OnMDHKSnapshot", 346306, "OnMDHKSnapshot Error"};
constexpr AllocSite kOptionSite{"ColocReplaySpi", "OnMDOptionSnapshot", 346307,
                                "OnMDOptionSnapshot Error"};
constexpr AllocSite kTickSite{"ColocReplaySpi", "OnMDTickExecution", 346308,
                              "OnMDTickExecution Error"};
constexpr AllocSite kKlineSite{"ColocReplaySpi", "OnMDKline", 346309, "OnMDKline Error"};

// Being noexcept, this keeps an exception from the application's callback or from conversion out
// of the client's thread; the exception is logged under ColocReplaySpi's module name and delivery
// for that batch ends.
template <typename Body>
void Guarded(const char* title, Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    OZM_LOG_FOR(ColocReplaySpi::_module_name, wug::log::kError, kThrewCode, title,
                "delivery ended by an exception");
  }
}

// Builds the client's item array. A null `items` yields an empty vector whatever `count` says;
// otherwise `count` entries are copied, for example count 3 gives three entries with market and
// the full security_code bytes.
std::vector<wjp::ReqHistoryItem> CopyItems(const ReqHistoryItem* items, uint32_t count) {
  std::vector<wjp::ReqHistoryItem> copy(items != nullptr ? count : 0);
  for (size_t i = 0; i < copy.size(); ++i) {
    copy[i].market = items[i].market;
    std::memcpy(copy[i].security_code, items[i].security_code, sizeof(copy[i].security_code));
  }
  return copy;
}

// Registers the adapter, calls the colocation client, and removes the
// adapter when the client refused the task.
template <typename Call>
int Start(const IHRVHistorySpi* spi, int64_t task_id, Call&& call) {
  // A null spi is rejected before anything is allocated or registered.
  if (spi == nullptr) return kParamIllegal;
  try {
    // nothrow new turns an out-of-memory condition into the null check below and a kFailure result
    // rather than an exception.
    std::unique_ptr<ColocReplaySpi> adapter(new (std::nothrow)
                                                ColocReplaySpi(const_cast<IHRVHistorySpi*>(spi)));
    if (adapter == nullptr) return kFailure;
    // The raw pointer is taken before the move because, once the registry has taken ownership,
    // `adapter` is empty; the pointer stays valid while the registry holds the entry.
    const wjp::IHistorySpi* lower_spi = adapter.get();
    // The same signed-to-unsigned cast is used by OnRspTaskStatus when it deletes the entry, so
    // both reach the same key; for example task id -1 becomes 18446744073709551615 in both places.
    const uint64_t id = static_cast<uint64_t>(task_id);
    if (!ZylSpiManager::GetRef().SetReplaySpiMap(id, std::move(adapter))) {
      // A running task keeps its adapter; the colocation client is not asked.
      OZM_LOG_FOR(ColocReplayEngine::_module_name, wug::log::kWarn, kNotRegisteredCode,
                  "Replay Error", "replay task id {1} is registered already; request refused",
                  task_id);
      return kFailure;
    }
    // The adapter must already be registered here, because the client may call its slots,
    // including a final status, before this call returns.
    const int result = TranslateReplayResult(call(lower_spi));
    // A refused task may have ended already through its final status, which
    // removed the adapter; removing an id no longer held does nothing.
    if (result != kSuccess) ZylSpiManager::GetRef().DeleteReplaySpiMap(id);
    return result;
  } catch (...) {
    return kFailure;
  }
}

}  // namespace

const std::string ColocReplayEngine::_module_name = "ColocReplayEngine";
const std::string ColocReplaySpi::_module_name = "ColocReplaySpi";

// Copies the public K-line replay request field by field into the client's form, converting
// cyc_type through kZylKlineTypeToWjp. The copied item vector lives until the lambda returns, so
// req_items stays valid for the whole client call.
int ColocReplayEngine::ReplayKline(const IHRVHistorySpi* spi, const ReqReplayKline& req) {
  return Start(spi, req.task_id, [&](const wjp::IHistorySpi* lower_spi) {
    std::vector<wjp::ReqHistoryItem> items = CopyItems(req.items, req.item_cnt);
    wjp::ReqReplayKline lower{};
    lower.cq_flag = req.cq_flag;
    lower.kline_param1 = req.cq_date;
    lower.kline_param2 = req.qj_flag;
    lower.cyc_type = kZylKlineTypeToWjp.Get(req.cyc_type);
    lower.kline_param3 = req.cyc_param;
    lower.auto_complete = req.auto_complete;
    lower.begin_date = static_cast<uint32_t>(req.begin_date);
    lower.end_date = static_cast<uint32_t>(req.end_date);
    lower.begin_time = static_cast<uint32_t>(req.begin_time);
    lower.end_time = static_cast<uint32_t>(req.end_time);
    lower.replay_speed = req.replay_speed;
    lower.task_id = req.task_id;
    // An empty copy passes a null pointer instead of the data of an empty vector.
    lower.req_items = items.empty() ? nullptr : items.data();
    lower.item_cnt = req.item_cnt;
    return wjp::IOZMApi::ReplayKline(lower_spi, lower);
  });
}

// Same path as ReplayKline, with the data type mapped through kZylReplayTypeToWjp and narrowed to
// 16 bits.
int ColocReplayEngine::ReplayRequest(const IHRVHistorySpi* spi, const ReqReplay& req) {
  return Start(spi, req.task_id, [&](const wjp::IHistorySpi* lower_spi) {
    std::vector<wjp::ReqHistoryItem> items = CopyItems(req.items, req.item_cnt);
    wjp::ReqReplay lower{};
    lower.md_data_type = static_cast<uint16_t>(kZylReplayTypeToWjp.Get(req.data_type));
    lower.begin_date = static_cast<uint32_t>(req.begin_date);
    lower.end_date = static_cast<uint32_t>(req.end_date);
    lower.begin_time = static_cast<uint32_t>(req.begin_time);
    lower.end_time = static_cast<uint32_t>(req.end_time);
    lower.replay_speed = req.replay_speed;
    lower.task_id = req.task_id;
    lower.req_items = items.empty() ? nullptr : items.data();
    lower.item_cnt = req.item_cnt;
    return wjp::IOZMApi::ReplayRequest(lower_spi, lower);
  });
}

// Leaves the registry alone; the adapter goes only when the task reports a final status.
int ColocReplayEngine::CancelTask(int64_t task_id) {
  try {
    return TranslateReplayResult(wjp::IOZMApi::CancelTask(task_id));
  } catch (...) {
    return kFailure;
  }
}

// task_id and count are copied into locals so that the delivery lambdas capture these copies by
// reference, not the client's referenced storage.
void ColocReplaySpi::OnMDSnapshot(const int64_t& task_id, wjp::MDQuerySnapshot* data,
                                  const uint32_t& count) {
  const int64_t id = task_id;
  const uint32_t n = count;
  Guarded(kSnapshotSite.title, [&] {
    ZylUtils::ConvertAndDeliver<MDSnapshotL2>(
        data, n, kSnapshotSite, [&](MDSnapshotL2* block) { spi_->OnMDSnapshotL2(id, block, n); });
  });
}

void ColocReplaySpi::OnMDIndexSnapshot(const int64_t& task_id, wjp::MDQueryIndexSnapshot* data,
                                       const uint32_t& count) {
  const int64_t id = task_id;
  const uint32_t n = count;
  Guarded(kIndexSite.title, [&] {
    ZylUtils::ConvertAndDeliver<MDIndexSnapshot>(data, n, kIndexSite, [&](MDIndexSnapshot* block) {
      spi_->OnMDIndexSnapshot(id, block, n);
    });
  });
}

void ColocReplaySpi::OnMDHKSnapshot(const int64_t& task_id, wjp::MDQueryHKTSnapshot* data,
                                    const uint32_t& count) {
  const int64_t id = task_id;
  const uint32_t n = count;
  Guarded(kHktSite.title, [&] {
    ZylUtils::ConvertAndDeliver<MDHKTSnapshot>(
        data, n, kHktSite, [&](MDHKTSnapshot* block) { spi_->OnMDHKTSnapshot(id, block, n); });
  });
}

void ColocReplaySpi::OnMDOptionSnapshot(const int64_t& task_id, wjp::MDQueryOptionSnapshot* data,
                                        const uint32_t& count) {
  const int64_t id = task_id;
  const uint32_t n = count;
  Guarded(kOptionSite.title, [&] {
    ZylUtils::ConvertAndDeliver<MDOptionSnapshot>(
        data, n, kOptionSite,
        [&](MDOptionSnapshot* block) { spi_->OnMDOptionSnapshot(id, block, n); });
  });
}

void ColocReplaySpi::OnMDTickExecution(const int64_t& task_id, wjp::MDTickExecution* data,
                                       const uint32_t& count) {
  const int64_t id = task_id;
  const uint32_t n = count;
  Guarded(kTickSite.title, [&] {
    ZylUtils::ConvertAndDeliver<MDTickExecution>(
        data, n, kTickSite, [&](MDTickExecution* block) { spi_->OnMDTickExecution(id, block, n); });
  });
}

void ColocReplaySpi::OnMDKline(const int64_t& task_id, wjp::KLine* data, const uint32_t& count,
                               uint16_t kline_type) {
  const int64_t id = task_id;
  const uint32_t n = count;
  // The client's K-line type is mapped to the public type once, before delivery, and passed with
  // every block.
  const uint16_t public_type = static_cast<uint16_t>(kWjpKlineTypeToZyl.Get(kline_type));
  Guarded(kKlineSite.title, [&] {
    ZylUtils::ConvertAndDeliver<MDKLine>(
        data, n, kKlineSite, [&](MDKLine* block) { spi_->OnMDKLine(id, block, n, public_type); });
  });
}

// A null status returns before anything else, so in that case the adapter is neither freed nor
// removed.
void ColocReplaySpi::OnRspTaskStatus(const int64_t& task_id, wjp::RspTaskStatus* status) {
  const int64_t id = task_id;
  if (status == nullptr) return;
  // The status is copied first so that `final` and `registered` can still be read after FreeMemory
  // has released the client's block.
  wjp::RspTaskStatus fixed;
  std::memcpy(&fixed, status, sizeof(fixed));
  // Status values 0, 1 and 2 are treated as final; any other value leaves the adapter registered.
  const bool final = fixed.status == 0 || fixed.status == 1 || fixed.status == 2;
  // The registry key comes from the status record itself, while the application is told the id
  // passed with the callback.
  const uint64_t registered = static_cast<uint64_t>(fixed.task_id);
  Guarded("OnRspTaskStatus", [&] {
    RspTaskStatus* converted = ZylUtils::ConvertStatus(status);
    if (converted != nullptr) {
      spi_->OnRspTaskStatus(id, converted);
    } else {
      // Never called with null; a final state still ends the adapter.
      OZM_LOG(wug::log::kError, kNoStatusBlockCode, "OnRspTaskStatus Error",
              "no block for the status of replay task {1}, status {2}", id, fixed.status);
    }
  });
  // The client's status block is released whether or not conversion or delivery succeeded.
  wjp::IOZMApi::FreeMemory(status);
  // Frees this adapter: nothing of it is touched afterwards.
  if (final) ZylSpiManager::GetRef().DeleteReplaySpiMap(registered);
}

}  // namespace orvane::zyl
