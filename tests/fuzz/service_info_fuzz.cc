// Feeds arbitrary bytes, as a service-information text from UMS, through the
// service-list parser, the authority store and the log rendering: what the
// colocation core runs on every service list it receives.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "coloc/core/auth_store.h"
#include "coloc/core/service_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ozm::wjp::ServiceInfo info;
  std::string error;
  if (ozm::wjp::ParseServiceInfo(text, ozm::wjp::ServiceEntryDefaults{}, &info, &error)) {
    ozm::wjp::AuthStore::SetUnionTypeAuthority(info.union_type_authority);
    ozm::wjp::AuthStore::SetFactorAuthority(info.factor_authority);
    ozm::wjp::AuthStore::SetThirdinfoAuthority(info.thirdinfo_authority);
    for (const ozm::wjp::ServiceEntry& entry : info.entries) {
      ozm::wjp::AuthService record;
      ozm::wjp::AuthStore::GetAuthService(entry, &record);
    }
    ozm::wjp::LogonResponse rsp;
    ozm::wjp::AuthStore::GetLogonResponse(&rsp);
    // The permission fields always end inside their 128 bytes.
    if (strnlen(rsp.push_permission, sizeof(rsp.push_permission)) >= 128 ||
        strnlen(rsp.query_permission, sizeof(rsp.query_permission)) >= 128 ||
        strnlen(rsp.replay_permission, sizeof(rsp.replay_permission)) >= 128) {
      __builtin_trap();
    }
  } else if (error.empty()) {
    __builtin_trap();
  }
  ozm::wjp::ShowServiceInfo(text);
  return 0;
}
