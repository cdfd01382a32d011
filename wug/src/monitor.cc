// Process monitor: one collection thread that asks the registered objects for
// their indicators and hands the collected tree to the plugged sinker.
//
// Locks (never two at once except round_mu_ -> registry_mu_, in that order):
// - control_mu_ guards thread_ and run_ (Start/Stop);
// - registry_mu_ guards registry_ and sinker_; held only to read or change
//   them, never across a collect or Receive;
// - round_mu_ is held for a whole round, so UnregisterObject and replacing
//   the sinker can wait until no round uses the old registration or sinker.
#include "wug/monitor.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "wug/log.h"

namespace wug {
namespace {

using boost::property_tree::ptree;

// Set on the collection thread while it runs a round: calls made from inside
// a collect or Receive must not wait for the round they are part of.
thread_local bool t_in_round = false;

struct Registration {
  std::string name;
  std::string group;
  MonitorOps ops;
};

// One run of the collection thread; Stop sets `stop` and wakes it.
struct Run {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;  // guarded by mu
};

class MonitorState {
 public:
  // Never destroyed: the thread may still run while statics are torn down.
  static MonitorState& Get() {
    static MonitorState* state = new MonitorState;
    return *state;
  }

  int32_t Start() {
    std::lock_guard<std::mutex> lock(control_mu_);
    if (run_) return 0;
    auto run = std::make_shared<Run>();
    try {
      thread_ = std::thread([this, run] { Loop(run); });
    } catch (...) {
      return -1;
    }
    run_ = std::move(run);
    return 0;
  }

  int32_t Stop() {
    std::thread thread;
    std::shared_ptr<Run> run;
    {
      std::lock_guard<std::mutex> lock(control_mu_);
      thread = std::move(thread_);
      run = std::move(run_);
    }
    if (!run) return 0;
    {
      std::lock_guard<std::mutex> lock(run->mu);
      run->stop = true;
    }
    run->cv.notify_all();
    if (thread.joinable()) {
      // Stop called from a collect or Receive: the thread ends after this round.
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
      } else {
        thread.join();
      }
    }
    return 0;
  }

  void SetPeriodMilli(uint32_t period) { period_ms_.store(period == 0 ? 1 : period); }

  int32_t PluginSinker(IMonitorSinker* sinker) {
    IMonitorSinker* old = nullptr;
    {
      std::lock_guard<std::mutex> lock(registry_mu_);
      old = sinker_;
      sinker_ = sinker;
    }
    if (old != nullptr && old != sinker) WaitForRound();
    return 0;
  }

  int32_t Register(const std::string& name, const std::string& group, const MonitorOps& ops) {
    Registration registration{name, group, ops};
    std::lock_guard<std::mutex> lock(registry_mu_);
    registry_[{group, name}] = std::move(registration);
    return 0;
  }

  int32_t Unregister(const std::string& name, const std::string& group) {
    size_t erased = 0;
    {
      std::lock_guard<std::mutex> lock(registry_mu_);
      erased = registry_.erase({group, name});
    }
    if (erased == 0) return -1;
    WaitForRound();
    return 0;
  }

 private:
  void WaitForRound() {
    if (t_in_round) return;
    std::lock_guard<std::mutex> lock(round_mu_);
  }

  void Loop(const std::shared_ptr<Run>& run) {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(period_ms_.load());
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(run->mu);
        if (run->cv.wait_until(lock, deadline, [&run] { return run->stop; })) return;
      }
      RunRound();
      // No burst of rounds to catch up after a slow round.
      const auto now = Clock::now();
      deadline += std::chrono::milliseconds(period_ms_.load());
      if (deadline < now) deadline = now + std::chrono::milliseconds(period_ms_.load());
    }
  }

  void RunRound() {
    std::lock_guard<std::mutex> round(round_mu_);
    std::vector<Registration> registrations;
    IMonitorSinker* sinker = nullptr;
    try {
      std::lock_guard<std::mutex> lock(registry_mu_);
      sinker = sinker_;
      if (sinker == nullptr) return;
      for (const auto& entry : registry_) {
        if (entry.second.ops.on && entry.second.ops.collect) {
          registrations.push_back(entry.second);
        }
      }
    } catch (...) {
      return;  // out of memory copying the registrations: skip this round
    }
    if (registrations.empty()) return;

    t_in_round = true;
    try {
      ptree tree;
      for (const auto& registration : registrations) {
        ptree indicators;
        bool collected = false;
        try {
          collected = registration.ops.collect(indicators);
        } catch (const std::exception& e) {
          log::Dispatch(log::kError, 0, "Monitor", "RunRound", __LINE__, "Monitor",
                        "collect of " + registration.group + "/" + registration.name +
                            " failed: " + e.what());
        } catch (...) {
          log::Dispatch(log::kError, 0, "Monitor", "RunRound", __LINE__, "Monitor",
                        "collect of " + registration.group + "/" + registration.name + " failed");
        }
        if (!collected) continue;
        // Children added directly, so a '.' in a name is not read as a path.
        auto group = tree.find(registration.group);
        ptree& group_tree = group == tree.not_found()
                                ? tree.push_back({registration.group, ptree()})->second
                                : tree.to_iterator(group)->second;
        group_tree.push_back({registration.name, std::move(indicators)});
      }
      if (!tree.empty()) {
        sinker->Receive(IMonitorSinker::kIndicator, ++sequence_, tree);
      }
    } catch (const std::exception& e) {
      log::Dispatch(log::kError, 0, "Monitor", "RunRound", __LINE__, "Monitor",
                    std::string("round failed: ") + e.what());
    } catch (...) {
      log::Dispatch(log::kError, 0, "Monitor", "RunRound", __LINE__, "Monitor", "round failed");
    }
    t_in_round = false;
  }

  std::mutex control_mu_;
  std::thread thread_;
  std::shared_ptr<Run> run_;
  std::atomic<uint32_t> period_ms_{1000};

  std::mutex registry_mu_;
  std::map<std::pair<std::string, std::string>, Registration> registry_;  // (group, name)
  IMonitorSinker* sinker_ = nullptr;

  std::mutex round_mu_;
  uint64_t sequence_ = 0;  // guarded by round_mu_: number of the trees handed over
};

}  // namespace

int32_t Monitor::Start() { return MonitorState::Get().Start(); }

int32_t Monitor::Stop() { return MonitorState::Get().Stop(); }

void Monitor::SetPeriodMilli(uint32_t period) { MonitorState::Get().SetPeriodMilli(period); }

int32_t Monitor::PluginSinker(IMonitorSinker* sinker) {
  return MonitorState::Get().PluginSinker(sinker);
}

int32_t Monitor::RegisterObject(const std::string& name, const std::string& group, MonitorOps* ops,
                                const std::string& type, const std::string& description) {
  if (ops == nullptr || name.empty()) return -1;
  try {
    return MonitorState::Get().Register(name, group, *ops);
  } catch (...) {
    return -1;
  }
}

int32_t Monitor::UnregisterObject(const std::string& name, const std::string& group,
                                  const std::string& type, const std::string& description) {
  try {
    return MonitorState::Get().Unregister(name, group);
  } catch (...) {
    return -1;
  }
}

}  // namespace wug
