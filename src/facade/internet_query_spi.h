// The per-query adapters of internet mode: each receives its query's one
// answer from the internet client (records or a final status), hands it to
// the application's per-query callback object as public records, and then
// removes itself from the facade's query registry, which deletes it.
#pragma once

#include <cstdint>

#include "facade/zyl_spi_manager.h"
#include "orvane/zyl/hrv_spi.h"
#include "ozm/tevn/tevn_spi.h"

namespace orvane::zyl {

// Common part: the registry key and the borrowed application object. Every
// slot makes at most one application call, returns the internet input to its
// pool first, and ends with Finish, after which the adapter is gone: nothing
// may touch it. Without a block for the answer (logged), the application is
// not called and the adapter still removes itself.
//
// Threads: the internet client's query decoder, request and supervision
// threads (the push channel's for securities information); one slot per
// adapter, once.
template <typename InternetSpi, typename AppSpi>
class InternetQueryAdapter : public InternetSpi {
 public:
  InternetQueryAdapter(const AppSpi* spi, uint64_t task_id)
      : task_id_(task_id), spi_(const_cast<AppSpi*>(spi)) {}
  InternetQueryAdapter(const InternetQueryAdapter&) = delete;
  InternetQueryAdapter& operator=(const InternetQueryAdapter&) = delete;

 protected:
  // Removes and deletes this adapter; the last thing a slot does.
  void Finish() {
    const uint64_t id = task_id_;
    ZylSpiManager::GetRef().DeleteQuerySpiMap(id);
  }

  const uint64_t task_id_;
  AppSpi* const spi_;
};

class InternetKlineSpi final : public InternetQueryAdapter<ozm::tevn::IKlineSpi, IHRVKlineSpi> {
 public:
  using InternetQueryAdapter::InternetQueryAdapter;
  void OnMDKLine(ozm::tevn::KLine* data, uint32_t count, uint16_t period) override;
  void OnStatus(ozm::tevn::RspQueryStatus* status) override;
};

class InternetSnapshotSpi final
    : public InternetQueryAdapter<ozm::tevn::ISnapshotSpi, IHRVSnapshotSpi> {
 public:
  using InternetQueryAdapter::InternetQueryAdapter;
  void OnMDSnapshot(ozm::tevn::MDSnapshot* data, uint32_t count) override;
  void OnMDIndexSnapshot(ozm::tevn::MDIndexSnapshot* data, uint32_t count) override;
  void OnMDHKTSnapshot(ozm::tevn::MDHKTSnapshot* data, uint32_t count) override;
  void OnMDOptionSnapshot(ozm::tevn::MDOptionSnapshot* data, uint32_t count) override;
  void OnMDFutureSnapshot(ozm::tevn::MDFutureSnapshot* data, uint32_t count) override;
  void OnStatus(ozm::tevn::RspQueryStatus* status) override;
};

class InternetFactorSpi final : public InternetQueryAdapter<ozm::tevn::IFactorSpi, IHRVFactorSpi> {
 public:
  using InternetQueryAdapter::InternetQueryAdapter;
  // n Factor records and one text block each.
  void OnFactor(ozm::tevn::Factor* data, uint32_t count) override;
  void OnStatus(ozm::tevn::RspFactorStatus* status) override;
};

class InternetExFactorSpi final
    : public InternetQueryAdapter<ozm::tevn::IExFactorSpi, IHRVExFactorSpi> {
 public:
  using InternetQueryAdapter::InternetQueryAdapter;
  void OnMDExFactor(ozm::tevn::MDExFactorTable* data, uint32_t count) override;
  void OnStatus(ozm::tevn::RspQueryStatus* status) override;
};

class InternetCodeTableSpi final
    : public InternetQueryAdapter<ozm::tevn::ICodeTableSpi, IHRVSecuritiesInfoSpi> {
 public:
  using InternetQueryAdapter::InternetQueryAdapter;
  void OnMDCodeTable(ozm::tevn::CodeTableRecord* data, uint32_t count) override;
  // The status lists the securities it is about at byte 261.
  void OnStatus(ozm::tevn::RspCodeListStatus* status) override;
};

class InternetThirdInfoSpi final
    : public InternetQueryAdapter<ozm::tevn::IThirdInfoSpi, IHRVThirdInfoSpi> {
 public:
  using InternetQueryAdapter::InternetQueryAdapter;
  // Only the first record is used; the application gets a count of 1.
  void OnThirdInfo(ozm::tevn::ThirdInfoData* data, uint32_t count) override;
  void OnStatus(ozm::tevn::RspThirdInfoStatus* status) override;
};

class InternetQueryReducedCodeTableSpi final
    : public InternetQueryAdapter<ozm::tevn::IReducedCodeTableSpi, IHRVCodeTableSpi> {
 public:
  using InternetQueryAdapter::InternetQueryAdapter;
  void OnMDReducedCodeTable(ozm::tevn::MDReducedCodeTable* data, uint32_t count) override;
  void OnStatus(ozm::tevn::RspQueryStatus* status) override;
};

}  // namespace orvane::zyl
