/*
 * Screens a query request before it is sent and returns the first failing check's code, logging
 * one warning with its own number for each failure. Every CheckAllParam overload starts with the
 * channel check, then runs the date, time, code-and-market and flag checks that suit its request
 * kind in a fixed order, and ends with a permission lookup. The permission sets (union type codes,
 * tripartite function ids and the factor type / sub type / name tree) are filled by the Set*
 * methods and read by the Check*Permisson methods. For tripartite requests the verdict comes from
 * CachaImpl::CheckThirdInfo, and its non-zero result is returned unchanged.
 */
#include "modules/query/check_param.h"

#include <cstring>

#include "common/log_call.h"
#include "modules/query/cacha_impl.h"
#include "modules/query/query_utils.h"

namespace ozm::modules::query {
namespace {

// Bit 35 of the mask given to the constructor; CheckUserChannel refuses queries when it is clear.
constexpr uint64_t kQueryChannelBit = uint64_t{1} << 35;

// Reads a fixed char field up to its first NUL or its full size, whichever comes first, so a field
// filled to the end without a terminator still gives a bounded string. For example, a 64-byte
// factor_type holding "abc" followed by NULs gives "abc".
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// The date and time checks below judge a value's form by this digit count from
// QueryUtils::QueryIntegerNum.
uint32_t Digits(uint32_t value) { return QueryUtils::QueryIntegerNum(value); }

}  // namespace

const std::string CheckParam::_module_name = "CheckParam";

// market_types_ holds the market suffixes that CheckCodeLenAndMarket accepts. The mask is stored
// as given, so 0 means no channel information.
CheckParam::CheckParam(const uint64_t& channel_mask)
    : market_types_{"sh", "sz", "bkzs", "cffex", "shfe", "czce", "dce", "ine", "neeq"},
      user_channels_(channel_mask) {}

// Replaces the whole set of allowed union type codes rather than adding to it; duplicates in
// `codes` collapse into one entry.
void CheckParam::SetUnionTypes(const std::vector<std::string>& codes) {
  union_types_.clear();
  union_types_.insert(codes.begin(), codes.end());
}

// Replaces the allowed tripartite function ids under their mutex.
void CheckParam::SetThirdinfoTypes(const std::vector<std::string>& function_ids) {
  std::lock_guard<std::mutex> lock(thirdinfo_types_mutex_);
  thirdinfo_types_.clear();
  thirdinfo_types_.insert(function_ids.begin(), function_ids.end());
}

// Takes over the whole factor permission tree, which CheckQueryFactorPermisson walks by type, then
// sub type, then name.
void CheckParam::SetFactorTypes(FactorTypes types) { factor_types_ = std::move(types); }

const std::unordered_set<std::string>& CheckParam::GetUnionTypesPermisson() {
  std::lock_guard<std::mutex> lock(union_types_mutex_);
  return union_types_;
}

const std::unordered_set<std::string>& CheckParam::GetThirdinfoPermission() {
  std::lock_guard<std::mutex> lock(thirdinfo_types_mutex_);
  return thirdinfo_types_;
}

// Two failures are told apart: a zero mask (40346) means no channel information at all, and a
// non-zero mask without bit 35 (40345) means no query channel. Each CheckAllParam overload maps
// false to kCheckNoChannel.
bool CheckParam::CheckUserChannel() {
  if (user_channels_ == 0) {
    OZM_LOG(wug::log::kWarn, 40346, "CheckUserChannel",
            "QTCP channel information is not received and replay/query is not supported.");
    return false;
  }
  if ((user_channels_ & kQueryChannelBit) == 0) {
    OZM_LOG(wug::log::kWarn, 40345, "CheckUserChannel",
            "QTCP channel information is not received and query is not supported.");
    return false;
  }
  return true;
}

// Checks the yyyyMMdd form: exactly 8 digits each, month 1..12, day 1..31 and end not before
// begin. Callers pass kSingleDateMarker as `end` to check one date, which only rewords the begin
// messages; the end checks still run on the marker itself.
bool CheckParam::CheckInputDate(uint32_t begin, uint32_t end) {
  const bool single = end == kSingleDateMarker;
  if (Digits(begin) != 8 || Digits(end) != 8) {
    OZM_LOG(wug::log::kWarn, 40334, "Check InputDate",
            "data format input error!, data format is yyyyMMdd.");
    return false;
  }
  // The month is the fifth and sixth digits: 20240315 / 100 = 202403, and 202403 % 100 = 3.
  const uint32_t begin_month = (begin / 100) % 100;
  if (begin_month < 1 || begin_month > 12) {
    if (single) {
      OZM_LOG(wug::log::kWarn, 40335, "Check InputDate",
              "date month format input error!, month value is [1, 12]");
    } else {
      OZM_LOG(wug::log::kWarn, 40336, "Check InputDate",
              "begin_date month format input error!, month value is [1, 12]");
    }
    return false;
  }
  const uint32_t end_month = (end / 100) % 100;
  if (end_month < 1 || end_month > 12) {
    OZM_LOG(wug::log::kWarn, 40337, "Check InputDate",
            "end_date month format input error!, month value is [1, 12]");
    return false;
  }
  // The day is the last two digits, 20240315 % 100 = 15, and it is checked against 1..31 whatever
  // the month.
  const uint32_t begin_day = begin % 100;
  if (begin_day < 1 || begin_day > 31) {
    if (single) {
      OZM_LOG(wug::log::kWarn, 40338, "Check InputDate",
              "date day format input error!, day value is [1, 31]");
    } else {
      OZM_LOG(wug::log::kWarn, 40339, "Check InputDate",
              "begin_date day format input error!, day value is [1, 31]");
    }
    return false;
  }
  const uint32_t end_day = end % 100;
  if (end_day < 1 || end_day > 31) {
    OZM_LOG(wug::log::kWarn, 40340, "Check InputDate",
            "end_date day format input error!, day value is [1, 31]");
    return false;
  }
  // A numeric comparison is enough because yyyyMMdd values order the same way as calendar dates.
  if (end < begin) {
    OZM_LOG(wug::log::kWarn, 40341, "Check InputDate",
            "begin_date cannot be greater than end_date!");
    return false;
  }
  return true;
}

// The time order is enforced only when both dates are equal. Across different days a smaller
// end_time passes, for example 20240314 0930 to 20240315 0900.
bool CheckParam::CheckInputDateAndTime(uint32_t begin_date, uint32_t end_date, uint32_t begin_time,
                                       uint32_t end_time) {
  if (begin_date == end_date && end_time < begin_time) {
    OZM_LOG(wug::log::kWarn, 40333, "Check InputDateAndTime",
            "begin time cannot be greater than the end time.");
    return false;
  }
  return true;
}

// HHmm takes at most 4 digits, and the leading hour zero drops, so 930 means 09:30: 930 / 100 = 9
// and 930 % 100 = 30. This check does not compare begin with end.
bool CheckParam::CheckInputTimeMinute(uint32_t begin, uint32_t end) {
  if (Digits(begin) > 4) {
    OZM_LOG(wug::log::kWarn, 40301, "Check InputTime",
            "begin_time format input error!, time format is HHmm.");
    return false;
  }
  if (Digits(end) > 4) {
    OZM_LOG(wug::log::kWarn, 40302, "Check InputTime",
            "end_time format input error!, time format is HHmm.");
    return false;
  }
  if (begin / 100 > 23) {
    OZM_LOG(wug::log::kWarn, 40303, "Check InputDate",
            "begin_time hour format input error!, hour value is [0, 23]");
    return false;
  }
  if (begin % 100 > 59) {
    OZM_LOG(wug::log::kWarn, 40304, "Check InputDate",
            "begin_time minute format input error!, minute value is [0, 59]");
    return false;
  }
  if (end / 100 > 23) {
    OZM_LOG(wug::log::kWarn, 40305, "Check InputDate",
            "end_time hour format input error!, hour value is [0, 23]");
    return false;
  }
  if (end % 100 > 59) {
    OZM_LOG(wug::log::kWarn, 40306, "Check InputDate",
            "end_time minute format input error!, minute value is [0, 59]");
    return false;
  }
  return true;
}

// HHmmssSSS values lose their leading zeros, so only 1 digit or 6 or more digits is accepted and 2
// to 5 are rejected. For example, 930000 reads as 00:09:30.000. The milliseconds are not
// range-checked.
bool CheckParam::CheckInputTimeMilliSecond(uint32_t begin, uint32_t end) {
  const auto form_ok = [](uint32_t value) {
    const uint32_t digits = Digits(value);
    return digits == 1 || digits >= 6;
  };
  if (!form_ok(begin)) {
    OZM_LOG(wug::log::kWarn, 40321, "Check InputTime",
            "begin_time format input error!, time format is HHmmssSSS.");
    return false;
  }
  if (!form_ok(end)) {
    OZM_LOG(wug::log::kWarn, 40322, "Check InputTime",
            "end_time format input error!, time format is HHmmssSSS.");
    return false;
  }
  struct Part {
    uint32_t value;
    uint32_t code;
    const char* text;
  };
  // Worked example for 93000500 (09:30:00.500): 93000500 / 10000000 = 9 for the hour, 93000500 /
  // 100000 = 930 and 930 % 100 = 30 for the minute, and 93000500 % 100000 = 500 and 500 / 1000 = 0
  // for the second.
  const Part parts[] = {
      {begin / 10000000, 40323, "begin_time hour format input error!, hour value is [0, 23]"},
      {(begin / 100000) % 100, 40324,
       "begin_time minute format input error!, minute value is [0, 59]"},
      {(begin % 100000) / 1000, 40325,
       "begin_time second format input error!, second value is [0, 59]"},
      {end / 10000000, 40326, "end_time hour format input error!, hour value is [0, 23]"},
      {(end / 100000) % 100, 40327, "end_time minute format input error!, minute value is [0, 59]"},
      {(end % 100000) / 1000, 40328,
       "end_time second format input error!, second value is [0, 59]"},
  };
  // Entries 0 and 3 are hours, limited to 23, and the rest are limited to 59. The first entry out
  // of range, in table order, decides the warning.
  for (size_t i = 0; i < 6; ++i) {
    const uint32_t limit = i % 3 == 0 ? 23 : 59;
    if (parts[i].value > limit) {
      OZM_LOG(wug::log::kWarn, parts[i].code, "Check InputDate", "{1}", parts[i].text);
      return false;
    }
  }
  // The fixed digit layout makes the numeric comparison follow clock order.
  if (end < begin) {
    OZM_LOG(wug::log::kWarn, 40329, "Check InputTime",
            "begin_time cannot be greater than end_time!");
    return false;
  }
  return true;
}

// Splits futures times into a night band from 200000000 to 235959999 and a day band up to
// 195959999. It rejects a reversed pair inside one band and a day begin with a night end, while a
// night begin with a day end passes, for example 210000000 to 93000000. A value above 235959999
// falls in neither band and meets none of the tests.
bool CheckParam::CheckFutureInputTimeMilliSecond(uint32_t begin, uint32_t end) {
  const auto night = [](uint32_t t) { return t >= 200000000 && t <= 200000000 + 35959999; };
  const auto day = [](uint32_t t) { return t <= 195959999; };
  if (night(begin) && night(end) && begin > end) {
    OZM_LOG(wug::log::kWarn, 40342, "Check Future InputTime",
            "begin_time cannot be greater than end_time!");
    return false;
  }
  if (day(begin) && day(end) && begin > end) {
    OZM_LOG(wug::log::kWarn, 40343, "Check Future InputTime",
            "begin_time cannot be greater than end_time!");
    return false;
  }
  if (day(begin) && night(end)) {
    OZM_LOG(wug::log::kWarn, 40344, "Check Future InputTime",
            "begin_time cannot be less than end_time!");
    return false;
  }
  return true;
}

// Only a length over 15 fails; the flag argument is not read. The ex-factor path uses this check
// and skips the market test.
bool CheckParam::CheckCodeLength(const std::string& code, bool) {
  if (code.size() > 15) {
    OZM_LOG(wug::log::kWarn, 40309, "CheckCodeLength", "Code length should be less than 15");
    return false;
  }
  return true;
}

// Expects "code.market". The market is the text between the first dot and the next dot or the end,
// so "600000.sh" gives code "600000" and market "sh", and "IF2406.cffex.x" gives market "cffex".
// Results are 13 for empty text (not logged), 18 for no dot, 12 or 11 when the code exceeds 32
// (long form) or 16 characters, 10 for an unknown market and 0 for success. Callers only compare
// the result with 0.
int CheckParam::CheckCodeLenAndMarket(const std::string& text, bool long_form) {
  if (text.empty()) return 13;
  const size_t dot = text.find('.');
  if (dot == std::string::npos) {
    OZM_LOG(wug::log::kWarn, 40347, "SplitSecurityCode", "split security code fail!");
    return 18;
  }
  const std::string code = text.substr(0, dot);
  const size_t next = text.find('.', dot + 1);
  const std::string market =
      text.substr(dot + 1, next == std::string::npos ? std::string::npos : next - dot - 1);
  if (long_form && code.size() > 32) {
    OZM_LOG(wug::log::kWarn, 40348, "CheckCodeLenAndMarket",
            "The code length exceeds 32 characters!");
    return 12;
  }
  if (!long_form && code.size() > 16) {
    OZM_LOG(wug::log::kWarn, 40349, "CheckCodeLenAndMarket",
            "The code length exceeds 16 characters!");
    return 11;
  }
  if (market_types_.count(market) == 0) {
    OZM_LOG(wug::log::kWarn, 40350, "Check Market Type", "market is illegal");
    return 10;
  }
  return 0;
}

// Accepts cycle types 1 to 5, 7 and 9 to 15; the second argument is not read.
bool CheckParam::CheckCycType(uint8_t cyc_type, uint8_t) {
  const bool ok =
      (cyc_type >= 1 && cyc_type <= 5) || cyc_type == 7 || (cyc_type >= 9 && cyc_type <= 15);
  if (!ok) OZM_LOG(wug::log::kWarn, 40351, "CheckCycType", "cycType is illegal");
  return ok;
}

// Accepts cq_flag values 0, 1 and 2.
bool CheckParam::CheckCqFlag(uint8_t cq_flag) {
  if (cq_flag <= 2) return true;
  OZM_LOG(wug::log::kWarn, 40353, "CheckCqFlag", "cq_flag is illegal");
  return false;
}

// Each name must be shorter than 64 characters, so a 64-byte field with no NUL fails. The fields
// are tested in the order type, sub type, name, and the warning carries all three.
bool CheckParam::CheckQueryFactorReqLength(const ReqQueryFactor* req) {
  const std::string type = FieldText(req->factor_type);
  const std::string sub_type = FieldText(req->factor_sub_type);
  const std::string name = FieldText(req->factor_name);
  const struct {
    size_t length;
    uint32_t code;
    const char* text;
  } fields[] = {
      {type.size(), 40330,
       "The factor_type length should be less than 64, the SubFactorItem is {1} {2} {3}"},
      {sub_type.size(), 40331,
       "The factor_sub_type length should be less than 64, the SubFactorItem is {1} {2} {3}"},
      {name.size(), 40332,
       "The factor_name length should be less than 64, the SubFactorItem is {1} {2} {3}"},
  };
  for (const auto& field : fields) {
    if (field.length >= 64) {
      OZM_LOG(wug::log::kWarn, field.code, "Check QueryFactor", field.text, type, sub_type, name);
      return false;
    }
  }
  return true;
}

// Walks the tree under the factor mutex. The first level that lacks the request's text gives its
// own warning: 40318 for the type, 40319 for the sub type and 40320 for the name.
bool CheckParam::CheckQueryFactorPermisson(const ReqQueryFactor* req) {
  std::lock_guard<std::mutex> lock(factor_types_mutex_);
  const auto type = factor_types_.find(FieldText(req->factor_type));
  if (type == factor_types_.end()) {
    OZM_LOG(wug::log::kWarn, 40318, "CheckQueryFactorPermisson",
            "Factor permissions do not contain this factor_type.");
    return false;
  }
  const auto sub_type = type->second.find(FieldText(req->factor_sub_type));
  if (sub_type == type->second.end()) {
    OZM_LOG(wug::log::kWarn, 40319, "CheckQueryFactorPermisson",
            "Factor permissions do not contain this factor_sub_type.");
    return false;
  }
  if (sub_type->second.count(FieldText(req->factor_name)) == 0) {
    OZM_LOG(wug::log::kWarn, 40320, "CheckQueryFactorPermisson",
            "Factor permissions do not contain this factor_name.");
    return false;
  }
  return true;
}

// A type whose converted code is "0" passes without consulting the set; any other code must be
// among those given to SetUnionTypes. The string argument is not read.
bool CheckParam::CheckUnionTypesPermisson(uint16_t type, uint16_t future_arg, const std::string&) {
  const std::string code = QueryUtils::ConvertUnionTypeToString(type, future_arg);
  if (code == "0") return true;
  std::lock_guard<std::mutex> lock(union_types_mutex_);
  return union_types_.count(code) != 0;
}

bool CheckParam::CheckThirdinfoPermission(const std::string& function_id) {
  std::lock_guard<std::mutex> lock(thirdinfo_types_mutex_);
  return thirdinfo_types_.count(function_id) != 0;
}

// Picks the permission check by type class. A factor type needs a non-null `factor` and is
// otherwise refused with 40317 like any unlisted type. kThirdInfo always passes here, because
// CheckAllParam has already consulted CheckThirdInfo.
int CheckParam::CheckPermisson(const uint16_t& type, const std::string& log_code,
                               uint16_t future_arg, const ReqQueryFactor* factor) {
  const std::string name = QueryUtils::TransforDataType(type);
  const char* kText = "The query permission does not contain {1}, security_code is {2}";
  if (data_type::IsUnion(type)) {
    if (CheckUnionTypesPermisson(type, 0, log_code)) return kCheckOk;
    OZM_LOG(wug::log::kWarn, 40313, "QueryUnionReq", kText, name, log_code);
    return kCheckNoPermission;
  }
  if (data_type::IsKline(type)) {
    if (CheckUnionTypesPermisson(type, 0, "")) return kCheckOk;
    OZM_LOG(wug::log::kWarn, 40315, "QueryKlineReq", kText, name, log_code);
    return kCheckNoPermission;
  }
  if (type == data_type::kFutureTick) {
    if (CheckUnionTypesPermisson(type, future_arg, "")) return kCheckOk;
    OZM_LOG(wug::log::kWarn, 40314, "QueryFutureTickReq", kText, name, log_code);
    return kCheckNoPermission;
  }
  if (type == data_type::kFactor && factor != nullptr) {
    if (CheckQueryFactorPermisson(factor)) return kCheckOk;
    OZM_LOG(wug::log::kWarn, 40316, "QueryFactorReq",
            "Factor query failed, factor_type = {1}, factor_sub_type = {2}, factor_name = {3}",
            FieldText(factor->factor_type), FieldText(factor->factor_sub_type),
            FieldText(factor->factor_name));
    return kCheckNoPermission;
  }
  if (type == data_type::kThirdInfo) return kCheckOk;
  OZM_LOG(wug::log::kWarn, 40317, "CheckPermisson",
          "The query permission type : {1} does not contain", type);
  return kCheckNoPermission;
}

// Stock info and every other type run the same union-set check and differ only in the warning
// number (40310 or 40311). A null code is treated as "".
int CheckParam::CheckPermisson(const char* security_code, uint16_t type) {
  const std::string code = security_code != nullptr ? security_code : "";
  const char* kText = "The query permission does not contain {1}, security_code is {2}";
  if (type == data_type::kStockInfo) {
    if (CheckUnionTypesPermisson(type, 0, code)) return kCheckOk;
    OZM_LOG(wug::log::kWarn, 40310, "QueryStockInfoReq", kText, QueryUtils::TransforDataType(type),
            code);
    return kCheckNoPermission;
  }
  if (CheckUnionTypesPermisson(type, 0, code)) return kCheckOk;
  OZM_LOG(wug::log::kWarn, 40311, "QueryExFactorTableReq", kText,
          QueryUtils::TransforDataType(type), code);
  return kCheckNoPermission;
}

// The code is built from the market number and the code field by QueryUtils::SecurityID. For a
// snapshot the market picks the time check, and a market in neither list skips the time check.
// Union types check the date, then the times. Future ticks allow the 32-character code form. Any
// other type only gets the permission check.
int CheckParam::CheckAllParam(const uint16_t& type, const ReqDefault& req) {
  if (!CheckUserChannel()) return kCheckNoChannel;
  const uint8_t market = req.market;
  const std::string code = QueryUtils::SecurityID(market, FieldText(req.security_code));
  const uint32_t date = static_cast<uint32_t>(req.date);
  const uint32_t begin = static_cast<uint32_t>(req.begin_time);
  const uint32_t end = static_cast<uint32_t>(req.end_time);
  if (type == data_type::kSnapshot) {
    const bool stock = market == 2 || market == 4 || market == 101 || market == 102;
    const bool future = market == 3 || market == 5 || market == 6 || market == 7;
    if (stock && !CheckInputTimeMilliSecond(begin, end)) return kCheckParamError;
    if (future && !CheckFutureInputTimeMilliSecond(begin, end)) return kCheckParamError;
    if (!CheckInputDate(date, kSingleDateMarker)) return kCheckParamError;
    if (CheckCodeLenAndMarket(code, false) != 0) return kCheckParamError;
    return CheckPermisson(type, code, 0, nullptr);
  }
  if (data_type::IsUnion(type)) {
    if (!CheckInputDate(date, kSingleDateMarker)) return kCheckParamError;
    if (!CheckInputTimeMilliSecond(begin, end)) return kCheckParamError;
    if (CheckCodeLenAndMarket(code, false) != 0) return kCheckParamError;
    return CheckPermisson(type, code, 0, nullptr);
  }
  if (type == data_type::kFutureTick) {
    const bool future = market == 3 || market == 5 || market == 6 || market == 7;
    if (future && !CheckFutureInputTimeMilliSecond(begin, end)) return kCheckParamError;
    if (market == 4 && !CheckInputTimeMilliSecond(begin, end)) return kCheckParamError;
    if (!CheckInputDate(date, kSingleDateMarker)) return kCheckParamError;
    if (CheckCodeLenAndMarket(code, true) != 0) return kCheckParamError;
    // The permission check gets the bare code field rather than the built code, and future_arg
    // chooses the union code that must be permitted.
    return CheckPermisson(type, FieldText(req.security_code), req.future_arg, nullptr);
  }
  return CheckPermisson(type, code, 0, nullptr);
}

// A non-K-line type goes straight to the permission check. For K-lines, the same-day time order is
// checked first, then the code, cycle, cq flag and date range.
int CheckParam::CheckAllParam(const uint16_t& type, const ReqKline& req) {
  if (!CheckUserChannel()) return kCheckNoChannel;
  if (!data_type::IsKline(type)) return CheckPermisson(type, "", 0, nullptr);
  const std::string code = QueryUtils::SecurityID(req.market, FieldText(req.security_code));
  if (!CheckInputDateAndTime(req.begin_date, req.end_date, req.begin_time, req.end_time)) {
    return kCheckParamError;
  }
  if (CheckCodeLenAndMarket(code, false) != 0) return kCheckParamError;
  if (!CheckCycType(req.cyc_type, 1)) return kCheckParamError;
  if (!CheckCqFlag(req.cq_flag)) return kCheckParamError;
  if (!CheckInputDate(req.begin_date, req.end_date)) return kCheckParamError;
  // The digit count of begin_time chooses the form: fewer than 6 digits means HHmm (930 is checked
  // as minutes) and 6 or more means HHmmssSSS (93000000).
  const bool minutes = Digits(req.begin_time) < 6;
  if (minutes ? !CheckInputTimeMinute(req.begin_time, req.end_time)
              : !CheckInputTimeMilliSecond(req.begin_time, req.end_time)) {
    return kCheckParamError;
  }
  return CheckPermisson(type, FieldText(req.security_code), 0, nullptr);
}

// A factor query must cover a single day: valid dates, begin_date equal to end_date, valid
// HHmmssSSS times and all three names permitted.
int CheckParam::CheckAllParam(const uint16_t& type, const ReqQueryFactor& req) {
  if (!CheckUserChannel()) return kCheckNoChannel;
  if (type != data_type::kFactor) return CheckPermisson(type, "", 0, nullptr);
  if (!CheckQueryFactorReqLength(&req)) return kCheckParamError;
  if (!CheckInputDate(req.begin_date, req.end_date)) return kCheckParamError;
  if (req.begin_date != req.end_date) {
    OZM_LOG(wug::log::kWarn, 40300, "QueryFactor", "The begin_date and end_date must be equal.");
    return kCheckParamError;
  }
  if (!CheckInputTimeMilliSecond(req.begin_time, req.end_time)) return kCheckParamError;
  return CheckPermisson(type, "", 0, &req);
}

int CheckParam::CheckAllParam(const uint16_t& type, const ReqQueryThirdInfoDefualt& req) {
  if (!CheckUserChannel()) return kCheckNoChannel;
  if (type != data_type::kThirdInfo) return CheckPermisson(type, "", 0, nullptr);
  // Any non-zero result from CheckThirdInfo is returned as this method's result, so its codes
  // share the return range with the kCheck* values.
  const int result = CachaImpl::GetInstance()->CheckThirdInfo(req.third_task_id);
  if (result != 0) return result;
  return CheckPermisson(type, "", 0, nullptr);
}

// Handles requests keyed by a code alone: stock info needs a code with a market, ex-factor only a
// length of at most 15, and the code table ignores the code and needs only its type permitted. Any
// other type gives kCheckUnknownType.
int CheckParam::CheckAllParam(const uint16_t& type, const char* security_code) {
  if (!CheckUserChannel()) return kCheckNoChannel;
  // A code that fills its field has no NUL: read no further than the field.
  const std::string code =
      security_code != nullptr ? std::string(security_code, strnlen(security_code, 38)) : "";
  if (type == data_type::kStockInfo) {
    if (CheckCodeLenAndMarket(code, false) != 0) return kCheckParamError;
    return CheckPermisson(code.c_str(), type);
  }
  if (type == data_type::kExFactorTable) {
    if (!CheckCodeLength(code, false)) return kCheckParamError;
    return CheckPermisson(code.c_str(), type);
  }
  if (type == data_type::kCodeTable) {
    if (CheckUnionTypesPermisson(type, 0, "")) return kCheckOk;
    OZM_LOG(wug::log::kWarn, 40307, "QueryCodeTableReq",
            "The query permission does not contain {1}", QueryUtils::TransforDataType(type));
    return kCheckNoPermission;
  }
  return kCheckUnknownType;
}

}  // namespace ozm::modules::query
