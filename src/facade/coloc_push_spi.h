// The colocation push adapter: the colocation client's real-time callbacks
// turned into the application's IHRVSpi calls with public records.
#pragma once

#include <cstdint>
#include <string>

#include "orvane/zyl/hrv_spi.h"
#include "ozm/wjp/ozm_records.h"
#include "ozm/wjp/ozm_spi.h"

namespace orvane::zyl {

// Created by ZylImpl::Init in colocation mode around the application's
// callback object (borrowed; the application keeps it alive until Release)
// and handed to IOZMApi::Init; ZylImpl deletes it after IOZMApi::Release has
// returned, when no callback can arrive any more.
//
// Threads: OnKLine, OnSnapshotDerive and OnFactor run on the push channel's
// worker (the facade asks for direct delivery), OnLogon on the colocation
// core's work thread, OnLog on whichever thread logs (under the core's log
// delivery mutex). The adapter holds nothing but the application pointer and
// takes no lock, so the application is called with no lock of the facade
// held.
//
// Each record slot converts into a new block of the facade's record pool
// (the colocation client's pool in this mode), hands it to the application,
// who then owns it and returns it with IHRVApi::FreeMemory, and gives the
// colocation block back to the colocation pool on every path. Without a
// block the failure is logged and the application is not called. Connection
// events and indicator reports stop here (OnEvent and OnIndicator keep the
// empty bodies of IOZMSpi).
class ColocPushSpi : public ozm::wjp::IOZMSpi {
 public:
  static const std::string _module_name;

  explicit ColocPushSpi(IHRVSpi* spi) : spi_(spi) {}
  ~ColocPushSpi() override = default;

  ColocPushSpi(const ColocPushSpi&) = delete;
  ColocPushSpi& operator=(const ColocPushSpi&) = delete;

  // The line goes on unchanged.
  void OnLog(const int32_t& level, char* text, uint32_t len) override;
  // The summary becomes the public logon block (mode 1) holding its JSON
  // document.
  void OnLogon(ozm::wjp::LogonResponse rsp) override;
  // `count` MDKLine records; the colocation K-line data type becomes the
  // public KlineType (0 for a type without one).
  void OnKLine(ozm::wjp::KLine* data, uint32_t count, uint16_t kline_type) override;
  void OnSnapshotDerive(ozm::wjp::MDSnapshotDerive* data, uint32_t count) override;
  // One Factor with its text in the same block.
  void OnFactor(ozm::wjp::Factor* factor) override;

 private:
  IHRVSpi* const spi_;
};

}  // namespace orvane::zyl
