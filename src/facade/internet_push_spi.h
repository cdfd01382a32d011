// The internet push adapter: the internet client's real-time callbacks turned
// into the application's IHRVSpi calls with public records.
#pragma once

#include <cstdint>
#include <string>

#include "orvane/zyl/hrv_spi.h"
#include "ozm/tevn/tevn_records.h"
#include "ozm/tevn/tevn_spi.h"

namespace orvane::zyl {

// Created by the facade in internet mode around the application's callback
// object (borrowed; the application keeps it alive until Release) and handed
// to ITEVNapi::Init; deleted only after ITEVNapi::Release has returned, when
// no callback can arrive any more.
//
// Threads: the record slots run on the push channel's one distribution
// thread, OnLogon on the push decoder thread that handles the logon answer,
// OnLog on whichever thread logs (serialised by the internet client's log
// mutex). The adapter holds nothing but the application pointer and takes no
// lock.
//
// Each record slot takes a zero-filled block of n public records from the
// facade's pool (the internet client's pool in this mode), fills it, returns
// the internet input to its pool and only then calls the application, who
// owns the block from there on. Without a block: the error line "NewMemory
// failed, size = N", the input returned, no call. OnIndicator and OnEvent are
// never called in this mode.
class InternetPushSpi : public ozm::tevn::ITEVNspi {
 public:
  static const std::string _module_name;

  explicit InternetPushSpi(IHRVSpi* spi) : spi_(spi) {}
  ~InternetPushSpi() override = default;

  InternetPushSpi(const InternetPushSpi&) = delete;
  InternetPushSpi& operator=(const InternetPushSpi&) = delete;

  void OnLog(const int32_t& level, const char* text, uint32_t len) override;
  void OnLogon(ozm::tevn::LogonResponse rsp) override;
  // Levels 1 to 5 reach MDSnapshotL1.
  void OnMDSnapshot(ozm::tevn::MDSnapshot* data, uint32_t count) override;
  void OnMDIndexSnapshot(ozm::tevn::MDIndexSnapshot* data, uint32_t count) override;
  void OnMDOptionSnapshot(ozm::tevn::MDOptionSnapshot* data, uint32_t count) override;
  void OnMDHKTSnapshot(ozm::tevn::MDHKTSnapshot* data, uint32_t count) override;
  void OnMDAfterHourFixedPriceSnapshot(ozm::tevn::MDAfterHourFixedPriceSnapshot* data,
                                       uint32_t count) override;
  void OnMDCSIIndexSnapshot(ozm::tevn::MDCSIIndexSnapshot* data, uint32_t count) override;
  void OnMDCnIndexSnapshot(ozm::tevn::MDCnIndexSnapshot* data, uint32_t count) override;
  void OnMDHKTRealtimeLimit(ozm::tevn::MDHKTRealtimeLimit* data, uint32_t count) override;
  void OnMDHKTProductStatus(ozm::tevn::MDHKTProductStatus* data, uint32_t count) override;
  void OnMDHKTVCM(ozm::tevn::MDHKTVCM* data, uint32_t count) override;
  void OnMDFutureSnapshot(ozm::tevn::MDFutureSnapshot* data, uint32_t count) override;
  // The internet period becomes the public KlineType (0 without one).
  void OnKLine(ozm::tevn::KLine* data, uint32_t count, uint32_t period) override;
  void OnSnapshotDerive(ozm::tevn::MDSnapshotDerive* data, uint32_t count) override;
  // One Factor with its text at byte 12 of the same block.
  void OnFactor(ozm::tevn::Factor* factor) override;

 private:
  IHRVSpi* const spi_;
};

}  // namespace orvane::zyl
