// What the facade core asks of internet mode (ApiMode 2): the internet client
// started around the internet push adapter, and the requests converted on
// their way to it. Queries go through InternetQueryEngine.
#pragma once

#include <cstdint>
#include <string>

#include "orvane/zyl/hrv_types.h"

namespace orvane::zyl {

class IHRVSpi;

// Static functions, called by the facade core on the application's threads.
// Init and Release run under the facade's lifecycle mutex, which also guards
// the push adapter they create and delete. Results are public codes.
class InternetClient {
 public:
  static const std::string _module_name;

  InternetClient() = delete;

  // Starts the internet client with a copy of the configuration, wiped once
  // the call returns. The push adapter stays until Release, also after a
  // failed start.
  static int Init(const IHRVSpi* spi, const Cfg& cfg);
  // Stops the internet client, then deletes the push adapter: no callback
  // can arrive once ITEVNapi::Release has returned.
  static void Release();
  // True on one of the internet client's own threads, inside one of its
  // callbacks: a Release there would have to join the thread it runs on.
  static bool OnOwnThread();
  static int UpdatePassWord(const UpdatePassWordReq& req);
  // The items have passed the facade's data-type check.
  static int Subscribe(const SubscribeItem* items, uint32_t count);
  static int UnSubscribe(const SubscribeItem* items, uint32_t count);
  static int SubFactor(const SubFactorItem* items, uint32_t count);
  static int UnSubFactor(const SubFactorItem* items, uint32_t count);
};

}  // namespace orvane::zyl
