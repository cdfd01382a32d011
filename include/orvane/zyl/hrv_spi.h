// Callback interfaces of the public interface. The application derives from them
// and hands its objects to IHRVApi; the library calls them through their virtual
// tables, so the order of the virtual functions is part of the binary interface
// and must not change. Each interface starts with its virtual destructor (two
// table slots, never called by the library); the operations follow in the
// order written here.
//
// Ownership: a function that receives a record array, a record or a status
// record owns that block from the call on and returns it exactly once with
// IHRVApi::FreeMemory, at once or later from any thread. The default bodies do
// exactly that, so an implementation that overrides nothing leaks nothing; an
// override takes the duty over. The text passed to OnLog belongs to the library
// and is valid only during the call.
//
// Threads: the library calls these objects from its own threads (the clients'
// worker, decoder and distribution threads; OnLog from whichever thread writes
// the line). Different functions of one object may run at the same time on
// different threads, so implementations must be thread-safe. A slow callback
// delays further data of the same channel.
#pragma once

#include <cstdint>

#include "orvane/zyl/hrv_api.h"
#include "orvane/zyl/hrv_records.h"
#include "orvane/zyl/hrv_types.h"
#include "zyl_export.h"

namespace orvane::zyl {

// Real-time callback object given to IHRVApi::Init, called from the first logon
// until Release returns. Pushed records arrive on the push channel's worker
// (colocation) or its distribution thread (internet); OnLogon on the thread that
// handles the logon, again after every reconnect in internet mode.
//
// Which slots the library calls, by mode:
//   OnLog, OnLogon                               both modes
//   OnIndicator, OnEvent                         neither: the lower clients'
//                                                usage reports and connection
//                                                events stop at the facade
//   OnMDSnapshotL1 .. OnMDFutureSnapshot         internet only
//   OnKLine, OnSnapshotDerive, OnFactor          both modes
// A connection lost and regained shows in OnLog lines (and, in internet mode,
// in a new OnLogon), never in OnEvent.
class ZYL_API IHRVSpi {
 public:
  virtual ~IHRVSpi() {}

  // level: 0 trace .. 5 fatal. The line is passed on as the lower client built
  // it; copy `len` characters to keep it.
  virtual void OnLog(const int32_t& /*level*/, const char* /*text*/, uint32_t /*len*/) {}
  // JSON summary of what the account may do.
  virtual void OnLogon(LogonResponse* rsp) { IHRVApi::FreeMemory(rsp); }
  // Called in neither mode (see above): they keep their places so that the later
  // functions keep theirs.
  virtual void OnIndicator(const char* /*text*/, uint32_t /*len*/) {}
  virtual void OnEvent(uint32_t /*level*/, uint32_t /*code*/, const char* /*text*/,
                       uint32_t /*len*/) {}
  // Internet mode only, from here to OnMDFutureSnapshot.
  virtual void OnMDSnapshotL1(MDSnapshotL1* data, uint32_t /*count*/) { IHRVApi::FreeMemory(data); }
  virtual void OnMDIndexSnapshot(MDIndexSnapshot* data, uint32_t /*count*/) {
    IHRVApi::FreeMemory(data);
  }
  virtual void OnMDOptionSnapshot(MDOptionSnapshot* data, uint32_t /*count*/) {
    IHRVApi::FreeMemory(data);
  }
  virtual void OnMDHKTSnapshot(MDHKTSnapshot* data, uint32_t /*count*/) {
    IHRVApi::FreeMemory(data);
  }
  virtual void OnMDAfterHourFixedPriceSnapshot(MDAfterHourFixedPriceSnapshot* data,
                                               uint32_t /*count*/) {
    IHRVApi::FreeMemory(data);
  }
  virtual void OnMDCSIIndexSnapshot(MDCSIIndexSnapshot* data, uint32_t /*count*/) {
    IHRVApi::FreeMemory(data);
  }
  virtual void OnMDCnIndexSnapshot(MDCnIndexSnapshot* data, uint32_t /*count*/) {
    IHRVApi::FreeMemory(data);
  }
  virtual void OnMDHKTRealtimeLimit(MDHKTRealtimeLimit* data, uint32_t /*count*/) {
    IHRVApi::FreeMemory(data);
  }
  virtual void OnMDHKTProductStatus(MDHKTProductStatus* data, uint32_t /*count*/) {
    IHRVApi::FreeMemory(data);
  }
  virtual void OnMDHKTVCM(MDHKTVCM* data, uint32_t /*count*/) { IHRVApi::FreeMemory(data); }
  virtual void OnMDFutureSnapshot(MDFutureSnapshot* data, uint32_t /*count*/) {
    IHRVApi::FreeMemory(data);
  }
  // Both modes from here on. kline_type: KlineType.
  virtual void OnKLine(MDKLine* data, uint32_t /*count*/, uint32_t /*kline_type*/) {
    IHRVApi::FreeMemory(data);
  }
  virtual void OnSnapshotDerive(MDSnapshotDerive* data, uint32_t /*count*/) {
    IHRVApi::FreeMemory(data);
  }
  // One pushed factor; its text lies in the same block, so one release frees both.
  virtual void OnFactor(Factor* factor) { IHRVApi::FreeMemory(factor); }
};

// Query callback objects. Each receives exactly one call, a data function with
// the whole result or OnStatus when the query ends without one, on the query
// client's threads (or on the calling thread, before the query call returns,
// when the client refuses the query in its own checks). After that call the
// library forgets the object.

// Stock snapshots arrive as MDSnapshotL2 in colocation mode and as MDSnapshotL1
// in internet mode.
class ZYL_API IHRVSnapshotSpi {
 public:
  virtual ~IHRVSnapshotSpi() {}

  virtual void OnMDSnapshotL2(MDSnapshotL2* data, uint32_t /*count*/) { IHRVApi::FreeMemory(data); }
  virtual void OnMDSnapshotL1(MDSnapshotL1* data, uint32_t /*count*/) { IHRVApi::FreeMemory(data); }
  virtual void OnMDIndexSnapshot(MDIndexSnapshot* data, uint32_t /*count*/) {
    IHRVApi::FreeMemory(data);
  }
  virtual void OnMDHKTSnapshot(MDHKTSnapshot* data, uint32_t /*count*/) {
    IHRVApi::FreeMemory(data);
  }
  virtual void OnMDOptionSnapshot(MDOptionSnapshot* data, uint32_t /*count*/) {
    IHRVApi::FreeMemory(data);
  }
  virtual void OnMDFutureSnapshot(MDFutureSnapshot* data, uint32_t /*count*/) {
    IHRVApi::FreeMemory(data);
  }
  virtual void OnStatus(RspQueryStatus* status) { IHRVApi::FreeMemory(status); }
};

class ZYL_API IHRVKlineSpi {
 public:
  virtual ~IHRVKlineSpi() {}

  // kline_type: KlineType.
  virtual void OnMDKLine(MDKLine* data, uint32_t /*count*/, uint32_t /*kline_type*/) {
    IHRVApi::FreeMemory(data);
  }
  virtual void OnStatus(RspQueryStatus* status) { IHRVApi::FreeMemory(status); }
};

class ZYL_API IHRVTickOrderSpi {
 public:
  virtual ~IHRVTickOrderSpi() {}

  virtual void OnMDTickOrder(MDTickOrder* data, uint32_t /*count*/) { IHRVApi::FreeMemory(data); }
  virtual void OnStatus(RspQueryStatus* status) { IHRVApi::FreeMemory(status); }
};

class ZYL_API IHRVTickExecutionSpi {
 public:
  virtual ~IHRVTickExecutionSpi() {}

  virtual void OnMDTickExecution(MDTickExecution* data, uint32_t /*count*/) {
    IHRVApi::FreeMemory(data);
  }
  virtual void OnStatus(RspQueryStatus* status) { IHRVApi::FreeMemory(status); }
};

class ZYL_API IHRVOrderQueueSpi {
 public:
  virtual ~IHRVOrderQueueSpi() {}

  virtual void OnMDOrderQueue(MDOrderQueue* data, uint32_t /*count*/) { IHRVApi::FreeMemory(data); }
  virtual void OnStatus(RspQueryStatus* status) { IHRVApi::FreeMemory(status); }
};

// Internet mode refuses the code-table query, so only colocation delivers data.
class ZYL_API IHRVCodeTableSpi {
 public:
  virtual ~IHRVCodeTableSpi() {}

  virtual void OnMDCodeTable(MDCodeTable* data, uint32_t /*count*/) { IHRVApi::FreeMemory(data); }
  virtual void OnStatus(RspQueryStatus* status) { IHRVApi::FreeMemory(status); }
};

class ZYL_API IHRVSecuritiesInfoSpi {
 public:
  virtual ~IHRVSecuritiesInfoSpi() {}

  virtual void OnMDSecuritiesInfo(MDCodeTableRecord* data, uint32_t /*count*/) {
    IHRVApi::FreeMemory(data);
  }
  virtual void OnStatus(RspQueryStatus* status) { IHRVApi::FreeMemory(status); }
};

class ZYL_API IHRVExFactorSpi {
 public:
  virtual ~IHRVExFactorSpi() {}

  virtual void OnMDExFactor(MDExFactorTable* data, uint32_t /*count*/) {
    IHRVApi::FreeMemory(data);
  }
  virtual void OnStatus(RspQueryStatus* status) { IHRVApi::FreeMemory(status); }
};

class ZYL_API IHRVFactorSpi {
 public:
  virtual ~IHRVFactorSpi() {}

  // Each factor's text lives in a block of its own: release the texts before the
  // array that holds their addresses.
  virtual void OnFactor(Factor* data, uint32_t count) {
    if (data != nullptr) {
      for (uint32_t i = 0; i < count; ++i) IHRVApi::FreeMemory(data[i].json_data);
    }
    IHRVApi::FreeMemory(data);
  }
  virtual void OnStatus(RspFactorStatus* status) { IHRVApi::FreeMemory(status); }
};

class ZYL_API IHRVThirdInfoSpi {
 public:
  virtual ~IHRVThirdInfoSpi() {}

  // The data follows the head in the same block.
  virtual void OnThirdInfo(ThirdInfoData* data, uint32_t /*count*/) { IHRVApi::FreeMemory(data); }
  virtual void OnStatus(RspThirdInfoStatus* status) { IHRVApi::FreeMemory(status); }
};

// Callback object of a replay task (ReplayKline, ReplayRequest; colocation only).
// Every function receives the task id of the request. Data and statuses arrive
// on the replay client's threads: any number of data calls, then task statuses;
// a status of 0, 1 or 2 ends the task, after which the library forgets the
// object.
class ZYL_API IHRVHistorySpi {
 public:
  virtual ~IHRVHistorySpi() {}

  virtual void OnMDSnapshotL2(int64_t /*task_id*/, MDSnapshotL2* data, uint32_t /*count*/) {
    IHRVApi::FreeMemory(data);
  }
  virtual void OnMDIndexSnapshot(int64_t /*task_id*/, MDIndexSnapshot* data, uint32_t /*count*/) {
    IHRVApi::FreeMemory(data);
  }
  virtual void OnMDHKTSnapshot(int64_t /*task_id*/, MDHKTSnapshot* data, uint32_t /*count*/) {
    IHRVApi::FreeMemory(data);
  }
  virtual void OnMDOptionSnapshot(int64_t /*task_id*/, MDOptionSnapshot* data, uint32_t /*count*/) {
    IHRVApi::FreeMemory(data);
  }
  virtual void OnMDTickExecution(int64_t /*task_id*/, MDTickExecution* data, uint32_t /*count*/) {
    IHRVApi::FreeMemory(data);
  }
  // kline_type: KlineType, here 16 bits wide.
  virtual void OnMDKLine(int64_t /*task_id*/, MDKLine* data, uint32_t /*count*/,
                         uint16_t /*kline_type*/) {
    IHRVApi::FreeMemory(data);
  }
  virtual void OnRspTaskStatus(int64_t /*task_id*/, RspTaskStatus* status) {
    IHRVApi::FreeMemory(status);
  }
};

}  // namespace orvane::zyl
