// ZylUtils: configuration, password change, requests, items and type checks.
// Records, statuses and the logon summary are in zyl_utils_*.cc.
#include "facade/zyl_utils.h"

#include <cstring>
#include <string_view>

#include "facade/code_tables.h"
#include "facade/field_copy.h"

namespace orvane::zyl {

const std::string ZylUtils::_module_name = "ZylUtils";

// CopyText bounds each text by both widths, while the port, the channel mask and the three query
// settings pass as plain assignments (the timeout as an unscaled minute count); any field of out
// not named here keeps the value the caller put there.
void ZylUtils::ConvertColocCfg(const Cfg& in, ozm::wjp::Cfg& out) {
  CopyText(out.ip, in.server_vip);
  out.port = in.port;
  CopyText(out.username, in.username);
  CopyText(out.password, in.password);
  out.channel_mode = in.channel_mode;
  out.query_thread_num = in.query_thread_num;
  out.query_timeout = in.query_timeout_minutes;
  out.query_flow = in.query_points;
}

void ZylUtils::ConvertColocPasswordReq(const UpdatePassWordReq& in,
                                       ozm::wjp::UpdatePassWordItem& out) {
  // The assert stops the build if the two sizes ever differ, so copying sizeof(out) bytes never
  // reads past the end of in.
  static_assert(sizeof(in) == sizeof(out), "the password change crosses unchanged");
  std::memset(&out, 0, sizeof(out));
  std::memcpy(&out, &in, sizeof(out));
}

ozm::wjp::ReqQueryDefault ZylUtils::ConvertReq(const ReqDefault& req) {
  // Value-initialisation zeroes every field the lines below leave alone, so the colocation request
  // carries 0 there.
  ozm::wjp::ReqQueryDefault out{};
  CopyText(out.security_code, req.security_code);
  out.market = req.market;
  out.date = req.date;
  out.begin_time = req.begin_time;
  out.end_time = req.end_time;
  return out;
}

ozm::wjp::ReqQueryFactor ZylUtils::ConvertReq(const ReqFactor& req) {
  ozm::wjp::ReqQueryFactor out{};
  CopyText(out.factor_type, req.factor_type);
  CopyText(out.factor_sub_type, req.factor_sub_type);
  CopyText(out.factor_name, req.factor_name);
  out.begin_date = req.begin_date;
  out.end_date = req.end_date;
  out.begin_time = req.begin_time;
  out.end_time = req.end_time;
  CopyText(out.ext_text1, req.factor_ext1);
  CopyText(out.ext_text2, req.factor_ext2);
  return out;
}

ozm::wjp::ReqKline ZylUtils::ConvertReq(const ReqKline& req) {
  ozm::wjp::ReqKline out{};
  CopyText(out.security_code, req.security_code);
  out.market = req.market;
  out.cq_flag = req.cq_flag;
  // The colocation request keeps cq_date, qj_flag and cyc_param as opaque
  // 32-bit parameters; the bits pass unchanged.
  out.kline_param1 = static_cast<int32_t>(req.cq_date);
  out.kline_param2 = static_cast<int32_t>(req.qj_flag);
  // With to_public false, the public type maps to the colocation cycle byte; a type missing from
  // the table yields 0, which the caller rules out beforehand with CheckWjpQueryType.
  out.cyc_type = static_cast<uint8_t>(KlineTypeConvert(req.cyc_type, false));
  out.kline_param3 = static_cast<int32_t>(req.cyc_param);
  out.auto_complete = req.auto_complete;
  out.begin_date = req.begin_date;
  out.end_date = req.end_date;
  out.begin_time = req.begin_time;
  out.end_time = req.end_time;
  return out;
}

void ZylUtils::ConvertReq(const SubscribeItem& in, ozm::wjp::SubscribeItem& out) {
  out.market = in.market;
  // The cast keeps only the low 32 bits of flag before the table lookup, and category_type is not
  // copied.
  out.flag = kZylSubscribeTypeToWjp.Get(static_cast<uint32_t>(in.flag));
  CopyText(out.security_code, in.security_code);
}

void ZylUtils::ConvertReq(const SubFactorItem& in, ozm::wjp::SubFactorItem& out) {
  CopyText(out.factor_type, in.factor_type);
  CopyText(out.factor_sub_type, in.factor_sub_type);
  CopyText(out.factor_name, in.factor_name);
}

// The check and KlineTypeConvert use the same table, so a type that passes never falls to the 0
// default.
bool ZylUtils::CheckWjpQueryType(uint32_t kline_type) {
  return kZylKlineTypeToWjp.Contains(kline_type);
}

bool ZylUtils::CheckSubScribeType(uint32_t data_type) {
  return kZylSubscribeTypeToWjp.Contains(data_type);
}

uint32_t ZylUtils::KlineTypeConvert(uint32_t type, bool to_public) {
  return to_public ? kWjpKlineTypeToZyl.Get(type) : kZylKlineTypeToWjp.Get(type);
}

// text is taken by value so it can be cut and moved into code without a second copy; for example
// "600000.sh.x" gives code "600000" and the market of "sh", while "600000" gives code "600000" and
// market 0.
bool ZylUtils::ConvertCodeAndMarket(std::string text, std::string& code, uint8_t& market) {
  const size_t dot = text.find('.');
  if (dot == std::string::npos) {
    code = std::move(text);
    market = 0;
    return true;
  }
  // Only the token between the first and the second dot names the market;
  // later tokens are ignored.
  const std::string_view rest = std::string_view(text).substr(dot + 1);
  market = kMarketSuffixToZyl.Get(rest.substr(0, rest.find('.')));
  // rest is a view into text, so text is cut only after the lookup has read it.
  text.resize(dot);
  code = std::move(text);
  return true;
}

}  // namespace orvane::zyl
