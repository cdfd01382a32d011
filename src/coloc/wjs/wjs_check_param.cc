#include "coloc/wjs/wjs_check_param.h"

#include "common/log_call.h"

namespace ozm::wjp {

const std::string WjsCheckParam::_module_name = "WjsCheckParam";

void WjsCheckParam::Init() { markets_ = {0, 2, 3, 4, 5, 6, 7, 101, 102}; }

bool WjsCheckParam::CheckMarket(uint32_t market) const {
  // Market 0 needs no entry in the set: it is legal whatever the set holds.
  if (market == 0 || markets_.count(market) != 0) return true;
  OZM_LOG(wug::log::kWarn, 246700, "CheckMarket", "market is illegal, value = {1}", market);
  return false;
}

}  // namespace ozm::wjp
