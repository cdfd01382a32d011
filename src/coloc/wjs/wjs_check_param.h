// The markets a securities-information request may name.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace ozm::wjp {

// Init fills the set once, before the object is shared; CheckMarket only
// reads it, from any thread.
class WjsCheckParam {
 public:
  static const std::string _module_name;

  // Fills the set with the markets the service knows: 0, 2 to 7, 101, 102.
  void Init();
  // True for a legal market; an illegal one is logged as a warning.
  bool CheckMarket(uint32_t market) const;

 private:
  std::set<uint32_t> markets_;
};

}  // namespace ozm::wjp
