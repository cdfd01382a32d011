#include "facade/coloc_query_secur_info_spi.h"

#include "facade/coloc_query_adapter.h"
#include "facade/zyl_utils.h"

namespace orvane::zyl {
namespace {

namespace wjp = ::ozm::wjp;

constexpr AllocSite kDataSite{"ColocQuerySecurInfoSpi", "OnMDSecuritiesInfo", 347617,
                              "OnMDSecuritiesInfo Error"};
}  // namespace

const std::string ColocQuerySecurInfoSpi::_module_name = "ColocQuerySecurInfoSpi";

void ColocQuerySecurInfoSpi::OnMDSecuritiesInfo(wjp::MDCodeTableRecord* data, uint32_t count) {
  const coloc_query::EndOfQuery end(task_id_);
  // The client always answers with a block; without one there is nothing
  // to convert, and the query ends all the same.
  if (data == nullptr) return;
  coloc_query::Guarded(_module_name, kDataSite.title, [&] {
    // ConvertAndDeliver gives the colocation block back itself, on every path.
    ZylUtils::ConvertAndDeliver<MDCodeTableRecord>(
        data, count, kDataSite,
        [&](MDCodeTableRecord* block) { spi_->OnMDSecuritiesInfo(block, count); });
  });
}

void ColocQuerySecurInfoSpi::OnStatus(wjp::RspQueryStatus* status) {
  coloc_query::DeliverStatus(_module_name, task_id_, spi_, status, [](wjp::RspQueryStatus* in) {
    return ZylUtils::ConvertStatus(in, ZylUtils::kKindSecuritiesInfo);
  });
}

}  // namespace orvane::zyl
