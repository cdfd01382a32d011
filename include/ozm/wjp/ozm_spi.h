// Callback interfaces of the colocation client. The application derives from
// them; the client calls them through the interface only, so the order of the
// virtual functions is part of the binary interface and must not change.
//
// Ownership rule for every interface: a function that receives a record array or
// a status record owns that block from the call on and returns it exactly once
// with IOZMApi::FreeMemory, at once or later from any thread. The default bodies
// do exactly that, so an implementation that overrides nothing leaks nothing; an
// override takes the duty over. Text passed to OnLog, OnIndicator and OnEvent
// is a copy that belongs to the caller and is valid only during the call; the
// callee may read it, and may even write to it, but must not keep the pointer.
//
// Implementations must accept calls from several library threads at once and
// must not block for long.
#pragma once

#include <cstdint>

#include "ozm/wjp/ozm_api.h"
#include "ozm/wjp/ozm_records.h"
#include "zyl_export.h"

namespace ozm::wjp {

// Real-time callback object given to IOZMApi::Init. OnLog runs on whichever
// library thread logs and OnEvent on the thread raising the event, each under a
// process-wide delivery mutex of its own: neither may call into the client.
// OnLogon runs on the core's work thread, OnIndicator on the monitor's thread,
// the data functions on the push channel's worker (or the output worker when
// Cfg::async_output is set). A blocked data callback stalls the push channel.
class ZYL_API IOZMSpi {
 public:
  virtual ~IOZMSpi() {}

  // level: 0 trace .. 5 fatal.
  virtual void OnLog(const int32_t& /*level*/, char* /*text*/, uint32_t /*len*/) {}
  virtual void OnLogon(LogonResponse /*rsp*/) {}
  // Indicator report as JSON text.
  virtual void OnIndicator(char* /*text*/, uint32_t /*len*/) {}
  // level: 1 info, 2 warning, 3 error.
  virtual void OnEvent(uint32_t /*level*/, uint32_t /*code*/, char* /*text*/, uint32_t /*len*/) {}
  // kline_type: 10000..10004, 10006..10008.
  virtual void OnKLine(KLine* data, uint32_t /*count*/, uint16_t /*kline_type*/) {
    IOZMApi::FreeMemory(data);
  }
  virtual void OnSnapshotDerive(MDSnapshotDerive* data, uint32_t /*count*/) {
    IOZMApi::FreeMemory(data);
  }
  // One pushed factor; its text lies in the same block, so one release frees both.
  virtual void OnFactor(Factor* factor) { IOZMApi::FreeMemory(factor); }
};

// Query callback objects. Data functions run on the query client's decoder
// threads; OnStatus, which ends the query, on the query client's threads that
// finish a request. The object must stay valid until the final status.

class ZYL_API ISnapshotSpi {
 public:
  virtual ~ISnapshotSpi() {}

  virtual void OnMDSnapshot(MDQuerySnapshot* data, const uint32_t& /*count*/) {
    IOZMApi::FreeMemory(data);
  }
  virtual void OnMDIndexSnapshot(MDQueryIndexSnapshot* data, const uint32_t& /*count*/) {
    IOZMApi::FreeMemory(data);
  }
  virtual void OnMDHKTSnapshot(MDQueryHKTSnapshot* data, const uint32_t& /*count*/) {
    IOZMApi::FreeMemory(data);
  }
  virtual void OnMDOptionSnapshot(MDQueryOptionSnapshot* data, const uint32_t& /*count*/) {
    IOZMApi::FreeMemory(data);
  }
  virtual void OnMDFutureTick(MDQueryFutureSnapshot* data, const uint32_t& /*count*/) {
    IOZMApi::FreeMemory(data);
  }
  virtual void OnStatus(RspQueryStatus* status) { IOZMApi::FreeMemory(status); }
};

class ZYL_API ITickOrderSpi {
 public:
  virtual ~ITickOrderSpi() {}

  virtual void OnMDTickOrder(MDTickOrder* data, const uint32_t& /*count*/) {
    IOZMApi::FreeMemory(data);
  }
  virtual void OnStatus(RspQueryStatus* status) { IOZMApi::FreeMemory(status); }
};

class ZYL_API ITickExecutionSpi {
 public:
  virtual ~ITickExecutionSpi() {}

  virtual void OnMDTickExecution(MDTickExecution* data, const uint32_t& /*count*/) {
    IOZMApi::FreeMemory(data);
  }
  virtual void OnStatus(RspQueryStatus* status) { IOZMApi::FreeMemory(status); }
};

class ZYL_API IOrderQueueSpi {
 public:
  virtual ~IOrderQueueSpi() {}

  virtual void OnMDOrderQueue(MDOrderQueue* data, const uint32_t& /*count*/) {
    IOZMApi::FreeMemory(data);
  }
  virtual void OnStatus(RspQueryStatus* status) { IOZMApi::FreeMemory(status); }
};

class ZYL_API IKlineSpi {
 public:
  virtual ~IKlineSpi() {}

  // kline_type: the K-line kind, 10000..10013.
  virtual void OnMDKLine(MDQueryKline* data, const uint32_t& /*count*/,
                         const uint16_t& /*kline_type*/) {
    IOZMApi::FreeMemory(data);
  }
  virtual void OnStatus(RspQueryStatus* status) { IOZMApi::FreeMemory(status); }
};

class ZYL_API ICodeTableSpi {
 public:
  virtual ~ICodeTableSpi() {}

  virtual void OnMDCodeTable(MDCodeTable* data, const uint32_t& /*count*/) {
    IOZMApi::FreeMemory(data);
  }
  virtual void OnStatus(RspQueryStatus* status) { IOZMApi::FreeMemory(status); }
};

class ZYL_API IStockInfoSpi {
 public:
  virtual ~IStockInfoSpi() {}

  virtual void OnMDStockInfo(MDStockInfo* data, const uint32_t& /*count*/) {
    IOZMApi::FreeMemory(data);
  }
  virtual void OnStatus(RspQueryStatus* status) { IOZMApi::FreeMemory(status); }
};

class ZYL_API IExFactorSpi {
 public:
  virtual ~IExFactorSpi() {}

  virtual void OnMDExFactor(MDExFactorTable* data, const uint32_t& /*count*/) {
    IOZMApi::FreeMemory(data);
  }
  virtual void OnStatus(RspQueryStatus* status) { IOZMApi::FreeMemory(status); }
};

// Callback object of IOZMApi::Query30AvgVolume. That query is not supported, so
// the client never calls it.
class ZYL_API I30AvgVolumeSpi {
 public:
  virtual ~I30AvgVolumeSpi() {}

  virtual void OnMD30AvgVolume(MD30AvgVolume* data, const uint32_t& /*count*/) {
    IOZMApi::FreeMemory(data);
  }
  virtual void OnStatus(RspQueryStatus* status) { IOZMApi::FreeMemory(status); }
};

class ZYL_API IFactorSpi {
 public:
  virtual ~IFactorSpi() {}

  // Each factor's text lives in a block of its own: release the texts before the
  // array that holds their addresses.
  virtual void OnFactor(Factor* data, const uint32_t& count) {
    if (data != nullptr) {
      for (uint32_t i = 0; i < count; ++i) IOZMApi::FreeMemory(data[i].data);
    }
    IOZMApi::FreeMemory(data);
  }
  virtual void OnStatus(RspFactorStatus* status) { IOZMApi::FreeMemory(status); }
};

class ZYL_API IThirdInfoSpi {
 public:
  virtual ~IThirdInfoSpi() {}

  // The text follows the head in the same block.
  virtual void OnThirdInfo(ThirdInfoData* data, const uint32_t& /*count*/) {
    IOZMApi::FreeMemory(data);
  }
  virtual void OnStatus(RspThirdInfoStatus* status) { IOZMApi::FreeMemory(status); }
};

// Callback object of IOZMApi::QuerySecuritiesInfo; OnMDSecuritiesInfo runs on
// the securities-information worker. A count of 0 still comes with a block.
// OnStatus belongs to the interface but the client does not call it.
class ZYL_API ISecuritiesInfoSpi {
 public:
  virtual ~ISecuritiesInfoSpi() {}

  virtual void OnMDSecuritiesInfo(MDCodeTableRecord* data, uint32_t /*count*/) {
    IOZMApi::FreeMemory(data);
  }
  virtual void OnStatus(RspQueryStatus* status) { IOZMApi::FreeMemory(status); }
};

// Callback object of a replay task (IOZMApi::ReplayRequest, ReplayKline). Data
// functions run on the replay client's decoder workers, statuses on its threads;
// kSuccess, kFailed and kTaskCancel statuses are final. The object must stay
// valid until the final status.
class ZYL_API IHistorySpi {
 public:
  virtual ~IHistorySpi() {}

  virtual void OnMDSnapshot(const int64_t& /*task_id*/, MDQuerySnapshot* data,
                            const uint32_t& /*count*/) {
    IOZMApi::FreeMemory(data);
  }
  virtual void OnMDIndexSnapshot(const int64_t& /*task_id*/, MDQueryIndexSnapshot* data,
                                 const uint32_t& /*count*/) {
    IOZMApi::FreeMemory(data);
  }
  virtual void OnMDHKSnapshot(const int64_t& /*task_id*/, MDQueryHKTSnapshot* data,
                              const uint32_t& /*count*/) {
    IOZMApi::FreeMemory(data);
  }
  virtual void OnMDOptionSnapshot(const int64_t& /*task_id*/, MDQueryOptionSnapshot* data,
                                  const uint32_t& /*count*/) {
    IOZMApi::FreeMemory(data);
  }
  virtual void OnMDTickExecution(const int64_t& /*task_id*/, MDTickExecution* data,
                                 const uint32_t& /*count*/) {
    IOZMApi::FreeMemory(data);
  }
  virtual void OnMDKline(const int64_t& /*task_id*/, KLine* data, const uint32_t& /*count*/,
                         uint16_t /*kline_type*/) {
    IOZMApi::FreeMemory(data);
  }
  virtual void OnRspTaskStatus(const int64_t& /*task_id*/, RspTaskStatus* status) {
    IOZMApi::FreeMemory(status);
  }
};

}  // namespace ozm::wjp
