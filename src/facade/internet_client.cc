#include "facade/internet_client.h"

#include <string>

#include "common/log_call.h"

namespace orvane::zyl {
namespace {

constexpr uint32_t kNotAvailableCode = 345012;

int NotAvailable(const char* operation) {
  namespace log_call = ::ozm::common::log_call_internal;
  const log_call::LogTarget target = log_call::CheckLevel(wug::log::kError);
  if (target.enabled) {
    log_call::Emit(
        target, wug::log::kError, kNotAvailableCode, InternetClient::_module_name, operation,
        static_cast<uint32_t>(__LINE__), [] { return wug::log::_FormatLog("Check Mode"); },
        [] { return wug::log::_FormatLog("internet mode is not available in this build"); });
  }
  return kFailure;
}

}  // namespace

const std::string InternetClient::_module_name = "InternetClient";

int InternetClient::Init(const IHRVSpi* /*spi*/, const Cfg& /*cfg*/) {
  return NotAvailable("Init");
}

void InternetClient::Release() {}

int InternetClient::UpdatePassWord(const UpdatePassWordReq& /*req*/) {
  return NotAvailable("UpdatePassWord");
}

int InternetClient::Subscribe(const SubscribeItem* /*items*/, uint32_t /*count*/) {
  return NotAvailable("Subscribe");
}

int InternetClient::UnSubscribe(const SubscribeItem* /*items*/, uint32_t /*count*/) {
  return NotAvailable("UnSubscribe");
}

int InternetClient::SubFactor(const SubFactorItem* /*items*/, uint32_t /*count*/) {
  return NotAvailable("SubFactor");
}

int InternetClient::UnSubFactor(const SubFactorItem* /*items*/, uint32_t /*count*/) {
  return NotAvailable("UnSubFactor");
}

int InternetClient::Query(const char* operation) { return NotAvailable(operation); }

}  // namespace orvane::zyl
