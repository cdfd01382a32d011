/*
 * Connects the core to the process monitor. Init starts the monitor, plugs this object in as the
 * sinker and registers a collect callback bound to it. Release unregisters that object and stops
 * the monitor. On each collection, OnCollection asks the components function for a fresh copy of
 * the running set and nests each component's indicator tree under its key. Receive writes whatever
 * tree the monitor hands back as JSON and passes the text to the deliver function.
 */
#include "coloc/core/monitor_hook.h"

#include <boost/property_tree/json_parser.hpp>
#include <exception>
#include <sstream>
#include <utility>

#include "common/log_call.h"

namespace ozm {
namespace wjp {
namespace {

// The hook logs as part of the core.
constexpr const char* kModule = "Impl";

}  // namespace

MonitorHook::MonitorHook(ComponentsFn components, DeliverFn deliver)
    : components_(std::move(components)), deliver_(std::move(deliver)) {}

int MonitorHook::Init(bool enabled) {
  if (!enabled) return 0;
  wug::Monitor::Start();
  // If the sinker cannot be plugged in, the monitor stays started, the object below is not
  // registered, and the caller gets 1.
  if (wug::Monitor::PluginSinker(this) != 0) {
    OZM_LOG_FOR(kModule, wug::log::kError, 245539, "MonitorInit", "plugin monitor sinker failed");
    return 1;
  }
  wug::MonitorOps ops;
  ops.on = true;
  // The lambda captures this, so the hook must stay alive until Release unregisters the object.
  ops.collect = [this](boost::property_tree::ptree& tree) { return OnCollection(tree); };
  wug::Monitor::RegisterObject("AppHandlerImpl", "WJP", &ops, "", "");
  OZM_LOG_FOR(kModule, wug::log::kInfo, 245540, "wjp", "Monitor Init successful!");
  return 0;
}

int MonitorHook::Release(bool enabled) {
  if (!enabled) return 0;
  wug::Monitor::UnregisterObject("AppHandlerImpl", "WJP", "", "");
  wug::Monitor::Stop();
  return 0;
}

bool MonitorHook::OnCollection(boost::property_tree::ptree& tree) {
  try {
    // A fresh copy is taken on every collection, so a component that stops between two collections
    // simply drops out of the next tree.
    const ServiceComponents components = components_();
    if (components.push) {
      boost::property_tree::ptree push;
      if (components.push->GetIndicator(push)) tree.put_child("tcp", push);
    }
    if (components.query) {
      boost::property_tree::ptree query;
      if (components.query->GetIndicator(query)) tree.put_child("tcpQuery", query);
    }
  } catch (const std::exception& e) {
    OZM_LOG_FOR(kModule, wug::log::kError, 245541, "wjp  ", "OnCollection  catch {1}", e.what());
  } catch (...) {
    OZM_LOG_FOR(kModule, wug::log::kError, 245541, "wjp  ", "OnCollection  catch {1}",
                "unknown error");
  }
  // The monitor sees success even when a component threw, because the tree keeps whatever keys
  // were already put.
  return true;
}

void MonitorHook::Receive(Type /*type*/, uint64_t /*sequence*/,
                          const boost::property_tree::ptree& tree) {
  try {
    std::ostringstream out;
    boost::property_tree::write_json(out, tree, true);
    deliver_(out.str());
  } catch (...) {
    // A tree the writer refuses is not reported; the monitor goes on.
  }
}

}  // namespace wjp
}  // namespace ozm
