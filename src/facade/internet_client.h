// What the facade asks of internet mode (ApiMode 2). The internet client is
// not part of this build: every operation writes one error line saying so and
// returns kFailure. The facade core calls only these functions in mode 2, so
// the internet client comes in by giving them their real bodies.
#pragma once

#include <cstdint>
#include <string>

#include "orvane/zyl/hrv_types.h"

namespace orvane::zyl {

class IHRVSpi;

// Static functions, called by the facade core on the application's threads;
// no state, no lock. Results are public codes (ErrorCode).
class InternetClient {
 public:
  static const std::string _module_name;

  InternetClient() = delete;

  static int Init(const IHRVSpi* spi, const Cfg& cfg);
  static void Release();
  static int UpdatePassWord(const UpdatePassWordReq& req);
  // The items have passed the facade's data-type check.
  static int Subscribe(const SubscribeItem* items, uint32_t count);
  static int UnSubscribe(const SubscribeItem* items, uint32_t count);
  static int SubFactor(const SubFactorItem* items, uint32_t count);
  static int UnSubFactor(const SubFactorItem* items, uint32_t count);
  // Every query of internet mode; `operation` names it in the log line.
  static int Query(const char* operation);
};

}  // namespace orvane::zyl
