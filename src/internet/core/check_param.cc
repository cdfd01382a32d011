/*
 * Validates request records field by field before they are sent. Each check stops at its first
 * failure, logs one coded reason and returns false. Text fields are measured with strnlen up to
 * their array width, and numeric dates and times are split into digit groups. Market, category and
 * data type codes are looked up in vectors and maps that the constructor fills once and nothing
 * else writes. The request checks call the shared date and time checks, and the snapshot check
 * hands futures markets to the night-session ordering check. CheckSubscribeParam alone changes its
 * input, setting the category to 0 for data types that take no category rule.
 */
#include "internet/core/check_param.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "common/log_call.h"
#include "internet/core/tevn_tables.h"

namespace ozm {
namespace tevn {
namespace {

// Gives the length up to the first NUL, or N when the array holds none, so a field filled to its
// full width reads as N characters.
template <size_t N>
size_t FieldLength(const char (&field)[N]) {
  return strnlen(field, N);
}

// Copies the field's characters up to its first NUL and never reads past the array.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, FieldLength(field));
}

// 1 to `max` characters, counted up to the first NUL within the field.
template <size_t N>
bool LengthIn(const char (&field)[N], size_t max) {
  const size_t len = FieldLength(field);
  return len >= 1 && len <= max;
}

// Linear search. The uint16_t elements are compared as int64_t, so a negative value or one above
// 65535 never matches.
bool Contains(const std::vector<uint16_t>& values, int64_t value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// Counts decimal digits with no leading zeros: 0 gives 1, 20240615 gives 8, and 93000000
// (09:30:00.000) gives 8.
size_t DecimalDigits(uint32_t value) { return std::to_string(value).size(); }

// Exact, case-sensitive match of the whole counted field against "all".
template <size_t N>
bool IsAll(const char (&field)[N]) {
  return std::string_view(field, FieldLength(field)) == "all";
}

constexpr uint32_t kEveningStart = 200000000;  // 20:00:00.000
constexpr uint32_t kEveningSpan = 35959999;    // to 23:59:59.999
constexpr uint32_t kDayEnd = 195959999;        // 19:59:59.999

// Measured as a distance from kEveningStart: 213000000 gives 13000000, which is within the span,
// so 21:30 is evening, while 19:00 already fails the first test.
bool InEvening(uint32_t t) { return t >= kEveningStart && t - kEveningStart <= kEveningSpan; }

}  // namespace

const std::string CheckParam::_module_name = "CheckParam";

// type_category_markets_ holds data types 10 and 14, whose allowed markets depend on the category.
// type_markets_ holds 9, 11 to 13 and 15 to 20 with fixed market sets, and the loop below gives
// types 1 to 8 every subscribe market. query_markets_ is the subscribe list without market 0.
CheckParam::CheckParam()
    : query_markets_{2, 3, 4, 5, 6, 7, 101, 102},
      subscribe_markets_{0, 2, 3, 4, 5, 6, 7, 101, 102},
      code_list_markets_{0, 2, 3, 4, 5, 6, 7, 101, 102} {
  type_category_markets_[10] = {
      {0, {0, 2, 101, 102}}, {1, {0, 2, 101, 102}}, {2, {0, 101, 102}}, {3, {0, 101, 102}}};
  type_category_markets_[14] = {
      {0, {0, 101, 102}}, {1, {0, 101, 102}}, {2, {0, 102}}, {3, {0, 102}}};
  type_markets_[9] = {0, 2, 101, 102};
  type_markets_[11] = {0, 101, 102};
  type_markets_[12] = {0, 101, 102};
  type_markets_[13] = {0, 2, 101, 102};
  type_markets_[15] = {0, 101};
  type_markets_[16] = {0, 102};
  type_markets_[17] = {0, 101, 102};
  type_markets_[18] = {0, 101, 102};
  type_markets_[19] = {0, 101, 102};
  type_markets_[20] = {0, 3, 4, 5, 6, 7};
  // The market that reaches the per-type rule has already passed the subscribe market check, so
  // types 1 to 8 are never refused by market there; they still get the category reset.
  for (uint64_t type = 1; type <= 8; ++type) {
    for (uint16_t market : subscribe_markets_) {
      type_markets_[type].insert(static_cast<uint8_t>(market));
    }
  }
}

// Each text must hold from 1 up to its limit of characters before its first NUL, and only the
// first failing field is logged.
bool CheckParam::CheckLogonParam(const Cfg& cfg) {
  if (!LengthIn(cfg.server_vip, 23)) {
    OZM_LOG(wug::log::kError, 21000, "CheckLogonLegal",
            "CheckLogonLegal server_vip is empty or over kIPMaxLen");
    return false;
  }
  if (!LengthIn(cfg.username, 31)) {
    OZM_LOG(wug::log::kError, 21001, "CheckLogonLegal",
            "CheckLogonLegal username is empty or over kUsernameLen");
    return false;
  }
  if (!LengthIn(cfg.password, 63)) {
    OZM_LOG(wug::log::kError, 21002, "CheckLogonLegal",
            "CheckLogonLegal password is empty or over kPasswordLen");
    return false;
  }
  return true;
}

// The user name is compared byte for byte with logged_on_user, so a difference in case is refused.
// The length checks run first, so an overlong name is reported as a length error rather than as a
// mismatch.
bool CheckParam::CheckUpdatePassWordParam(const UpdatePassWordReq& req,
                                          std::string logged_on_user) {
  if (!LengthIn(req.user_name, 31)) {
    OZM_LOG(wug::log::kError, 21003, "CheckUpdatePassWordParam",
            "CheckUpdatePassWordParam username is empty or over kUsernameLen");
    return false;
  }
  if (!LengthIn(req.old_password, 63)) {
    OZM_LOG(wug::log::kError, 21004, "CheckUpdatePassWordParam",
            "CheckUpdatePassWordParam old_password is empty or over kPasswordLen");
    return false;
  }
  if (!LengthIn(req.new_password, 63)) {
    OZM_LOG(wug::log::kError, 21005, "CheckUpdatePassWordParam",
            "CheckUpdatePassWordParam new_password is empty or over kPasswordLen");
    return false;
  }
  if (FieldText(req.user_name) != logged_on_user) {
    OZM_LOG(wug::log::kError, 21006, "CheckUpdatePassWordParam",
            "You must use the same username to change the password as you logged in");
    return false;
  }
  // Only the counted characters are compared, so bytes after the NUL in either buffer cannot make
  // two equal passwords look different.
  if (FieldLength(req.old_password) == FieldLength(req.new_password) &&
      std::memcmp(req.old_password, req.new_password, FieldLength(req.old_password)) == 0) {
    OZM_LOG(wug::log::kError, 21007, "CheckUpdatePassWordParam",
            "old_password and new_password should be different");
    return false;
  }
  return true;
}

// Checks run in a fixed order: code width, market, category, flag, then the data type's market or
// category rule. For a flag that passes the wire-type table, and with names known for the market
// and category, flag 10 with category 2 and market 2 finds {0, 101, 102} and is refused with
// 21015. Flag 9 with category 3 and market 2 passes and returns with category 0.
bool CheckParam::CheckSubscribeParam(SubscribeItem& item, const std::string& label) {
  const std::string code = FieldText(item.security_code);
  const uint8_t market = item.market_type;
  const uint8_t category = item.category_type;
  const uint64_t flag = item.flag;
  // Only a code that fills the whole array without a NUL is refused, so an empty code passes this
  // check.
  if (FieldLength(item.security_code) >= sizeof(item.security_code)) {
    OZM_LOG(wug::log::kWarn, 21008, "Parameter check",
            "{1} SecurityCode is over kFutureSecurityCodeLen", label);
    return false;
  }
  if (!Contains(subscribe_markets_, market)) {
    OZM_LOG(wug::log::kWarn, 21009, "Parameter check",
            "{1} Market is not support, Now {1} info: security_code <{2}>, market_type <{3}>, "
            "category_type <{4}>, flag <{5}>",
            label, code, static_cast<uint32_t>(market), static_cast<uint32_t>(category), flag);
    return false;
  }
  const auto& market_names = MarketNames();
  const auto& category_names = CategoryNames();
  const std::string& market_name = market_names.at(market);
  const auto category_name = category_names.find(category);
  if (category_name == category_names.end()) {
    OZM_LOG(wug::log::kWarn, 21010, "Parameter check",
            "{1} Category is not support, Now {1} info: security_code <{2}>, market_type <{3}>, "
            "category_type <{4}>, flag <{5}>",
            label, code, market_name, static_cast<uint32_t>(category), flag);
    return false;
  }
  const auto& wire_types = SubscribeTypeToWireType();
  // Flags wider than 32 bits are refused here rather than being cut down by the cast.
  const auto wire =
      flag <= UINT32_MAX ? wire_types.find(static_cast<uint32_t>(flag)) : wire_types.end();
  if (wire == wire_types.end()) {
    OZM_LOG(wug::log::kWarn, 21011, "Parameter check",
            "{1} Flag is not support, Now {1} info: security_code <{2}>, market_type <{3}>, "
            "category_type <{4}>, flag <{5}>",
            label, code, market_name, category_name->second, flag);
    return false;
  }
  // Flag 0 passes once its market and category are known, with no per-type market rule and no
  // category reset.
  if (flag == 0) return true;
  // Push tag names are keyed by the wire type written in decimal.
  const std::string& type_name = PushTagNames().at(std::to_string(wire->second));

  // type_markets_ is keyed by the subscription flag, not by the wire type, and is searched before
  // the category table. A flag found in neither table passes.
  const auto by_market = type_markets_.find(flag);
  if (by_market != type_markets_.end()) {
    if (by_market->second.count(market) == 0) {
      OZM_LOG(wug::log::kWarn, 21012, "Parameter Check",
              "MarketType <{1}> is not support data_type <{2}>", market_name, type_name);
      return false;
    }
    // The caller's item is changed in place and is still accepted, so it keeps category 0
    // afterwards.
    if (category != 0) {
      item.category_type = 0;
      OZM_LOG(wug::log::kInfo, 21013, "Parameter check",
              "Datetype <{1}> variety category only support kNone, will change it", type_name);
    }
    return true;
  }
  const auto by_category = type_category_markets_.find(flag);
  if (by_category != type_category_markets_.end()) {
    const auto markets = by_category->second.find(category);
    if (markets == by_category->second.end()) {
      OZM_LOG(wug::log::kWarn, 21014, "Parameter Check",
              "DataType <{1}> is not support CategoryType <{2}>", type_name, category_name->second);
      return false;
    }
    if (markets->second.count(market) == 0) {
      OZM_LOG(wug::log::kWarn, 21015, "Parameter Check",
              "DataType <{1}> CategoryType <{2}> is not support market <{3}>", type_name,
              category_name->second, market_name);
      return false;
    }
  }
  return true;
}

// Length limits come first, then the wildcard pattern. "all" is allowed only as a trailing run, so
// all all all, xxx all all, xxx xxx all and xxx xxx xxx pass, and any literal field after an "all"
// is refused. Each of the four refused patterns has its own code.
bool CheckParam::CheckSubFactorParam(const SubFactorItem& item, const std::string& label) {
  if (!LengthIn(item.factor_type, 63)) {
    OZM_LOG(wug::log::kWarn, 21016, "Parameter check",
            "{1} factor_type is empty or over kFactorTypeLen", label);
    return false;
  }
  if (!LengthIn(item.factor_sub_type, 63)) {
    OZM_LOG(wug::log::kWarn, 21017, "Parameter check",
            "{1} factor_sub_type is empty or over kFactorTypeLen", label);
    return false;
  }
  if (!LengthIn(item.factor_name, 63)) {
    OZM_LOG(wug::log::kWarn, 21018, "Parameter check",
            "{1} factor_name is empty or over kFactorTypeLen", label);
    return false;
  }
  const bool type_all = IsAll(item.factor_type);
  const bool sub_all = IsAll(item.factor_sub_type);
  const bool name_all = IsAll(item.factor_name);
  if (type_all && sub_all && !name_all) {
    OZM_LOG(wug::log::kWarn, 21021, "Parameter check", "{1} Farmat :[ all all xxx ] not support",
            label);
    return false;
  }
  if (type_all && !sub_all && name_all) {
    OZM_LOG(wug::log::kWarn, 21022, "Parameter check", "{1} Farmat :[ all xxx all ] not support",
            label);
    return false;
  }
  if (type_all && !sub_all && !name_all) {
    OZM_LOG(wug::log::kWarn, 21019, "Parameter check", "{1} Farmat :[ all xxx xxx ] not support",
            label);
    return false;
  }
  if (!type_all && sub_all && !name_all) {
    OZM_LOG(wug::log::kWarn, 21020, "Parameter check", "{1} Farmat :[ xxx all xxx ] not support",
            label);
    return false;
  }
  return true;
}

// Entries are appended to whatever text already holds, because text is not cleared first. A null
// items pointer clears text and succeeds whatever count is. Example: ("A1", 2) and ("B2", 3) add
// "A1|2,B2|3". After a refusal, text keeps the entries appended before the refused item.
bool CheckParam::CheckCodelistParam(const SubCodeTableItem* items, uint32_t count,
                                    std::string& text) {
  if (items == nullptr) {
    text.clear();
    return true;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const SubCodeTableItem& item = items[i];
    const size_t len = FieldLength(item.security_code);
    // Allows up to 31 characters, and an empty code passes here, unlike in the query checks.
    if (len > 31) {
      OZM_LOG(wug::log::kWarn, 21023, "Parameter check",
              "GetCodeTableList SecurityCode is not support, the lenth <{1}> is over "
              "kFutureSecurityCodeLen",
              static_cast<uint64_t>(len));
      return false;
    }
    const std::string code(item.security_code, len);
    if (code.find_first_of(",|") != std::string::npos) {
      OZM_LOG(wug::log::kWarn, 21054, "Parameter check",
              "GetCodeTableList SecurityCode <{1}> holds a list separator ',' or '|'", code);
      return false;
    }
    if (!Contains(code_list_markets_, item.market)) {
      OZM_LOG(wug::log::kWarn, 21024, "Parameter check",
              "GetCodeTableList Market is not support, Now info: security_code <{1}>, "
              "market_type <{2}>",
              code, static_cast<uint32_t>(static_cast<uint16_t>(item.market)));
      return false;
    }
    text += code;
    text += '|';
    text += std::to_string(item.market);
    text += ',';
  }
  // Drops the ',' after the last entry. With count 0 nothing was appended, so text is left as it
  // was.
  if (count > 0 && !text.empty()) text.pop_back();
  return true;
}

// Order of checks: code, market, cq_flag 0 to 2, auto_complete 0 or 1, period, both dates, both
// HHmm times, then the date and time ordering.
bool CheckParam::CheckQueryKlineParam(const ReqKline& req) {
  if (!LengthIn(req.security_code, 31)) {
    OZM_LOG(wug::log::kWarn, 21025, "Parameter check",
            "QueryKline security_code is empty or over kFutureSecurityCodeLen");
    return false;
  }
  if (!Contains(query_markets_, req.market_type)) {
    OZM_LOG(wug::log::kWarn, 21026, "Parameter check", "QueryKline market <{1}> is not support",
            static_cast<uint32_t>(req.market_type));
    return false;
  }
  if (req.cq_flag >= 3) {
    OZM_LOG(wug::log::kWarn, 21027, "Parameter check", "QueryKline cq_flag <{1}> is no supporty",
            static_cast<uint32_t>(req.cq_flag));
    return false;
  }
  if (req.auto_complete >= 2) {
    OZM_LOG(wug::log::kWarn, 21028, "Parameter check",
            "QueryKline auto_complete <{1}> is no supporty",
            static_cast<uint32_t>(req.auto_complete));
    return false;
  }
  const uint16_t period = req.period_type;
  if (KlineQueryTypes().count(period) == 0) {
    OZM_LOG(wug::log::kWarn, 21029, "Parameter check", "QueryKline period_type<{1}> is no supporty",
            static_cast<uint32_t>(period));
    return false;
  }
  const uint32_t begin_date = req.begin_date;
  const uint32_t end_date = req.end_date;
  if (!CheckInputDateParam(begin_date) || !CheckInputDateParam(end_date)) return false;
  // YYYYMMDD numbers sort in calendar order, so a plain comparison orders the dates.
  if (end_date < begin_date) {
    OZM_LOG(wug::log::kWarn, 21030, "Parameter check",
            "QueryKline begin_date cannot be greater than end_date!");
    return false;
  }
  const uint32_t begin_time = req.begin_time;
  const uint32_t end_time = req.end_time;
  // The format line above does not say which of the two times it refused.
  for (const auto& checked : {std::pair<const char*, uint32_t>{"begin_time", begin_time},
                               std::pair<const char*, uint32_t>{"end_time", end_time}}) {
    if (!CheckInputTimeMinuteParam(checked.second)) {
      OZM_LOG(wug::log::kWarn, 21055, "Parameter check", "QueryKline {1} <{2}> is not a time HHmm",
              checked.first, checked.second);
      return false;
    }
  }
  // Times are only ordered within one day. On different dates any begin and end times pass, such
  // as 1500 on the first day and 0930 on a later one.
  if (begin_date == end_date && end_time < begin_time) {
    OZM_LOG(wug::log::kWarn, 21031, "Parameter check",
            "QueryKline begin_time cannot be greater than end_time!");
    return false;
  }
  return true;
}

bool CheckParam::CheckQuerySnapshotParam(const ReqSnapshot& req) {
  if (!LengthIn(req.security_code, 31)) {
    OZM_LOG(wug::log::kWarn, 21032, "Parameter check",
            "QuerySnapshot security_code is empty or over kQuerySecurityCodeLen");
    return false;
  }
  const uint8_t market = req.market_type;
  if (!Contains(query_markets_, market)) {
    OZM_LOG(wug::log::kWarn, 21033, "Parameter check", "QuerySnapshot market <{1}> is not support",
            static_cast<uint32_t>(market));
    return false;
  }
  const uint32_t begin_time = req.begin_time;
  const uint32_t end_time = req.end_time;
  if (!CheckInputDateParam(req.date) || !CheckInputTimeMilliSecondParam(begin_time) ||
      !CheckInputTimeMilliSecondParam(end_time)) {
    return false;
  }
  // These markets use the night-session ordering in place of the plain comparison below. Market 4
  // and the other query markets use the plain one.
  if (market == 3 || market == 5 || market == 6 || market == 7) {
    return CheckFutureInputTimeMilliSecond(begin_time, end_time);
  }
  if (end_time < begin_time) {
    OZM_LOG(wug::log::kWarn, 21034, "Parameter check",
            "QuerySnapshot begin_time cannot be greater than end_time!");
    return false;
  }
  return true;
}

// Limited to a single day. An end date before the begin date and an end date after it are refused
// with different codes.
bool CheckParam::CheckQueryFactorParam(const ReqFactor& req) {
  if (!LengthIn(req.factor_type, 63)) {
    OZM_LOG(wug::log::kWarn, 21035, "Parameter check",
            "QueryFactor factor_type is empty or over kFactorTypeLen");
    return false;
  }
  if (!LengthIn(req.factor_sub_type, 63)) {
    OZM_LOG(wug::log::kWarn, 21036, "Parameter check",
            "QueryFactor factor_sub_type is empty or over kFactorTypeLen");
    return false;
  }
  if (!LengthIn(req.factor_name, 63)) {
    OZM_LOG(wug::log::kWarn, 21037, "Parameter check",
            "QueryFactor factor_name is empty or over kFactorTypeLen");
    return false;
  }
  const uint32_t begin_date = req.begin_date;
  const uint32_t end_date = req.end_date;
  if (!CheckInputDateParam(begin_date) || !CheckInputDateParam(end_date)) return false;
  if (end_date < begin_date) {
    OZM_LOG(wug::log::kWarn, 21038, "Parameter check",
            "factor begin_date cannot be greater than end_date!");
    return false;
  }
  if (end_date != begin_date) {
    OZM_LOG(wug::log::kWarn, 21039, "Parameter check", "factor begin_date must equal end_date!");
    return false;
  }
  const uint32_t begin_time = req.begin_time;
  const uint32_t end_time = req.end_time;
  if (!CheckInputTimeMilliSecondParam(begin_time) || !CheckInputTimeMilliSecondParam(end_time)) {
    return false;
  }
  if (end_time < begin_time) {
    OZM_LOG(wug::log::kWarn, 21040, "Parameter check",
            "factor begin_time cannot be greater than end_time!");
    return false;
  }
  return true;
}

// Example: 20240615 has 8 digits, its month is 202406 % 100 = 6 and its day is 15. Days are not
// checked against their month, so 20240231 passes. The 8-digit rule limits the year to 1000
// through 9999.
bool CheckParam::CheckInputDateParam(uint32_t date) {
  if (DecimalDigits(date) != 8) {
    OZM_LOG(wug::log::kWarn, 21041, "Parameter check",
            "Date format input error! date format is YYYYMMDD");
    return false;
  }
  const uint32_t month = date / 100 % 100;
  if (month < 1 || month > 12) {
    OZM_LOG(wug::log::kWarn, 21042, "Parameter check",
            "Date month format input error! month value is [1, 12]");
    return false;
  }
  const uint32_t day = date % 100;
  if (day < 1 || day > 31) {
    OZM_LOG(wug::log::kWarn, 21043, "Parameter check",
            "Date day format input error! day value is [1, 31]");
    return false;
  }
  return true;
}

// Allows up to 4 digits because an hour below 10 loses its leading zero: 930 is 09:30 and 0 is
// 00:00. 2400 is refused for hour 24 and 1260 for minute 60.
bool CheckParam::CheckInputTimeMinuteParam(uint32_t time) {
  if (DecimalDigits(time) > 4) {
    OZM_LOG(wug::log::kWarn, 21044, "Parameter check",
            "Minute format input error! time format is HHmm");
    return false;
  }
  if (time / 100 > 23) {
    OZM_LOG(wug::log::kWarn, 21045, "Parameter check",
            "Minute hour format input error! hour value is [0, 23]");
    return false;
  }
  if (time % 100 > 59) {
    OZM_LOG(wug::log::kWarn, 21046, "Parameter check",
            "Minute minute format input error! minute value is [0, 59]");
    return false;
  }
  return true;
}

// Allows up to 9 digits because hours below 10 give 8. Example: 93015500 gives hour 93015500 /
// 10000000 = 9, minute 930 % 100 = 30 and second 15500 / 1000 = 15, leaving 500 ms. The
// millisecond part is always 0 to 999, so it is not checked.
bool CheckParam::CheckInputTimeMilliSecondParam(uint32_t time) {
  if (DecimalDigits(time) > 9) {
    OZM_LOG(wug::log::kWarn, 21047, "Parameter check",
            "MilliSecond format input error! time format is HHmmssSSS.");
    return false;
  }
  if (time / 10000000 > 23) {
    OZM_LOG(wug::log::kWarn, 21048, "Parameter check",
            "MilliSecond hour format input error! hour value is [0, 23]");
    return false;
  }
  if (time / 100000 % 100 > 59) {
    OZM_LOG(wug::log::kWarn, 21049, "Parameter check",
            "MilliSecond minute format input error! minute value is [0, 59]");
    return false;
  }
  if (time % 100000 / 1000 > 59) {
    OZM_LOG(wug::log::kWarn, 21050, "Parameter check",
            "mil_time second format input error! second value is [0, 59]");
    return false;
  }
  return true;
}

// Evening times belong to the next trading day and so come before daytime ones. Within the same
// part of the day, plain order applies. A daytime begin with an evening end is refused. An evening
// begin with a daytime end, such as 210000000 to 93000000, is accepted. Any time that has passed
// CheckInputTimeMilliSecondParam lies in exactly one of the two parts, so for such times the final
// return covers only that last case.
bool CheckParam::CheckFutureInputTimeMilliSecond(uint32_t begin_time, uint32_t end_time) {
  if (InEvening(begin_time) && InEvening(end_time)) {
    if (begin_time <= end_time) return true;
    OZM_LOG(wug::log::kWarn, 21051, "Parameter check",
            "FutureSnapshot begin_time cannot be greater than end_time!");
    return false;
  }
  if (begin_time <= kDayEnd && end_time <= kDayEnd) {
    if (begin_time <= end_time) return true;
    OZM_LOG(wug::log::kWarn, 21052, "Parameter check",
            "FutureSnapshot begin_time cannot be greater than end_time!");
    return false;
  }
  if (begin_time <= kDayEnd && InEvening(end_time)) {
    OZM_LOG(wug::log::kWarn, 21053, "Parameter check",
            "FutureSnapshot begin_time cannot be less than end_time!");
    return false;
  }
  return true;
}

// stat follows symbolic links, so a link to a file passes and a link to a directory does not. A
// missing path or any stat error gives false. Entries that are neither regular files nor
// directories pass.
bool CheckParam::CheckFileStatus(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode);
}

}  // namespace tevn
}  // namespace ozm
