#include "coloc/core/service_components.h"

#include "coloc/channels/tcp_wrapper_impl.h"
#include "coloc/query/query_engine_impl.h"
#include "coloc/wjs/wjs_query_impl.h"

namespace ozm {
namespace wjp {

ComponentFactories BuiltInComponentFactories() {
  // The history engine is not part of this build yet, so its factory stays
  // empty.
  ComponentFactories factories;
  factories.push = &NewTcpWrapperForCore;
  factories.query = [] { return std::make_shared<QueryEngineImpl>(); };
  factories.securities_info = &NewWjsQueryServiceForCore;
  return factories;
}

}  // namespace wjp
}  // namespace ozm
