#include "coloc/core/service_components.h"

#include "coloc/channels/tcp_wrapper_impl.h"
#include "coloc/history/history_engine_impl.h"
#include "coloc/wjs/wjs_query_impl.h"

namespace ozm {
namespace wjp {

ComponentFactories BuiltInComponentFactories() {
  // The query engine is not part of this build yet, so its factory stays
  // empty.
  ComponentFactories factories;
  factories.push = &NewTcpWrapperForCore;
  factories.history = &NewHistoryEngineForCore;
  factories.securities_info = &NewWjsQueryServiceForCore;
  return factories;
}

}  // namespace wjp
}  // namespace ozm
