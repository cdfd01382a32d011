#include "facade/coloc_push_spi.h"

#include <exception>

#include "common/log_call.h"
#include "facade/pooled_block.h"
#include "facade/zyl_utils.h"

namespace orvane::zyl {
namespace {

namespace wjp = ::ozm::wjp;

constexpr AllocSite kKLineSite{"ColocPushSpi", "OnKLine", 345204, "ColocPushSpi OnKLine"};
constexpr AllocSite kDeriveSite{"ColocPushSpi", "OnSnapshotDerive", 345205,
                                "ColocPushSpi OnSnapshotDerive"};
constexpr AllocSite kFactorSite{"ColocPushSpi", "OnFactor", 345206, "ColocPushSpi OnFactor"};
constexpr AllocSite kLogonSite{"ColocPushSpi", "OnLogon", 345207, "ColocPushSpi OnLogon"};

constexpr uint32_t kCallbackThrewCode = 345208;

// Nothing may unwind into the colocation client's threads: a throwing
// application callback (or a conversion that ran out of heap) costs that one
// delivery and a log line. Blocks already handed over stay the application's.
template <typename Body>
void Guarded(const AllocSite& site, Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    OZM_LOG_FOR(ColocPushSpi::_module_name, wug::log::kError, kCallbackThrewCode, site.title,
                "delivery ended by an exception: {1}", e.what());
  } catch (...) {
    OZM_LOG_FOR(ColocPushSpi::_module_name, wug::log::kError, kCallbackThrewCode, site.title,
                "delivery ended by an exception");
  }
}

}  // namespace

const std::string ColocPushSpi::_module_name = "ColocPushSpi";

void ColocPushSpi::OnLog(const int32_t& level, char* text, uint32_t len) {
  try {
    spi_->OnLog(level, text, len);
  } catch (...) {
    // No line about it: logging from inside the log delivery would only come
    // back here.
  }
}

void ColocPushSpi::OnLogon(wjp::LogonResponse rsp) {
  Guarded(kLogonSite, [&] {
    std::string document;
    ZylUtils::ConvertColocLogonToJson(rsp, document);
    LogonResponse* block = ZylUtils::NewLogonBlock(kColocationMode, document, kLogonSite);
    if (block != nullptr) spi_->OnLogon(block);
  });
}

// ConvertAndDeliver gives the colocation block back itself, on every path.
void ColocPushSpi::OnKLine(wjp::KLine* data, uint32_t count, uint16_t kline_type) {
  if (data == nullptr) return;
  Guarded(kKLineSite, [&] {
    const uint32_t public_type = ZylUtils::KlineTypeConvert(kline_type, true);
    ZylUtils::ConvertAndDeliver<MDKLine>(
        data, count, kKLineSite, [&](MDKLine* block) { spi_->OnKLine(block, count, public_type); });
  });
}

void ColocPushSpi::OnSnapshotDerive(wjp::MDSnapshotDerive* data, uint32_t count) {
  if (data == nullptr) return;
  Guarded(kDeriveSite, [&] {
    ZylUtils::ConvertAndDeliver<MDSnapshotDerive>(
        data, count, kDeriveSite,
        [&](MDSnapshotDerive* block) { spi_->OnSnapshotDerive(block, count); });
  });
}

void ColocPushSpi::OnFactor(wjp::Factor* factor) {
  LowerBlockRelease release_factor(factor);
  if (factor == nullptr) return;
  Guarded(kFactorSite, [&] {
    Factor* block = ZylUtils::NewPushedFactor(*factor, kFactorSite);
    if (block != nullptr) spi_->OnFactor(block);
  });
}

}  // namespace orvane::zyl
