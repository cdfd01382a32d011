// Default bodies of the query callback interfaces: each gives the received
// block back to the module's pool.
#include "ozm/modules/query/query_spi.h"

#include "modules/query/memory_pool.h"

namespace ozm::modules::query {
namespace {

// Every default body ends here, so an application that overrides none of them still returns each
// block to MemoryPool.
void Give(void* block) { MemoryPool::DeleteMemory(block); }

}  // namespace

// An override replaces the default body, and with it the return of the block, so an override that
// keeps the data must free it itself.
ISnapshotSpi::~ISnapshotSpi() = default;
// The count is unused here: the whole array goes back as the one block that data points to.
void ISnapshotSpi::OnMDSnapshot(MDQuerySnapshot* data, const uint32_t&) { Give(data); }
void ISnapshotSpi::OnMDIndexSnapshot(MDQueryIndexSnapshot* data, const uint32_t&) { Give(data); }
void ISnapshotSpi::OnMDHKTSnapshot(MDQueryHKTSnapshot* data, const uint32_t&) { Give(data); }
void ISnapshotSpi::OnMDOptionSnapshot(MDQueryOptionSnapshot* data, const uint32_t&) { Give(data); }
void ISnapshotSpi::OnMDFutureTick(MDQueryFutureSnapshot* data, uint32_t&) { Give(data); }
// Status records are pool blocks as well, and the default gives them back the same way.
void ISnapshotSpi::OnStatus(RspQueryStatus* status) { Give(status); }

ITickOrderSpi::~ITickOrderSpi() = default;
void ITickOrderSpi::OnMDTickOrder(MDTickOrder* data, const uint32_t&) { Give(data); }
void ITickOrderSpi::OnStatus(RspQueryStatus* status) { Give(status); }

ITickExecutionSpi::~ITickExecutionSpi() = default;
void ITickExecutionSpi::OnMDTickExecution(MDTickExecution* data, const uint32_t&) { Give(data); }
void ITickExecutionSpi::OnStatus(RspQueryStatus* status) { Give(status); }

IOrderQueueSpi::~IOrderQueueSpi() = default;
void IOrderQueueSpi::OnMDOrderQueue(MDOrderQueue* data, const uint32_t&) { Give(data); }
void IOrderQueueSpi::OnStatus(RspQueryStatus* status) { Give(status); }

IKlineSpi::~IKlineSpi() = default;
void IKlineSpi::OnMDKLine(MDQueryKline* data, const uint32_t&, const uint16_t&) { Give(data); }
void IKlineSpi::OnStatus(RspQueryStatus* status) { Give(status); }

ICodeTableSpi::~ICodeTableSpi() = default;
void ICodeTableSpi::OnMDCodeTable(MDCodeTable* data, const uint32_t&) { Give(data); }
void ICodeTableSpi::OnStatus(RspQueryStatus* status) { Give(status); }

IStockInfoSpi::~IStockInfoSpi() = default;
void IStockInfoSpi::OnMDStockInfo(MDStockInfo* data, const uint32_t&) { Give(data); }
void IStockInfoSpi::OnStatus(RspQueryStatus* status) { Give(status); }

IExFactorSpi::~IExFactorSpi() = default;
void IExFactorSpi::OnMDExFactor(MDExFactorTable* data, const uint32_t&) { Give(data); }
void IExFactorSpi::OnStatus(RspQueryStatus* status) { Give(status); }

IFactorSpi::~IFactorSpi() = default;
// The texts go back before the array, because their pointers are read from the array's own
// records.
void IFactorSpi::OnFactor(Factor* data, const uint32_t& count) {
  // The texts are blocks of their own; giving back only the array would lose
  // them for good.
  if (data != nullptr) {
    // count bounds the loop; each record's json_data is returned on its own.
    for (uint32_t i = 0; i < count; ++i) Give(data[i].json_data);
  }
  Give(data);
}
// Factor and third-info statuses use their own record types but follow the same rule.
void IFactorSpi::OnStatus(RspFactorStatus* status) { Give(status); }

IThirdInfoSpi::~IThirdInfoSpi() = default;
void IThirdInfoSpi::OnThirdInfo(ThirdInfoData* data, const uint32_t&) { Give(data); }
void IThirdInfoSpi::OnStatus(RspThirdInfoStatus* status) { Give(status); }

}  // namespace ozm::modules::query
