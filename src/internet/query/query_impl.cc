#include "internet/query/query_impl.h"

#include "common/log_call.h"

namespace ozm {
namespace tevn {

const std::string QueryImpl::_module_name = "QueryImpl";

int QueryImpl::NotComplete(const char* operation) {
  OZM_LOG(wug::log::kError, 21497, "Not complete",
          "{1}: internet mode is not complete in this build", operation);
  return Failure;
}

int QueryImpl::Init(std::shared_ptr<Session>, std::shared_ptr<IndicatorCollect>, uint32_t) {
  return NotComplete("QueryImpl Init");
}

void QueryImpl::Release() {}

int QueryImpl::QueryKline(ReqKline, QueryData&) { return NotComplete("QueryKline"); }

int QueryImpl::QuerySnapshot(ReqSnapshot, QueryData&) { return NotComplete("QuerySnapshot"); }

int QueryImpl::QueryFactor(ReqFactor, std::vector<std::string>&) {
  return NotComplete("QueryFactor");
}

int QueryImpl::Push(const QueueStoreParam&) { return NotComplete("QueryImpl Push"); }

int QueryImpl::CheckThirdInfo(int64_t, std::string&) { return NotComplete("CheckThirdInfo"); }

int QueryImpl::SetThirdInfoParam(int64_t, const std::string&, const std::string&) {
  return NotComplete("SetThirdInfoParam");
}

}  // namespace tevn
}  // namespace ozm
