/*
 * Turns each colocation query answer into the application's callback with public records, through
 * one adapter class per query kind. Record slots that convert one to one pass the colocation
 * block, its count, an AllocSite and a lambda that calls the application to DeliverData, together
 * with the adapter's task id. Status slots pass a conversion to DeliverStatus in the same way.
 * Factor and tripartite answers are rebuilt here by hand, because their texts sit in separate
 * colocation blocks or need a new public layout.
 */
#include "facade/coloc_query_spis.h"

#include <algorithm>
#include <cstring>

#include "coloc/core/memory_pool.h"
#include "facade/coloc_query_adapter.h"
#include "facade/memory_pool.h"
#include "facade/zyl_utils.h"

namespace orvane::zyl {
namespace {

namespace wjp = ::ozm::wjp;
using coloc_query::DeliverData;
using coloc_query::DeliverStatus;

// Each site gives the class, the slot, a log code and a log title, which NewBlock and the delivery
// helpers use to report a pool block they could not get.
constexpr AllocSite kSnapshotSite{"ColocQuerySnapshotSpi", "OnMDSnapshot", 345414,
                                  "OnMDSnapshot Error"};
constexpr AllocSite kIndexSnapshotSite{"ColocQuerySnapshotSpi", "OnMDIndexSnapshot", 345415,
                                       "OnMDIndexSnapshot Error"};
constexpr AllocSite kHKTSnapshotSite{"ColocQuerySnapshotSpi", "OnMDHKTSnapshot", 345416,
                                     "OnMDHKTSnapshot Error"};
constexpr AllocSite kOptionSnapshotSite{"ColocQuerySnapshotSpi", "OnMDOptionSnapshot", 345417,
                                        "OnMDOptionSnapshot Error"};
constexpr AllocSite kFutureTickSite{"ColocQuerySnapshotSpi", "OnMDFutureTick", 345418,
                                    "OnMDFutureTick Error"};
constexpr AllocSite kTickOrderSite{"ColocQueryTickOrderSpi", "OnMDTickOrder", 345518,
                                   "OnMDTickOrder Error"};
constexpr AllocSite kTickExecutionSite{"ColocQueryTickExecutionSpi", "OnMDTickExecution", 345618,
                                       "OnMDTickExecution Error"};
constexpr AllocSite kOrderQueueSite{"ColocQueryOrderQueueSpi", "OnMDOrderQueue", 345718,
                                    "OnMDOrderQueue Error"};
constexpr AllocSite kKlineSite{"ColocQueryKlineSpi", "OnMDKLine", 345318, "OnMDKline Error"};
constexpr AllocSite kCodeTableSite{"ColocQueryCodeTableSpi", "OnMDCodeTable", 345818,
                                   "OnMDCodeTable Error"};
constexpr AllocSite kExFactorSite{"ColocQueryExFactorSpi", "OnMDExFactor", 346017,
                                  "OnMDExFactor Error"};
constexpr AllocSite kFactorSite{"ColocQueryFactorSpi", "OnFactor", 346117, "OnFactor Error"};
constexpr AllocSite kThirdInfoSite{"ColocQueryThirdInfoSpi", "OnThirdInfo", 347317,
                                   "OnThirdInfo Error"};

// The size of one public head; the tripartite text is placed after `count` of these in the same
// block.
constexpr size_t kThirdInfoHeadSize = sizeof(ThirdInfoData);

// The status conversion of the RspQueryStatus kinds.
auto QueryStatus(uint16_t kind) {
  // Captures the kind by value, so that every OnStatus of the RspQueryStatus kinds hands
  // DeliverStatus a conversion of the same shape, told apart only by the kind.
  return [kind](wjp::RspQueryStatus* in) { return ZylUtils::ConvertStatus(in, kind); };
}

// Frees public factor texts 0..n-1 and the array itself.
void FreeFactors(Factor* factors, uint32_t n) {
  // Texts go first, because the array holds their pointers. `n` counts only the entries whose text
  // has already been copied, so an entry that was never filled is not freed.
  for (uint32_t i = 0; i < n; ++i) MemoryPool::DeleteMemory(factors[i].json_data);
  MemoryPool::DeleteMemory(factors);
}

}  // namespace

// These names label the log lines of the helpers each slot calls.
const std::string ColocQuerySnapshotSpi::_module_name = "ColocQuerySnapshotSpi";
const std::string ColocQueryTickOrderSpi::_module_name = "ColocQueryTickOrderSpi";
const std::string ColocQueryTickExecutionSpi::_module_name = "ColocQueryTickExecutionSpi";
const std::string ColocQueryOrderQueueSpi::_module_name = "ColocQueryOrderQueueSpi";
const std::string ColocQueryKlineSpi::_module_name = "ColocQueryKlineSpi";
const std::string ColocQueryCodeTableSpi::_module_name = "ColocQueryCodeTableSpi";
const std::string ColocQueryExFactorSpi::_module_name = "ColocQueryExFactorSpi";
const std::string ColocQueryFactorSpi::_module_name = "ColocQueryFactorSpi";
const std::string ColocQueryThirdInfoSpi::_module_name = "ColocQueryThirdInfoSpi";

// ---- Snapshots -------------------------------------------------------------

void ColocQuerySnapshotSpi::OnMDSnapshot(wjp::MDQuerySnapshot* data, const uint32_t& count) {
  // The lambda reads `count` by reference while the call runs, so the application gets the same
  // count as the colocation block. Snapshots reach it as OnMDSnapshotL2.
  DeliverData<MDSnapshotL2>(_module_name, task_id_, kSnapshotSite, data, count,
                            [&](MDSnapshotL2* block) { spi_->OnMDSnapshotL2(block, count); });
}

void ColocQuerySnapshotSpi::OnMDIndexSnapshot(wjp::MDQueryIndexSnapshot* data,
                                              const uint32_t& count) {
  DeliverData<MDIndexSnapshot>(
      _module_name, task_id_, kIndexSnapshotSite, data, count,
      [&](MDIndexSnapshot* block) { spi_->OnMDIndexSnapshot(block, count); });
}

void ColocQuerySnapshotSpi::OnMDHKTSnapshot(wjp::MDQueryHKTSnapshot* data, const uint32_t& count) {
  DeliverData<MDHKTSnapshot>(_module_name, task_id_, kHKTSnapshotSite, data, count,
                             [&](MDHKTSnapshot* block) { spi_->OnMDHKTSnapshot(block, count); });
}

void ColocQuerySnapshotSpi::OnMDOptionSnapshot(wjp::MDQueryOptionSnapshot* data,
                                               const uint32_t& count) {
  DeliverData<MDOptionSnapshot>(
      _module_name, task_id_, kOptionSnapshotSite, data, count,
      [&](MDOptionSnapshot* block) { spi_->OnMDOptionSnapshot(block, count); });
}

void ColocQuerySnapshotSpi::OnMDFutureTick(wjp::MDQueryFutureSnapshot* data,
                                           const uint32_t& count) {
  DeliverData<MDFutureSnapshot>(
      _module_name, task_id_, kFutureTickSite, data, count,
      [&](MDFutureSnapshot* block) { spi_->OnMDFutureSnapshot(block, count); });
}

void ColocQuerySnapshotSpi::OnStatus(wjp::RspQueryStatus* status) {
  // Every status slot below follows this shape, differing only in its kind.
  DeliverStatus(_module_name, task_id_, spi_, status, QueryStatus(ZylUtils::kKindSnapshot));
}

// ---- Tick-by-tick records and order queues ---------------------------------

void ColocQueryTickOrderSpi::OnMDTickOrder(wjp::MDTickOrder* data, const uint32_t& count) {
  DeliverData<MDTickOrder>(_module_name, task_id_, kTickOrderSite, data, count,
                           [&](MDTickOrder* block) { spi_->OnMDTickOrder(block, count); });
}

void ColocQueryTickOrderSpi::OnStatus(wjp::RspQueryStatus* status) {
  DeliverStatus(_module_name, task_id_, spi_, status, QueryStatus(ZylUtils::kKindTickOrder));
}

void ColocQueryTickExecutionSpi::OnMDTickExecution(wjp::MDTickExecution* data,
                                                   const uint32_t& count) {
  DeliverData<MDTickExecution>(
      _module_name, task_id_, kTickExecutionSite, data, count,
      [&](MDTickExecution* block) { spi_->OnMDTickExecution(block, count); });
}

void ColocQueryTickExecutionSpi::OnStatus(wjp::RspQueryStatus* status) {
  DeliverStatus(_module_name, task_id_, spi_, status, QueryStatus(ZylUtils::kKindTickExecution));
}

void ColocQueryOrderQueueSpi::OnMDOrderQueue(wjp::MDOrderQueue* data, const uint32_t& count) {
  DeliverData<MDOrderQueue>(_module_name, task_id_, kOrderQueueSite, data, count,
                            [&](MDOrderQueue* block) { spi_->OnMDOrderQueue(block, count); });
}

void ColocQueryOrderQueueSpi::OnStatus(wjp::RspQueryStatus* status) {
  DeliverStatus(_module_name, task_id_, spi_, status, QueryStatus(ZylUtils::kKindOrderQueue));
}

// ---- K-lines, code table, ex-factor table ---------------------------------

void ColocQueryKlineSpi::OnMDKLine(wjp::MDQueryKline* data, const uint32_t& count,
                                   const uint16_t& kline_type) {
  // Converted before the delivery, so the lambda reads a local value instead of the client's
  // reference.
  const uint32_t public_type = ZylUtils::KlineTypeConvert(kline_type, true);
  DeliverData<MDKLine>(_module_name, task_id_, kKlineSite, data, count,
                       [&](MDKLine* block) { spi_->OnMDKLine(block, count, public_type); });
}

void ColocQueryKlineSpi::OnStatus(wjp::RspQueryStatus* status) {
  DeliverStatus(_module_name, task_id_, spi_, status, QueryStatus(ZylUtils::kKindKline));
}

void ColocQueryCodeTableSpi::OnMDCodeTable(wjp::MDCodeTable* data, const uint32_t& count) {
  DeliverData<MDCodeTable>(_module_name, task_id_, kCodeTableSite, data, count,
                           [&](MDCodeTable* block) { spi_->OnMDCodeTable(block, count); });
}

void ColocQueryCodeTableSpi::OnStatus(wjp::RspQueryStatus* status) {
  DeliverStatus(_module_name, task_id_, spi_, status, QueryStatus(ZylUtils::kKindCodeTable));
}

void ColocQueryExFactorSpi::OnMDExFactor(wjp::MDExFactorTable* data, const uint32_t& count) {
  DeliverData<MDExFactorTable>(_module_name, task_id_, kExFactorSite, data, count,
                               [&](MDExFactorTable* block) { spi_->OnMDExFactor(block, count); });
}

void ColocQueryExFactorSpi::OnStatus(wjp::RspQueryStatus* status) {
  DeliverStatus(_module_name, task_id_, spi_, status, QueryStatus(ZylUtils::kKindExFactor));
}

// ---- Factors -----------------------------------------------------------

void ColocQueryFactorSpi::OnFactor(wjp::Factor* data, const uint32_t& count) {
  // Declared first, so it is destroyed last: the query ends, and the adapter is freed, only after
  // the texts and the array have gone back.
  const coloc_query::EndOfQuery end(task_id_);
  // Declared before the null check, so it sits between `end` and the texts in the release order.
  const LowerBlockRelease release_array(data);
  // Nothing to convert, but `end` still ends the query.
  if (data == nullptr) return;
  // Every colocation text goes back to the colocation pool, whatever
  // happens below; the array follows them (declared first, released last).
  struct LowerTexts {
    wjp::Factor* factors;
    uint32_t n;
    ~LowerTexts() {
      for (uint32_t i = 0; i < n; ++i) wjp::MemoryPool::DeleteMemory(factors[i].data);
    }
  } const release_texts{data, count};

  coloc_query::Guarded(_module_name, kFactorSite.title, [&] {
    // Computed in 64 bits so a large count cannot wrap. For example, 400,000,000 entries of 12
    // bytes is 4.8e9, which is more than a uint32_t can hold.
    const uint64_t array_size = uint64_t{count} * sizeof(Factor);
    // Without the array, the lambda returns and the application is not called.
    auto* factors = static_cast<Factor*>(NewBlock(array_size, kFactorSite));
    if (factors == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) {
      const char* text = data[i].data;
      // strnlen never reads past data_len, so a text without a NUL is cut at that length. A null
      // text counts as empty. For example, with data_len 10 and "abc" followed by a NUL, n is 3.
      const size_t n = text == nullptr ? 0 : strnlen(text, data[i].data_len);
      // One byte more than the text, so an empty text still gets a block of 1 byte.
      auto* copy = static_cast<char*>(NewBlock(n + 1, kFactorSite));
      if (copy == nullptr) {
        // Entry i has no text yet, so only texts 0..i-1 and the array are given back.
        FreeFactors(factors, i);
        return;
      }
      // Skipped for an empty text, whose source may be null.
      if (n != 0) std::memcpy(copy, text, n);
      factors[i].json_data = copy;
      factors[i].data_size = static_cast<uint32_t>(n);
    }
    // The application owns the array and every text from here. The colocation texts are still
    // released when release_texts is destroyed.
    spi_->OnFactor(factors, count);
  });
}

void ColocQueryFactorSpi::OnStatus(wjp::RspFactorStatus* status) {
  // Factor status has its own record type and is converted without a kind.
  DeliverStatus(_module_name, task_id_, spi_, status,
                [](wjp::RspFactorStatus* in) { return ZylUtils::ConvertStatus(in); });
}

// ---- Tripartite information ------------------------------------------------

void ColocQueryThirdInfoSpi::OnThirdInfo(wjp::ThirdInfoData* data, const uint32_t& count) {
  // First declared and last destroyed, so the block goes back before the query ends.
  const coloc_query::EndOfQuery end(task_id_);
  // The text follows the colocation head in the same block.
  const LowerBlockRelease release(data);
  if (data == nullptr) return;
  coloc_query::Guarded(_module_name, kThirdInfoSite.title, [&] {
    // A null text is sent as length 0: only the head and the trailing byte.
    const uint64_t length = data->data == nullptr ? 0 : data->data_len;
    // The client delivers one head; the text goes behind all heads, so a
    // larger count never lets it overlap the second.
    const uint64_t heads = std::max<uint32_t>(count, 1);
    const uint64_t text_at = heads * kThirdInfoHeadSize;
    // All sizes are 64-bit, so the head space, the text length and the extra byte cannot wrap.
    auto* block = static_cast<char*>(NewBlock(text_at + length + 1, kThirdInfoSite));
    if (block == nullptr) return;
    // Value-initialised, so every field not set below is zero in the copy.
    ThirdInfoData head{};
    head.task_id = data->task_id;
    head.data_size = static_cast<int64_t>(length);
    // The text points into the same block, so the application frees a single block.
    head.json_data = block + text_at;
    std::memcpy(block, &head, sizeof(head));
    if (length != 0) std::memcpy(block + text_at, data->data, length);
    // Only the first head is filled, but the count is passed on as the client gave it.
    spi_->OnThirdInfo(reinterpret_cast<ThirdInfoData*>(block), count);
  });
}

void ColocQueryThirdInfoSpi::OnStatus(wjp::RspThirdInfoStatus* status) {
  // Tripartite status has its own record type and is converted without a kind.
  DeliverStatus(_module_name, task_id_, spi_, status,
                [](wjp::RspThirdInfoStatus* in) { return ZylUtils::ConvertStatus(in); });
}

}  // namespace orvane::zyl
