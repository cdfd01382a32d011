#include "coloc/core/service_components.h"

#include "coloc/wjs/wjs_query_impl.h"

namespace ozm {
namespace wjp {

ComponentFactories BuiltInComponentFactories() {
  // The push channel set, the query engine and the history engine are not
  // part of this build yet, so their factories stay empty.
  ComponentFactories factories;
  factories.securities_info = &NewWjsQueryServiceForCore;
  return factories;
}

}  // namespace wjp
}  // namespace ozm
