// Callback interfaces of the internet client. The application derives from
// them; the client calls them through the interface only, so the order of the
// virtual functions is part of the binary interface and must not change.
//
// Ownership rule for every interface: a function that receives a record array
// or a status record owns that block from the call on and returns it exactly
// once with ITEVNapi::FreeMemory, at once or later from any thread. The
// default bodies do exactly that, so an implementation that overrides nothing
// leaks nothing; an override takes the duty over. The text passed to OnLog
// belongs to the caller and is valid only during the call.
#pragma once

#include <cstdint>

#include "ozm/tevn/tevn_api.h"
#include "ozm/tevn/tevn_records.h"
#include "zyl_export.h"

namespace ozm::tevn {

// Real-time callback object given to ITEVNapi::Init. Record and factor calls
// run on the push channel's distribution thread, OnLogon on a decoder thread
// of the push channel, OnLog on whichever thread logs, under the client's log
// mutex: OnLog must not call into the client.
class ZYL_API ITEVNspi {
 public:
  virtual ~ITEVNspi() {}

  // level: 0 trace .. 5 fatal.
  virtual void OnLog(const int32_t& /*level*/, const char* /*text*/, uint32_t /*len*/) {}
  virtual void OnLogon(LogonResponse /*rsp*/) {}
  virtual void OnMDSnapshot(MDSnapshot* data, uint32_t /*count*/) { ITEVNapi::FreeMemory(data); }
  virtual void OnMDIndexSnapshot(MDIndexSnapshot* data, uint32_t /*count*/) {
    ITEVNapi::FreeMemory(data);
  }
  virtual void OnMDOptionSnapshot(MDOptionSnapshot* data, uint32_t /*count*/) {
    ITEVNapi::FreeMemory(data);
  }
  virtual void OnMDHKTSnapshot(MDHKTSnapshot* data, uint32_t /*count*/) {
    ITEVNapi::FreeMemory(data);
  }
  virtual void OnMDAfterHourFixedPriceSnapshot(MDAfterHourFixedPriceSnapshot* data,
                                               uint32_t /*count*/) {
    ITEVNapi::FreeMemory(data);
  }
  virtual void OnMDCSIIndexSnapshot(MDCSIIndexSnapshot* data, uint32_t /*count*/) {
    ITEVNapi::FreeMemory(data);
  }
  virtual void OnMDCnIndexSnapshot(MDCnIndexSnapshot* data, uint32_t /*count*/) {
    ITEVNapi::FreeMemory(data);
  }
  virtual void OnMDHKTRealtimeLimit(MDHKTRealtimeLimit* data, uint32_t /*count*/) {
    ITEVNapi::FreeMemory(data);
  }
  virtual void OnMDHKTProductStatus(MDHKTProductStatus* data, uint32_t /*count*/) {
    ITEVNapi::FreeMemory(data);
  }
  virtual void OnMDHKTVCM(MDHKTVCM* data, uint32_t /*count*/) { ITEVNapi::FreeMemory(data); }
  virtual void OnMDFutureSnapshot(MDFutureSnapshot* data, uint32_t /*count*/) {
    ITEVNapi::FreeMemory(data);
  }
  // period: 10000..10007.
  virtual void OnKLine(KLine* data, uint32_t /*count*/, uint32_t /*period*/) {
    ITEVNapi::FreeMemory(data);
  }
  virtual void OnSnapshotDerive(MDSnapshotDerive* data, uint32_t /*count*/) {
    ITEVNapi::FreeMemory(data);
  }
  // One pushed factor; its text lies in the same block, so one release frees
  // both.
  virtual void OnFactor(Factor* factor) { ITEVNapi::FreeMemory(factor); }
};

// Query callback objects. Exactly one call ends a request: its data function
// or OnStatus. The object must stay valid until then.

class ZYL_API IKlineSpi {
 public:
  virtual ~IKlineSpi() {}
  virtual void OnMDKLine(KLine* data, uint32_t /*count*/, uint16_t /*period*/) {
    ITEVNapi::FreeMemory(data);
  }
  virtual void OnStatus(RspQueryStatus* status) { ITEVNapi::FreeMemory(status); }
};

class ZYL_API ISnapshotSpi {
 public:
  virtual ~ISnapshotSpi() {}
  virtual void OnMDSnapshot(MDSnapshot* data, uint32_t /*count*/) { ITEVNapi::FreeMemory(data); }
  virtual void OnMDIndexSnapshot(MDIndexSnapshot* data, uint32_t /*count*/) {
    ITEVNapi::FreeMemory(data);
  }
  virtual void OnMDHKTSnapshot(MDHKTSnapshot* data, uint32_t /*count*/) {
    ITEVNapi::FreeMemory(data);
  }
  virtual void OnMDOptionSnapshot(MDOptionSnapshot* data, uint32_t /*count*/) {
    ITEVNapi::FreeMemory(data);
  }
  virtual void OnMDFutureSnapshot(MDFutureSnapshot* data, uint32_t /*count*/) {
    ITEVNapi::FreeMemory(data);
  }
  virtual void OnStatus(RspQueryStatus* status) { ITEVNapi::FreeMemory(status); }
};

class ZYL_API IFactorSpi {
 public:
  virtual ~IFactorSpi() {}
  // Each element's text is a block of its own: freed first, then the array.
  virtual void OnFactor(Factor* data, uint32_t count) {
    if (data != nullptr) {
      for (uint32_t i = 0; i < count; ++i) ITEVNapi::FreeMemory(data[i].data);
    }
    ITEVNapi::FreeMemory(data);
  }
  virtual void OnStatus(RspFactorStatus* status) { ITEVNapi::FreeMemory(status); }
};

class ZYL_API ICodeTableSpi {
 public:
  virtual ~ICodeTableSpi() {}
  virtual void OnMDCodeTable(CodeTableRecord* data, uint32_t /*count*/) {
    ITEVNapi::FreeMemory(data);
  }
  virtual void OnStatus(RspCodeListStatus* status) { ITEVNapi::FreeMemory(status); }
};

class ZYL_API IThirdInfoSpi {
 public:
  virtual ~IThirdInfoSpi() {}
  virtual void OnThirdInfo(ThirdInfoData* data, uint32_t /*count*/) { ITEVNapi::FreeMemory(data); }
  virtual void OnStatus(RspThirdInfoStatus* status) { ITEVNapi::FreeMemory(status); }
};

class ZYL_API IExFactorSpi {
 public:
  virtual ~IExFactorSpi() {}
  virtual void OnMDExFactor(MDExFactorTable* data, uint32_t /*count*/) {
    ITEVNapi::FreeMemory(data);
  }
  virtual void OnStatus(RspQueryStatus* status) { ITEVNapi::FreeMemory(status); }
};

class ZYL_API IReducedCodeTableSpi {
 public:
  virtual ~IReducedCodeTableSpi() {}
  virtual void OnMDReducedCodeTable(MDReducedCodeTable* data, uint32_t /*count*/) {
    ITEVNapi::FreeMemory(data);
  }
  virtual void OnStatus(RspQueryStatus* status) { ITEVNapi::FreeMemory(status); }
};

}  // namespace ozm::tevn
