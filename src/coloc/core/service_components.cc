#include "coloc/core/service_components.h"

#include "coloc/channels/tcp_wrapper_impl.h"
#include "coloc/wjs/wjs_query_impl.h"

namespace ozm {
namespace wjp {

ComponentFactories BuiltInComponentFactories() {
  // The query engine and the history engine are not part of this build yet,
  // so their factories stay empty.
  ComponentFactories factories;
  factories.push = &NewTcpWrapperForCore;
  factories.securities_info = &NewWjsQueryServiceForCore;
  return factories;
}

}  // namespace wjp
}  // namespace ozm
