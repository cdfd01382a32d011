// The colocation core's place in the base library's process monitor: a
// registered object whose collection gathers the indicators of the push
// channel set and the query engine, and the sinker that hands every
// collected tree to the application as JSON text.
#pragma once

#include <atomic>
#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <functional>
#include <string>

#include "coloc/core/service_components.h"
#include "wug/monitor.h"

namespace ozm {
namespace wjp {

// Init and Release run on the core's work thread and release path;
// OnCollection and Receive on the monitor's thread, which takes no lock of
// the core: `components` hands out shared references, so a component the core
// detaches meanwhile stays alive until the collection is done. The two
// functions are fixed at construction.
class MonitorHook : public wug::IMonitorSinker {
 public:
  using ComponentsFn = std::function<ServiceComponents()>;
  using DeliverFn = std::function<void(const std::string&)>;

  MonitorHook(ComponentsFn components, DeliverFn deliver);

  // With `enabled`: starts the monitor, plugs this sinker in and registers
  // the collection as "AppHandlerImpl" of "WJP". 0, or 1 when the sinker
  // could not be plugged in. Without: 0 and the monitor is not touched.
  int Init(bool enabled);
  // With `enabled`: unregisters the object and stops the monitor. Always 0.
  int Release(bool enabled);

  // "tcp": the push channel set's indicators, "tcpQuery": the query
  // engine's, each only when the component runs and fills its tree. An error
  // in a component is logged and ends the collection with what it has.
  // Always true.
  bool OnCollection(boost::property_tree::ptree& tree);
  // The tree as indented JSON to the deliver function.
  void Receive(Type type, uint64_t sequence, const boost::property_tree::ptree& tree) override;

 private:
  const ComponentsFn components_;
  const DeliverFn deliver_;
};

}  // namespace wjp
}  // namespace ozm
