// Callback interfaces and callback functions of the TCP query client.
//
// Each query in the callback-object form names one of the interfaces below;
// its records arrive through the data slots and a failure through OnStatus.
// Every record array and status record is a block of the module's pool that
// the receiver owns: the default bodies give it back, an override gives it
// back with QueryApi::FreeMemory once it is done with it. The slot order of
// each interface is part of the binary interface and must not change.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ozm/modules/query/query_records.h"
#include "zyl_export.h"

namespace ozm::modules::query {

// Data function of the function forms: the record array, its count and the
// callback type naming the record kind.
using QueryDataFunction = std::function<void(void*, uint32_t, uint16_t)>;
// Factor function of the function-form factor query: the JSON text of each
// factor row.
using QueryFactorFunction = std::function<void(std::vector<std::string>&)>;

class ZYL_API ISnapshotSpi {
 public:
  virtual ~ISnapshotSpi();
  virtual void OnMDSnapshot(MDQuerySnapshot* data, const uint32_t& count);
  virtual void OnMDIndexSnapshot(MDQueryIndexSnapshot* data, const uint32_t& count);
  virtual void OnMDHKTSnapshot(MDQueryHKTSnapshot* data, const uint32_t& count);
  virtual void OnMDOptionSnapshot(MDQueryOptionSnapshot* data, const uint32_t& count);
  virtual void OnMDFutureTick(MDQueryFutureSnapshot* data, uint32_t& count);
  virtual void OnStatus(RspQueryStatus* status);
};

class ZYL_API ITickOrderSpi {
 public:
  virtual ~ITickOrderSpi();
  virtual void OnMDTickOrder(MDTickOrder* data, const uint32_t& count);
  virtual void OnStatus(RspQueryStatus* status);
};

class ZYL_API ITickExecutionSpi {
 public:
  virtual ~ITickExecutionSpi();
  virtual void OnMDTickExecution(MDTickExecution* data, const uint32_t& count);
  virtual void OnStatus(RspQueryStatus* status);
};

class ZYL_API IOrderQueueSpi {
 public:
  virtual ~IOrderQueueSpi();
  virtual void OnMDOrderQueue(MDOrderQueue* data, const uint32_t& count);
  virtual void OnStatus(RspQueryStatus* status);
};

class ZYL_API IKlineSpi {
 public:
  virtual ~IKlineSpi();
  virtual void OnMDKLine(MDQueryKline* data, const uint32_t& count, const uint16_t& data_type);
  virtual void OnStatus(RspQueryStatus* status);
};

class ZYL_API ICodeTableSpi {
 public:
  virtual ~ICodeTableSpi();
  virtual void OnMDCodeTable(MDCodeTable* data, const uint32_t& count);
  virtual void OnStatus(RspQueryStatus* status);
};

class ZYL_API IStockInfoSpi {
 public:
  virtual ~IStockInfoSpi();
  virtual void OnMDStockInfo(MDStockInfo* data, const uint32_t& count);
  virtual void OnStatus(RspQueryStatus* status);
};

class ZYL_API IExFactorSpi {
 public:
  virtual ~IExFactorSpi();
  virtual void OnMDExFactor(MDExFactorTable* data, const uint32_t& count);
  virtual void OnStatus(RspQueryStatus* status);
};

class ZYL_API IFactorSpi {
 public:
  virtual ~IFactorSpi();
  // The default body gives back every row's text and then the array.
  virtual void OnFactor(Factor* data, const uint32_t& count);
  virtual void OnStatus(RspFactorStatus* status);
};

class ZYL_API IThirdInfoSpi {
 public:
  virtual ~IThirdInfoSpi();
  virtual void OnThirdInfo(ThirdInfoData* data, const uint32_t& count);
  virtual void OnStatus(RspThirdInfoStatus* status);
};

}  // namespace ozm::modules::query
