// Process monitor: registered objects are asked for their indicators
// periodically and the collected trees are handed to the plugged sinker.
#pragma once

#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <functional>
#include <string>

namespace wug {

// Copied at RegisterObject: to switch an object on or off, register it again.
struct MonitorOps {
  bool on = true;
  // Fills the object's indicator tree; false skips this round.
  std::function<bool(boost::property_tree::ptree&)> collect;
};

class IMonitorSinker {
 public:
  enum Type : int32_t { kIndicator = 0 };
  virtual ~IMonitorSinker() = default;
  virtual void Receive(Type type, uint64_t sequence, const boost::property_tree::ptree& tree) {
    (void)type;
    (void)sequence;
    (void)tree;
  }
};

class Monitor {
 public:
  // Starts the collection thread; each round collects every registered object
  // whose switch is on and hands the tree {group: {name: indicators}} to the
  // sinker. The period is 1000 ms unless set before Start.
  //
  // Rounds run on the monitor's thread, with no registry lock held while a
  // collect or Receive runs. An object whose collect returns false or throws
  // is left out of that round (a throw is logged). A round with nothing
  // collected, or with no sinker plugged, hands nothing over. Receive gets
  // kIndicator and the number of the tree, counted from 1 in the process.
  // All functions return 0 on success, negative on failure; none throws.
  //
  // Start while running does nothing; Stop wakes the thread at once and joins
  // it (called from inside a collect or Receive, the thread ends after that
  // round instead).
  static int32_t Start();
  static int32_t Stop();
  // Period of later rounds, in ms on the steady clock (0 counts as 1).
  static void SetPeriodMilli(uint32_t period);
  // nullptr unplugs. After replacing or unplugging a sinker returns, the old
  // one is no longer in Receive and is never called again (unless this is
  // called from inside a collect or Receive).
  static int32_t PluginSinker(IMonitorSinker* sinker);
  // Copies *ops; an object with the same name and group is replaced. `type`
  // and `description` are not used. Negative for a null ops or empty name.
  static int32_t RegisterObject(const std::string& name, const std::string& group, MonitorOps* ops,
                                const std::string& type, const std::string& description);
  // After it returns, the object's collect is neither running nor called
  // again (except when called from inside that collect). Negative when the
  // object is not registered.
  static int32_t UnregisterObject(const std::string& name, const std::string& group,
                                  const std::string& type, const std::string& description);
};

}  // namespace wug
