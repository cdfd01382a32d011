/*
 * Validates replay requests one field at a time in a fixed order, stopping at the first failure
 * and logging one warning with a code for that rule. Snapshot and tick requests are checked for
 * data type, dates, millisecond times, begin-before-end order, non-null items and handler, task id
 * and item count, and then each item's code and market. K-line requests first check the ranges of
 * cq_flag, cycle type and auto_complete and a same-day time order, then follow the same path with
 * minute times. The allowed markets, data types and cycle types are fixed sets filled once by the
 * constructor.
 */
#include "modules/replay/check_status.h"

#include <cstring>

#include "common/log_call.h"

namespace ozm::modules::replay {
namespace {

// {1} is filled with the field name the caller passes to CheckDate.
constexpr char kDateFmt[] = "Date {1} format input error! data format is yyyyMMdd";

}  // namespace

const std::string CheckStatus::_module_name = "CheckStatus";

// These are the only values admitted for market, md_data_type and cyc_type; no method changes them
// afterwards.
CheckStatus::CheckStatus()
    : markets_{2, 3, 4, 5, 6, 7, 101, 102}, data_types_{10201, 10203}, cyc_types_{1,  2,  9,
                                                                                  10, 11, 12,
                                                                                  13, 14, 15} {}

bool CheckStatus::CheckReplayParam(const ReqReplay& req) const {
  if (data_types_.count(req.md_data_type) == 0) {
    OZM_LOG(wug::log::kWarn, 20500, "ReqReplay param check",
            "Now md_data_type is not support <{1}>!", uint32_t{req.md_data_type});
    return false;
  }
  if (!CheckDate(req.begin_date, "begin_date") || !CheckDate(req.end_date, "end_date"))
    return false;
  if (!CheckMillisecondTime(req.begin_time, "begin_time") ||
      !CheckMillisecondTime(req.end_time, "end_time")) {
    return false;
  }
  // Dates and times are compared separately, so begin_time 150000000 against end_time 93000000
  // fails even when the dates differ.
  if (req.begin_date > req.end_date || req.begin_time > req.end_time) {
    OZM_LOG(wug::log::kWarn, 20501, "ReqReplay param check",
            "The begin_time is more than end_time or begin_date is more than end_date!");
    return false;
  }
  // Null items are refused even when item_cnt is 0.
  if (req.req_items == nullptr || !req.replay_handler) {
    OZM_LOG(wug::log::kWarn, 20502, "ReqReplay param check",
            "req_items or replay_handler is null!");
    return false;
  }
  // The count bound is checked before the items are walked, so CheckItems reads at most kMaxItems
  // items.
  if (!CheckTaskIdAndCount(uint64_t{req.task_id}, uint32_t{req.item_cnt}, "ReqReplay param check"))
    return false;
  return CheckItems(req.req_items, req.item_cnt);
}

bool CheckStatus::CheckReplayKlineParam(const ReqReplayKline& req) const {
  if (req.cq_flag > 2) {
    OZM_LOG(wug::log::kWarn, 20504, "ReqReplayKline param check",
            "Now cq_flag is not support <{1}>, value should [0,2]", uint32_t{req.cq_flag});
    return false;
  }
  if (cyc_types_.count(req.cyc_type) == 0) {
    OZM_LOG(wug::log::kWarn, 20505, "ReqReplayKline param check",
            "Now cyc_type is not support <{1}>!", uint32_t{req.cyc_type});
    return false;
  }
  if (req.auto_complete > 1) {
    OZM_LOG(wug::log::kWarn, 20506, "ReqReplayKline param check",
            "Now auto_complete is not support <{1}>, value should [0,1]",
            uint32_t{req.auto_complete});
    return false;
  }
  // Because this check runs first, a same-day request with begin_time after end_time is logged
  // under 20503 rather than 20507.
  if (!CheckInputDateAndTime(req.begin_date, req.end_date, req.begin_time, req.end_time)) {
    return false;
  }
  if (!CheckDate(req.begin_date, "begin_date") || !CheckDate(req.end_date, "end_date"))
    return false;
  if (!CheckMinuteTime(req.begin_time, "begin_time") ||
      !CheckMinuteTime(req.end_time, "end_time")) {
    return false;
  }
  // As for snapshot requests, times are compared whatever the dates: begin 1500 with end 930 fails
  // on any pair of dates.
  if (req.end_date < req.begin_date || req.end_time < req.begin_time) {
    OZM_LOG(wug::log::kWarn, 20507, "ReqReplayKline param check",
            "The begin_time is more than end_time or begin_date is more than end_date!");
    return false;
  }
  if (req.req_items == nullptr || !req.replay_handler) {
    OZM_LOG(wug::log::kWarn, 20508, "ReqReplayKline param check",
            "req_items or replay_handler is null!");
    return false;
  }
  if (!CheckTaskIdAndCount(uint64_t{req.task_id}, uint32_t{req.item_cnt},
                           "ReqReplayKline param check"))
    return false;
  return CheckItems(req.req_items, req.item_cnt);
}

bool CheckStatus::CheckTaskIdAndCount(uint64_t task_id, uint32_t item_cnt,
                                      const char* title) const {
  // Id 0 marks the service's control frames and means "all tasks" to a
  // cancel: such a task would never get its data.
  if (task_id == 0) {
    OZM_LOG(wug::log::kWarn, 20521, title, "task_id 0 is not support, it marks control messages!");
    return false;
  }
  // An item_cnt equal to kMaxItems passes; one more fails.
  if (item_cnt > kMaxItems) {
    OZM_LOG(wug::log::kWarn, 20522, title, "item_cnt {1} is more than {2}!", item_cnt, kMaxItems);
    return false;
  }
  return true;
}

bool CheckStatus::CheckItems(const uint8_t* items, uint32_t count) const {
  for (uint32_t i = 0; i < count; ++i) {
    // Each item is kReplayItemSize bytes, with the market byte first and the code in the rest.
    const uint8_t* item = items + size_t{i} * kReplayItemSize;
    const char* code = reinterpret_cast<const char*>(item + 1);
    // strnlen stops at the first zero byte or after kReplayItemSize - 1 bytes, so an unterminated
    // code still ends inside its item; a leading zero byte gives an empty code, which is refused.
    if (!CheckCodeAndMarket(std::string(code, strnlen(code, kReplayItemSize - 1)), item[0])) {
      return false;
    }
  }
  return true;
}

bool CheckStatus::CheckDate(uint32_t value, const std::string& name) const {
  if (value < 10000000 || value > 99999999) {
    OZM_LOG(wug::log::kWarn, 20509, "Date check", kDateFmt, name);
    return false;
  }
  // Example: for 12345678, the month is 123456 % 100 = 56, which is refused; the year digits are
  // bounded only by the eight-digit range.
  const uint32_t month = value / 100 % 100;
  if (month < 1 || month > 12) {
    OZM_LOG(wug::log::kWarn, 20510, "Date check",
            "Date month {1} format input error! month value is [1, 12]", name);
    return false;
  }
  const uint32_t day = value % 100;
  // Days are checked only against 1 to 31, whatever the month.
  if (day < 1 || day > 31) {
    OZM_LOG(wug::log::kWarn, 20511, "Date check",
            "Date day {1} format input error! day value is [1, 31]", name);
    return false;
  }
  return true;
}

bool CheckStatus::CheckMillisecondTime(uint32_t value, const std::string& name) const {
  // HHmmssSSS is read as one number without leading zeros: 93000500 is hour 9, minute 30, second
  // 0, millisecond 500.
  if (value > 999999999) {
    OZM_LOG(wug::log::kWarn, 20515, "MillTime check",
            "MillTime {1} format input error! time format is HHmmssSSS.", name);
    return false;
  }
  if (value / 10000000 > 23) {
    OZM_LOG(wug::log::kWarn, 20516, "MillTime check",
            "MillTime hour {1} format input error! hour value is [0, 23]", name);
    return false;
  }
  if (value / 100000 % 100 > 59) {
    OZM_LOG(wug::log::kWarn, 20517, "MillTime check",
            "MillTime minute {1} format input error! minute value is [0, 59]", name);
    return false;
  }
  // Milliseconds need no check of their own; value % 1000 is always 0 to 999.
  if (value % 100000 / 1000 > 59) {
    OZM_LOG(wug::log::kWarn, 20518, "MillTime check",
            "MillTime second {1} format input error! second value is [0, 59]", name);
    return false;
  }
  return true;
}

bool CheckStatus::CheckMinuteTime(uint32_t value, const std::string& name) const {
  // HHmm without leading zeros: 930 is 09:30, and 2359 is the largest value that passes.
  if (value > 9999) {
    OZM_LOG(wug::log::kWarn, 20512, "MinTime check",
            "MinTime {1} format input error! time format is HHmm.", name);
    return false;
  }
  if (value / 100 > 23) {
    OZM_LOG(wug::log::kWarn, 20513, "MinTime check",
            "MinTime hour {1} format input error! hour value is [0, 23]", name);
    return false;
  }
  if (value % 100 > 59) {
    OZM_LOG(wug::log::kWarn, 20514, "MinTime check",
            "MinTime {1} minute format input error! minute value is [0, 59]", name);
    return false;
  }
  return true;
}

bool CheckStatus::CheckInputDateAndTime(uint32_t begin_date, uint32_t end_date, uint32_t begin_time,
                                        uint32_t end_time) const {
  // Only a pair on the same date is checked here; different dates pass whatever the times.
  if (begin_date == end_date && begin_time > end_time) {
    OZM_LOG(wug::log::kWarn, 20503, "Check InputDateAndTime",
            "begin time cannot be greater than the end time.");
    return false;
  }
  return true;
}

bool CheckStatus::CheckCodeAndMarket(const std::string& code, uint8_t market) const {
  // The 1-to-32 length bound counts bytes, not characters.
  if (code.empty() || code.size() > 32) {
    OZM_LOG(wug::log::kWarn, 20519, "CodeAndMarket check",
            "CodeAndMarket security_code length should be [1, 32]");
    return false;
  }
  if (markets_.count(market) == 0) {
    OZM_LOG(wug::log::kWarn, 20520, "CodeAndMarket check",
            "CodeAndMarket market type is not support, now is <{1}>", uint32_t{market});
    return false;
  }
  return true;
}

}  // namespace ozm::modules::replay
