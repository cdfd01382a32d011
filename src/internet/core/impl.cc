#include "internet/core/impl.h"

#include "common/log_call.h"

namespace ozm {
namespace tevn {

const std::string Impl::_module_name = "Impl";

Impl* Impl::GetInstance() {
  static Impl instance;
  return &instance;
}

int Impl::NotComplete(const char* operation) {
  OZM_LOG(wug::log::kError, 21497, "Not complete",
          "{1}: internet mode is not complete in this build", operation);
  return Failure;
}

int Impl::Init(const ITEVNspi* /*spi*/, const Cfg& /*cfg*/) { return NotComplete("Init"); }

void Impl::Release() { NotComplete("Release"); }

int Impl::Subscribe(const SubscribeItem* /*items*/, uint32_t /*count*/) {
  return NotComplete("Subscribe");
}

int Impl::UnSubscribe(const SubscribeItem* /*items*/, uint32_t /*count*/) {
  return NotComplete("UnSubscribe");
}

int Impl::SubFactor(const SubFactorItem* /*items*/, uint32_t /*count*/) {
  return NotComplete("SubFactor");
}

int Impl::UnSubFactor(const SubFactorItem* /*items*/, uint32_t /*count*/) {
  return NotComplete("UnSubFactor");
}

int Impl::UpdatePassWord(const UpdatePassWordReq& /*req*/) { return NotComplete("UpdatePassWord"); }

int Impl::GetCodeTableList(CodeTableRecordList& /*list*/, const SubCodeTableItem* /*items*/,
                           uint32_t /*count*/) {
  return NotComplete("GetCodeTableList");
}

int Impl::GetCodeTableList(const ICodeTableSpi* /*spi*/, const SubCodeTableItem* /*items*/,
                           uint32_t /*count*/) {
  return NotComplete("GetCodeTableList");
}

int Impl::QueryKline(const ReqKline& /*req*/, QueryData& /*data*/) {
  return NotComplete("QueryKline");
}

int Impl::QuerySnapshot(const ReqSnapshot& /*req*/, QueryData& /*data*/) {
  return NotComplete("QuerySnapshot");
}

int Impl::QueryFactor(const ReqFactor& /*req*/, std::vector<std::string>& /*data*/) {
  return NotComplete("QueryFactor");
}

int Impl::QueryKline(const IKlineSpi* /*spi*/, const ReqKline& /*req*/) {
  return NotComplete("QueryKline");
}

int Impl::QuerySnapshot(const ISnapshotSpi* /*spi*/, const ReqSnapshot& /*req*/) {
  return NotComplete("QuerySnapshot");
}

int Impl::QueryFactor(const IFactorSpi* /*spi*/, const ReqFactor& /*req*/) {
  return NotComplete("QueryFactor");
}

int Impl::QueryExFactorTable(const IExFactorSpi* /*spi*/, const char* /*security_code*/) {
  return NotComplete("QueryExFactorTable");
}

int Impl::QueryThirdInfo(const IThirdInfoSpi* /*spi*/, int64_t /*task_id*/) {
  return NotComplete("QueryThirdInfo");
}

int Impl::SetThirdInfoParam(int64_t /*task_id*/, const std::string& /*key*/,
                            const std::string& /*value*/) {
  return NotComplete("SetThirdInfoParam");
}

int64_t Impl::GetTaskID() { return NotComplete("GetTaskID"); }

}  // namespace tevn
}  // namespace ozm
