// The checks a replay request passes before the module admits it.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "ozm/modules/replay/replay_types.h"

namespace ozm::modules::replay {

// Each check answers true when the request passes, else writes one warning
// naming the first rule broken and answers false; it never changes the
// request. The sets are filled by the constructor and only read afterwards,
// so any number of threads may check at once.
class CheckStatus {
 public:
  static const std::string _module_name;
  // The code list of a request travels in one frame: more items than this
  // are refused.
  static constexpr uint32_t kMaxItems = 20000;

  CheckStatus();

  bool CheckReplayParam(const ReqReplay& req) const;
  bool CheckReplayKlineParam(const ReqReplayKline& req) const;

  bool CheckDate(uint32_t value, const std::string& name) const;
  bool CheckMillisecondTime(uint32_t value, const std::string& name) const;
  bool CheckMinuteTime(uint32_t value, const std::string& name) const;
  bool CheckInputDateAndTime(uint32_t begin_date, uint32_t end_date, uint32_t begin_time,
                             uint32_t end_time) const;
  bool CheckCodeAndMarket(const std::string& code, uint8_t market) const;

 private:
  // Task id 0 and the item bound; `title` names the request kind.
  bool CheckTaskIdAndCount(uint64_t task_id, uint32_t item_cnt, const char* title) const;
  bool CheckItems(const uint8_t* items, uint32_t count) const;

  std::set<uint8_t> markets_;
  std::set<uint16_t> data_types_;
  std::set<uint8_t> cyc_types_;
};

}  // namespace ozm::modules::replay
