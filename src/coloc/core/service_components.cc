/*
 * Builds the factory set for the components linked into this build. Push, history and securities
 * information use free functions, and each call of the query factory makes a new QueryEngineImpl.
 */
#include "coloc/core/service_components.h"

#include "coloc/channels/tcp_wrapper_impl.h"
#include "coloc/history/history_engine_impl.h"
#include "coloc/query/query_engine_impl.h"
#include "coloc/wjs/wjs_query_impl.h"

namespace ozm {
namespace wjp {

ComponentFactories BuiltInComponentFactories() {
  ComponentFactories factories;
  factories.push = &NewTcpWrapperForCore;
  factories.query = [] { return std::make_shared<QueryEngineImpl>(); };
  factories.history = &NewHistoryEngineForCore;
  factories.securities_info = &NewWjsQueryServiceForCore;
  return factories;
}

}  // namespace wjp
}  // namespace ozm
