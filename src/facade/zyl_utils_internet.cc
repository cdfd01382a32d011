// ZylUtils: the configuration, password change and subscription items of
// internet mode.
#include <cstring>

#include "facade/zyl_utils.h"

namespace orvane::zyl {

// The three texts are copied at full width with memcpy rather than CopyText; the asserts ensure
// both sides have the same widths, and every other field of out keeps what the caller set.
void ZylUtils::ConvertInternetCfg(const Cfg& in, ozm::tevn::Cfg& out) {
  static_assert(sizeof(out.server_vip) == sizeof(in.server_vip));
  static_assert(sizeof(out.username) == sizeof(in.username));
  static_assert(sizeof(out.password) == sizeof(in.password));
  std::memcpy(out.server_vip, in.server_vip, sizeof(out.server_vip));
  out.port = in.port;
  std::memcpy(out.username, in.username, sizeof(out.username));
  std::memcpy(out.password, in.password, sizeof(out.password));
}

void ZylUtils::ConvertInternetPasswordReq(const UpdatePassWordReq& in,
                                          ozm::tevn::UpdatePassWordReq& out) {
  static_assert(sizeof(in) == sizeof(out), "the password change crosses unchanged");
  std::memcpy(&out, &in, sizeof(out));
}

void ZylUtils::ConvertReq(const SubscribeItem& in, ozm::tevn::SubscribeItem& out) {
  out.market_type = in.market;
  // Unlike colocation mode, flag passes whole and category_type is kept.
  out.flag = in.flag;
  std::memcpy(out.security_code, in.security_code, sizeof(out.security_code));
  out.category_type = in.category_type;
}

// Equal sizes let the factor item cross as one byte copy.
void ZylUtils::ConvertReq(const SubFactorItem& in, ozm::tevn::SubFactorItem& out) {
  static_assert(sizeof(in) == sizeof(out));
  std::memcpy(&out, &in, sizeof(out));
}

}  // namespace orvane::zyl
