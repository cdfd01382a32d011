#include "facade/internet_client.h"

#include <openssl/crypto.h>

#include <memory>
#include <new>
#include <string>

#include "facade/code_tables.h"
#include "facade/internet_push_spi.h"
#include "facade/zyl_utils.h"
#include "internet/push/push_thread.h"
#include "internet/query/query_types.h"
#include "ozm/tevn/tevn_api.h"

namespace orvane::zyl {
namespace {

namespace tevn = ::ozm::tevn;

// Guarded by the facade's lifecycle mutex (Init and Release only).
std::unique_ptr<InternetPushSpi>& PushSpi() {
  static auto* const spi = new std::unique_ptr<InternetPushSpi>();  // lives to process exit
  return *spi;
}

// Converts `count` items into a temporary internet array and hands it to
// `call`; kFailure when the array cannot be had.
template <typename Lower, typename Public, typename Call>
int WithItems(const Public* items, uint32_t count, Call&& call) {
  std::unique_ptr<Lower[]> lower(new (std::nothrow) Lower[count == 0 ? 1 : count]());
  if (lower == nullptr) return kFailure;
  for (uint32_t i = 0; i < count; ++i) ZylUtils::ConvertReq(items[i], lower[i]);
  return TranslateTevnResult(call(lower.get(), count));
}

}  // namespace

const std::string InternetClient::_module_name = "InternetClient";

int InternetClient::Init(const IHRVSpi* spi, const Cfg& cfg) {
  std::unique_ptr<InternetPushSpi>& push_spi = PushSpi();
  // The application's object is called through non-const slots; the const
  // of the interface only says that the facade does not own it.
  push_spi = std::make_unique<InternetPushSpi>(const_cast<IHRVSpi*>(spi));
  tevn::Cfg lower;
  ZylUtils::ConvertInternetCfg(cfg, lower);
  int result = kFailure;
  try {
    result = TranslateTevnResult(tevn::ITEVNapi::Init(push_spi.get(), lower));
  } catch (...) {
    result = kFailure;
  }
  // The client keeps its own copy; the password goes.
  OPENSSL_cleanse(&lower, sizeof(lower));
  return result;
}

bool InternetClient::OnOwnThread() { return tevn::OnPushThread() || tevn::OnQueryChannelThread(); }

void InternetClient::Release() {
  tevn::ITEVNapi::Release();
  // No callback arrives after ITEVNapi::Release has returned.
  PushSpi().reset();
}

int InternetClient::UpdatePassWord(const UpdatePassWordReq& req) {
  tevn::UpdatePassWordReq lower;
  ZylUtils::ConvertInternetPasswordReq(req, lower);
  int result = kFailure;
  try {
    result = TranslateTevnResult(tevn::ITEVNapi::UpdatePassWord(lower));
  } catch (...) {
    result = kFailure;
  }
  OPENSSL_cleanse(&lower, sizeof(lower));
  return result;
}

int InternetClient::Subscribe(const SubscribeItem* items, uint32_t count) {
  return WithItems<tevn::SubscribeItem>(
      items, count, [](auto* lower, uint32_t n) { return tevn::ITEVNapi::Subscribe(lower, n); });
}

int InternetClient::UnSubscribe(const SubscribeItem* items, uint32_t count) {
  return WithItems<tevn::SubscribeItem>(
      items, count, [](auto* lower, uint32_t n) { return tevn::ITEVNapi::UnSubscribe(lower, n); });
}

int InternetClient::SubFactor(const SubFactorItem* items, uint32_t count) {
  return WithItems<tevn::SubFactorItem>(
      items, count, [](auto* lower, uint32_t n) { return tevn::ITEVNapi::SubFactor(lower, n); });
}

int InternetClient::UnSubFactor(const SubFactorItem* items, uint32_t count) {
  return WithItems<tevn::SubFactorItem>(
      items, count, [](auto* lower, uint32_t n) { return tevn::ITEVNapi::UnSubFactor(lower, n); });
}

}  // namespace orvane::zyl
