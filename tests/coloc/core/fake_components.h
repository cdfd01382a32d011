// Stand-ins for the services the colocation core starts (push channel set,
// query engine, history engine, securities-information service). Each
// records what the core asked of it in a shared journal and answers with a
// scripted result, so a test sees the core's side of every hand-over.
#pragma once

#include <atomic>
#include <boost/property_tree/ptree.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "coloc/core/service_components.h"

namespace coloc_test {

// What the core did with the fakes, in order: "push.Init", "query.Release",
// "query.QueryKline", ... Any thread.
class Journal {
 public:
  // Locks because the core may call the fakes from threads other than the test's. Entries stay in
  // call order.
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
  }
  // Returns a copy taken under the lock, so callers can scan it while other threads keep adding.
  std::vector<std::string> entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  // Counts exact matches in that copy, so "push.Init:1" does not count toward "push.Init:2".
  size_t Count(const std::string& entry) const {
    size_t n = 0;
    for (const std::string& e : entries()) n += e == entry ? 1 : 0;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
  }

 private:
  // mutable lets the const readers take the lock.
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Scripted answers, shared by every fake the factories make.
struct FakeScript {
  // Each flag is returned as-is by the matching Init, so setting one false makes only that
  // component report failure.
  bool push_init = true;
  bool query_init = true;
  bool history_init = true;
  bool securities_init = true;
  // When set, the push set's GetIndicator throws instead of filling the tree.
  bool push_indicator_throws = false;
  // Returned only by forwarded calls. A call handed a null callback object or an empty function
  // returns its own negative code and is not journaled.
  int result = 7;  // what every forwarded request returns
  // Runs inside the history engine's Init (e.g. to signal the channel event).
  std::function<void()> on_history_init;
  // Runs inside the push set's Release (e.g. to probe what requests see).
  std::function<void()> on_push_release;
};

class FakePushSet : public ozm::wjp::PushChannelSet {
 public:
  // Neither pointer is owned; both must outlive the fake.
  FakePushSet(Journal* journal, const FakeScript* script) : journal_(journal), script_(script) {}
  // Journals how many records were handed over, e.g. "push.Init:2" for two, then answers with the
  // scripted flag.
  bool Init(const std::vector<ozm::wjp::AuthService>& services) override {
    journal_->Add("push.Init:" + std::to_string(services.size()));
    return script_->push_init;
  }
  // The hook runs after the journal entry, inside the release, so a test can inspect the core
  // while this component is being stopped.
  void Release() override {
    journal_->Add("push.Release");
    if (script_->on_push_release) script_->on_push_release();
  }
  // Puts a fixed status under "Status" and reports success, unless the script asks it to throw.
  bool GetIndicator(boost::property_tree::ptree& tree) override {
    if (script_->push_indicator_throws) throw std::runtime_error("push indicators broke");
    tree.put("Status", "kLogon");
    return true;
  }

 private:
  Journal* journal_;
  const FakeScript* script_;
};

class FakeQueryEngine : public ozm::wjp::QueryEngine {
 public:
  FakeQueryEngine(Journal* journal, const FakeScript* script)
      : journal_(journal), script_(script) {}

  // Journals the service name and point count exactly as the core passed them, e.g.
  // "query.Init:q1:1000".
  bool Init(const ozm::modules::query::QueryService& settings, uint32_t points) override {
    journal_->Add("query.Init:" + settings.service_name + ":" + std::to_string(points));
    return script_->query_init;
  }
  void Release() override { journal_->Add("query.Release"); }
  bool GetIndicator(boost::property_tree::ptree& tree) override {
    tree.put("Status", "kConnecting");
    return true;
  }
  // Always 1, regardless of state.
  int64_t GetTaskID() override { return 1; }
  int SetThirdInfoParam(int64_t, std::string key, std::string) override {
    return Answer("SetThirdInfoParam:" + key);
  }

  // Each callback-object overload checks its spi first: null returns -96 with nothing journaled;
  // otherwise the call is journaled under the method's name and the scripted result returned.
  int QueryKline(const ozm::wjp::IKlineSpi* spi, const ozm::wjp::ReqKline&) override {
    return spi == nullptr ? -96 : Answer("QueryKline");
  }
  int QueryTick(const ozm::wjp::ISnapshotSpi* spi, const ozm::wjp::ReqQueryDefault&) override {
    return spi == nullptr ? -96 : Answer("QueryTick");
  }
  int QueryOrderQueue(const ozm::wjp::IOrderQueueSpi* spi,
                      const ozm::wjp::ReqQueryDefault&) override {
    return spi == nullptr ? -96 : Answer("QueryOrderQueue");
  }
  int QueryTickExecution(const ozm::wjp::ITickExecutionSpi* spi,
                         const ozm::wjp::ReqQueryDefault&) override {
    return spi == nullptr ? -96 : Answer("QueryTickExecution");
  }
  int QueryTickOrder(const ozm::wjp::ITickOrderSpi* spi,
                     const ozm::wjp::ReqQueryDefault&) override {
    return spi == nullptr ? -96 : Answer("QueryTickOrder");
  }
  int QueryCodeTable(const ozm::wjp::ICodeTableSpi* spi) override {
    return spi == nullptr ? -96 : Answer("QueryCodeTable");
  }
  int QueryStockInfo(const ozm::wjp::IStockInfoSpi* spi, const char*) override {
    return spi == nullptr ? -96 : Answer("QueryStockInfo");
  }
  int QueryExFactorTable(const ozm::wjp::IExFactorSpi* spi, const char*) override {
    return spi == nullptr ? -96 : Answer("QueryExFactorTable");
  }
  int QueryFactor(const ozm::wjp::IFactorSpi* spi, const ozm::wjp::ReqQueryFactor&) override {
    return spi == nullptr ? -96 : Answer("QueryFactor");
  }
  int QueryThirdInfo(const ozm::wjp::IThirdInfoSpi* spi, int64_t) override {
    return spi == nullptr ? -96 : Answer("QueryThirdInfo");
  }

  // The function overloads journal with a "(fn)" suffix, so they can be told apart from the
  // callback-object overloads of the same name.
  int QueryKline(const ozm::wjp::ReqKline&, RecordsFn fn) override {
    return Fn(fn, "QueryKline(fn)");
  }
  int QueryTick(const ozm::wjp::ReqDefault&, RecordsFn fn) override {
    return Fn(fn, "QueryTick(fn)");
  }
  int QueryOrderQueue(const ozm::wjp::ReqDefault&, RecordsFn fn) override {
    return Fn(fn, "QueryOrderQueue(fn)");
  }
  int QueryTickExecution(const ozm::wjp::ReqDefault&, RecordsFn fn) override {
    return Fn(fn, "QueryTickExecution(fn)");
  }
  int QueryTickOrder(const ozm::wjp::ReqDefault&, RecordsFn fn) override {
    return Fn(fn, "QueryTickOrder(fn)");
  }
  int QueryFutureTick(const ozm::wjp::ReqDefault&, RecordsFn fn) override {
    return Fn(fn, "QueryFutureTick(fn)");
  }
  int QueryCodeTable(RecordsFn fn) override { return Fn(fn, "QueryCodeTable(fn)"); }
  int QueryStockInfo(const char*, RecordsFn fn) override { return Fn(fn, "QueryStockInfo(fn)"); }
  int QueryExFactorTable(const char*, RecordsFn fn) override {
    return Fn(fn, "QueryExFactorTable(fn)");
  }
  // This one takes a different function type from the other overloads, so it tests for emptiness
  // itself instead of going through Fn.
  int QueryFactor(const ozm::wjp::ReqQueryFactor&, FactorTextsFn fn) override {
    return fn ? Answer("QueryFactor(fn)") : -96;
  }

 private:
  // The "query." prefix groups all query calls in the journal it shares with the other fakes.
  int Answer(const std::string& what) {
    journal_->Add("query." + what);
    return script_->result;
  }
  // An empty function returns -96 and is not journaled.
  int Fn(const RecordsFn& fn, const std::string& what) { return fn ? Answer(what) : -96; }

  Journal* journal_;
  const FakeScript* script_;
};

class FakeHistoryEngine : public ozm::wjp::HistoryEngine {
 public:
  FakeHistoryEngine(Journal* journal, const FakeScript* script)
      : journal_(journal), script_(script) {}
  // Journals the token, then runs the hook before returning, so the hook sees the call recorded
  // but not yet answered.
  bool Init(const ozm::modules::replay::ReplayService& settings) override {
    journal_->Add("history.Init:" + std::string(settings.token));
    if (script_->on_history_init) script_->on_history_init();
    return script_->history_init;
  }
  // Always reports success after journaling.
  bool Release() override {
    journal_->Add("history.Release");
    return true;
  }
  // A null spi returns -94 here, not -96 as in the query engine, and is not journaled.
  int ReqReplayTask(const ozm::wjp::IHistorySpi* spi, const ozm::wjp::ReqReplay&) override {
    return spi == nullptr ? -94 : Answer("ReqReplayTask");
  }
  int ReqReplayKlineTask(const ozm::wjp::IHistorySpi* spi,
                         const ozm::wjp::ReqReplayKline&) override {
    return spi == nullptr ? -94 : Answer("ReqReplayKlineTask");
  }
  // The id becomes part of the entry, so task 5 gives "history.CancelTask:5".
  int CancelTask(const uint64_t& task_id) override {
    return Answer("CancelTask:" + std::to_string(task_id));
  }

 private:
  int Answer(const std::string& what) {
    journal_->Add("history." + what);
    return script_->result;
  }
  Journal* journal_;
  const FakeScript* script_;
};

class FakeSecuritiesInfo : public ozm::wjp::SecuritiesInfoService {
 public:
  FakeSecuritiesInfo(Journal* journal, const FakeScript* script)
      : journal_(journal), script_(script) {}
  bool Init(const std::vector<ozm::wjp::AuthService>& services) override {
    journal_->Add("securities.Init:" + std::to_string(services.size()));
    return script_->securities_init;
  }
  void Release() override { journal_->Add("securities.Release"); }
  // The spi and item pointers are ignored; only the count is journaled, then the scripted result
  // is returned.
  int QuerySecuritiesInfo(const ozm::wjp::ISecuritiesInfoSpi*, const ozm::wjp::SubCodeTableItem*,
                          uint32_t count) override {
    journal_->Add("securities.QuerySecuritiesInfo:" + std::to_string(count));
    return script_->result;
  }

 private:
  Journal* journal_;
  const FakeScript* script_;
};

// Factories making fakes that report to `journal` and follow `script`; both
// must outlive every component made.
inline ozm::wjp::ComponentFactories FakeFactories(Journal* journal, const FakeScript* script) {
  // Each factory captures the two pointers by value and makes a new fake on every call. So every
  // component reports to the same journal and reads the same script, including changes a test
  // makes after the factories were built.
  ozm::wjp::ComponentFactories factories;
  factories.push = [=] { return std::make_shared<FakePushSet>(journal, script); };
  factories.query = [=] { return std::make_shared<FakeQueryEngine>(journal, script); };
  factories.history = [=] { return std::make_shared<FakeHistoryEngine>(journal, script); };
  factories.securities_info = [=] { return std::make_shared<FakeSecuritiesInfo>(journal, script); };
  return factories;
}

}  // namespace coloc_test
