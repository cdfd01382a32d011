// The services the colocation core starts from the service list, as the core
// sees them: one interface per kind, the set of running ones, and the
// factories that make them.
#pragma once

#include <boost/property_tree/ptree_fwd.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "coloc/core/service_info.h"
#include "coloc/history/history_engine.h"
#include "coloc/query/query_engine.h"
#include "ozm/wjp/ozm_records.h"
#include "ozm/wjp/ozm_spi.h"

namespace ozm {
namespace wjp {

// The push channel set: one push channel per enabled "TCP" entry. Its Init
// installs the request managers' send callbacks; its Release clears them
// before the channels go. The core calls Init and Release on its work thread
// (Release also on the application's thread in Release), GetIndicator on the
// monitor's thread.
class PushChannelSet {
 public:
  virtual ~PushChannelSet() = default;
  // True when at least one push channel started.
  virtual bool Init(const std::vector<AuthService>& push_services) = 0;
  virtual void Release() = 0;
  virtual bool GetIndicator(boost::property_tree::ptree& tree) = 0;
};

// The securities-information service, started when the account holds code
// "23". QuerySecuritiesInfo runs with the core's subscription-and-query mutex
// held and may block up to 10 s while it connects.
class SecuritiesInfoService {
 public:
  virtual ~SecuritiesInfoService() = default;
  virtual bool Init(const std::vector<AuthService>& push_services) = 0;
  virtual void Release() = 0;
  virtual int QuerySecuritiesInfo(const ISecuritiesInfoSpi* spi, const SubCodeTableItem* items,
                                  uint32_t count) = 0;
};

// The running services; an empty pointer means that kind does not run. The
// core hands out copies of this set so that a reader keeps the components
// alive while the core detaches them.
struct ServiceComponents {
  std::shared_ptr<PushChannelSet> push;
  std::shared_ptr<QueryEngine> query;
  std::shared_ptr<HistoryEngine> history;
  std::shared_ptr<SecuritiesInfoService> securities_info;
};

// One factory per kind. An empty factory means the kind is not available in
// this build; the start then reports that service as not started.
struct ComponentFactories {
  std::function<std::shared_ptr<PushChannelSet>()> push;
  std::function<std::shared_ptr<QueryEngine>()> query;
  std::function<std::shared_ptr<HistoryEngine>()> history;
  std::function<std::shared_ptr<SecuritiesInfoService>()> securities_info;
};

// The factories of the components this build contains. A component joins
// the build by filling its factory here.
ComponentFactories BuiltInComponentFactories();

}  // namespace wjp
}  // namespace ozm
