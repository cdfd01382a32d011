// Per-task wrappers between the query module and the colocation client: each
// receives a task's record arrays and final status in the module's types and
// pool and hands them on in the colocation client's types and pool, giving
// the module's blocks back. Called on the query module's threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ozm/modules/query/query_spi.h"
#include "ozm/wjp/ozm_records.h"
#include "ozm/wjp/ozm_spi.h"

namespace ozm::wjp {

namespace mq = ::ozm::modules::query;

// New colocation status records in the colocation pool; null without a
// block. The input stays untouched. The message length is clamped to
// 0..32767.
RspQueryStatus* ConvertStatus(const mq::RspQueryStatus* in);
RspFactorStatus* ConvertStatus(const mq::RspFactorStatus* in);
RspThirdInfoStatus* ConvertStatus(const mq::RspThirdInfoStatus* in);

class QueryKlineSpiWrapper : public mq::IKlineSpi {
 public:
  static const std::string _module_name;
  explicit QueryKlineSpiWrapper(const ::ozm::wjp::IKlineSpi* spi)
      : spi_(const_cast<::ozm::wjp::IKlineSpi*>(spi)) {}
  void OnMDKLine(mq::MDQueryKline* data, const uint32_t& count, const uint16_t& type) override;
  void OnStatus(mq::RspQueryStatus* status) override;

 private:
  ::ozm::wjp::IKlineSpi* spi_;
};

class QuerySnapshotSpiWrapper : public mq::ISnapshotSpi {
 public:
  static const std::string _module_name;
  explicit QuerySnapshotSpiWrapper(const ::ozm::wjp::ISnapshotSpi* spi)
      : spi_(const_cast<::ozm::wjp::ISnapshotSpi*>(spi)) {}
  void OnMDSnapshot(mq::MDQuerySnapshot* data, const uint32_t& count) override;
  void OnMDIndexSnapshot(mq::MDQueryIndexSnapshot* data, const uint32_t& count) override;
  void OnMDHKTSnapshot(mq::MDQueryHKTSnapshot* data, const uint32_t& count) override;
  void OnMDOptionSnapshot(mq::MDQueryOptionSnapshot* data, const uint32_t& count) override;
  void OnMDFutureTick(mq::MDQueryFutureSnapshot* data, uint32_t& count) override;
  void OnStatus(mq::RspQueryStatus* status) override;

 private:
  ::ozm::wjp::ISnapshotSpi* spi_;
};

class QueryTickOrderSpiWrapper : public mq::ITickOrderSpi {
 public:
  static const std::string _module_name;
  explicit QueryTickOrderSpiWrapper(const ::ozm::wjp::ITickOrderSpi* spi)
      : spi_(const_cast<::ozm::wjp::ITickOrderSpi*>(spi)) {}
  void OnMDTickOrder(mq::MDTickOrder* data, const uint32_t& count) override;
  void OnStatus(mq::RspQueryStatus* status) override;

 private:
  ::ozm::wjp::ITickOrderSpi* spi_;
};

class QueryTickExecutionSpiWrapper : public mq::ITickExecutionSpi {
 public:
  static const std::string _module_name;
  explicit QueryTickExecutionSpiWrapper(const ::ozm::wjp::ITickExecutionSpi* spi)
      : spi_(const_cast<::ozm::wjp::ITickExecutionSpi*>(spi)) {}
  void OnMDTickExecution(mq::MDTickExecution* data, const uint32_t& count) override;
  void OnStatus(mq::RspQueryStatus* status) override;

 private:
  ::ozm::wjp::ITickExecutionSpi* spi_;
};

class QueryOrderQueueSpiWrapper : public mq::IOrderQueueSpi {
 public:
  static const std::string _module_name;
  explicit QueryOrderQueueSpiWrapper(const ::ozm::wjp::IOrderQueueSpi* spi)
      : spi_(const_cast<::ozm::wjp::IOrderQueueSpi*>(spi)) {}
  void OnMDOrderQueue(mq::MDOrderQueue* data, const uint32_t& count) override;
  void OnStatus(mq::RspQueryStatus* status) override;

 private:
  ::ozm::wjp::IOrderQueueSpi* spi_;
};

class QueryCodeTableSpiWrapper : public mq::ICodeTableSpi {
 public:
  static const std::string _module_name;
  explicit QueryCodeTableSpiWrapper(const ::ozm::wjp::ICodeTableSpi* spi)
      : spi_(const_cast<::ozm::wjp::ICodeTableSpi*>(spi)) {}
  void OnMDCodeTable(mq::MDCodeTable* data, const uint32_t& count) override;
  void OnStatus(mq::RspQueryStatus* status) override;

 private:
  ::ozm::wjp::ICodeTableSpi* spi_;
};

class QueryStockInfoSpiWrapper : public mq::IStockInfoSpi {
 public:
  static const std::string _module_name;
  explicit QueryStockInfoSpiWrapper(const ::ozm::wjp::IStockInfoSpi* spi)
      : spi_(const_cast<::ozm::wjp::IStockInfoSpi*>(spi)) {}
  void OnMDStockInfo(mq::MDStockInfo* data, const uint32_t& count) override;
  void OnStatus(mq::RspQueryStatus* status) override;

 private:
  ::ozm::wjp::IStockInfoSpi* spi_;
};

class QueryExFactorSpiWrapper : public mq::IExFactorSpi {
 public:
  static const std::string _module_name;
  explicit QueryExFactorSpiWrapper(const ::ozm::wjp::IExFactorSpi* spi)
      : spi_(const_cast<::ozm::wjp::IExFactorSpi*>(spi)) {}
  void OnMDExFactor(mq::MDExFactorTable* data, const uint32_t& count) override;
  void OnStatus(mq::RspQueryStatus* status) override;

 private:
  ::ozm::wjp::IExFactorSpi* spi_;
};

class QueryFactorSpiWrapper : public mq::IFactorSpi {
 public:
  static const std::string _module_name;
  explicit QueryFactorSpiWrapper(const ::ozm::wjp::IFactorSpi* spi)
      : spi_(const_cast<::ozm::wjp::IFactorSpi*>(spi)) {}
  void OnFactor(mq::Factor* data, const uint32_t& count) override;
  void OnStatus(mq::RspFactorStatus* status) override;

 private:
  ::ozm::wjp::IFactorSpi* spi_;
};

class QueryThirdInfoSpiWrapper : public mq::IThirdInfoSpi {
 public:
  static const std::string _module_name;
  explicit QueryThirdInfoSpiWrapper(const ::ozm::wjp::IThirdInfoSpi* spi)
      : spi_(const_cast<::ozm::wjp::IThirdInfoSpi*>(spi)) {}
  void OnThirdInfo(mq::ThirdInfoData* data, const uint32_t& count) override;
  void OnStatus(mq::RspThirdInfoStatus* status) override;

 private:
  ::ozm::wjp::IThirdInfoSpi* spi_;
};

// The callback form: exactly one of the two functions holds the caller's.
class QueryOldInterfaceWrapper {
 public:
  static const std::string _module_name;
  using DataFn = std::function<void(void*, uint32_t, uint16_t)>;
  using FactorFn = std::function<void(std::vector<std::string>&)>;

  QueryOldInterfaceWrapper(DataFn data, FactorFn factor)
      : data_callback_(std::move(data)), factor_callback_(std::move(factor)) {}
  // Copies the module's records into a colocation block for the caller's
  // function, by the callback data type; a type outside the table hands the
  // module's records on as they are.
  void OnQueryData(void* records, uint32_t count, uint16_t type);
  void OnFactor(std::vector<std::string>& texts);

 private:
  DataFn data_callback_;
  FactorFn factor_callback_;
};

}  // namespace ozm::wjp
