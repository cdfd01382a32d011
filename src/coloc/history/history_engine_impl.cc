/*
 * Adapts the replay module's static client to the HistoryEngine interface for one start of the
 * replay service. Requests are converted to the module's layout and submitted with a handler bound
 * to a per-task HistorySpiWrapper, which tasks_ also keeps under the task id until a final status
 * arrives. OnResponseStatus looks the wrapper up, logs the status and hands it a pool-allocated
 * copy; OnSocketStatus forwards the logged-on event. Each request and cancellation passes Enter
 * and Leave, which count the calls in flight so Release can refuse new ones and wait for the rest
 * before it stops the client.
 */
#include "coloc/history/history_engine_impl.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "coloc/core/impl.h"
#include "coloc/core/memory_pool.h"
#include "common/log_call.h"

namespace ozm::wjp {
namespace {

namespace replay = ozm::modules::replay;

// How deep this thread is inside calls of an engine.
thread_local int t_call_depth = 0;

// Only these three market numbers pass; a single other market in a request fails the whole item
// conversion.
bool SupportedMarket(uint8_t market) { return market == 101 || market == 102 || market == 2; }

// Items of the colocation request as the module's 33-byte items.
bool ConvertItems(const ReqHistoryItem* items, uint32_t count, std::string& out) {
  // Zero-filled first, so the code bytes past each item's text stay zero; for example 3 items give
  // 3 × 33 bytes, with item 2 at offset 66.
  out.assign(size_t{count} * replay::kReplayItemSize, '\0');
  // A null array with a nonzero count is refused; a count of 0 yields an empty buffer and true.
  if (count > 0 && items == nullptr) return false;
  for (uint32_t i = 0; i < count; ++i) {
    ReqHistoryItem item;
    // The byte copy reads the item whatever the alignment of the caller's array.
    std::memcpy(&item, &items[i], sizeof(item));
    if (!SupportedMarket(item.market)) return false;
    char* at = &out[size_t{i} * replay::kReplayItemSize];
    at[0] = static_cast<char>(item.market);
    // At most 32 code characters follow the market byte; no terminator is added beyond the zero
    // fill.
    std::memcpy(at + 1, item.security_code, strnlen(item.security_code, 32));
  }
  return true;
}

// One row per known failure result: the log code and text for a plain replay request and for a
// K-line request.
struct ResultLine {
  int result;
  uint32_t replay_code;
  uint32_t kline_code;
  const char* replay_text;
  const char* kline_text;
};

const ResultLine kResultLines[] = {
    {-99, 200231, 200239, "Client not init, request replay task failed, task_id:{1}",
     "Client not init, request replayKline task failed, task_id:{1}"},
    {-94, 200232, 200240, "Parameter error, request replay task failed, task_id:{1}",
     "Parameter error, request replayKline task failed, task_id:{1}"},
    {-95, 200233, 200241, "Thread busy, request replay task failed, task_id:{1}",
     "Thread busy, request replayKline task failed, task_id:{1}"},
    {-93, 200234, 200242, "Logon failed, request replay task failed, task_id:{1}",
     "Logon failed, request replayKline task failed, task_id:{1}"},
    {-96, 200235, 200243, "Network error, request replay task failed, task_id:{1}",
     "Network error, request replayKline task failed, task_id:{1}"},
};

}  // namespace

const std::string HistoryEngineImpl::_module_name = "HistoryEngine";

HistoryEngineImpl::HistoryEngineImpl(std::function<void()> on_logged_on)
    : on_logged_on_(std::move(on_logged_on)) {}

HistoryEngineImpl::~HistoryEngineImpl() { Release(); }

bool HistoryEngineImpl::Init(const replay::ReplayService& settings) {
  // A second Init while started is refused without touching the client.
  if (inited_.load()) {
    OZM_LOG(wug::log::kError, 200226, "Init HistoryEngine",
            "History engine cant initialized repeatedly");
    return false;
  }
  releasing_.store(false);
  // The flags are set before the client starts, so Enter admits calls as soon as it runs; a failed
  // start turns inited_ off again.
  inited_.store(true);
  const int result = replay::ReplayApi::Init(this, settings);
  if (result != 0) {
    inited_.store(false);
    OZM_LOG(wug::log::kError, 200250, "Init HistoryEngine",
            "Replay client init failed, result = {1}", result);
    return false;
  }
  return true;
}

bool HistoryEngineImpl::Release() {
  if (!inited_.load()) return false;
  // A call of this engine on this thread holds a count in calls_, so the wait below would never
  // end; the engine is kept alive instead.
  if (t_call_depth > 0) {
    OZM_LOG(wug::log::kError, 200252, "Release HistoryEngine",
            "Release is called inside a replay call, it would wait for itself");
    KeepAlive();
    return false;
  }
  // From here Enter refuses new calls.
  releasing_.store(true);
  // Calls admitted before this point finish first.
  while (calls_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Only one of two concurrent Release calls gets past this exchange; the other returns false.
  if (!inited_.exchange(false)) return false;
  if (replay::ReplayApi::Release() != 0) {
    // On a thread of the replay client: it goes on running and calls this
    // engine, which therefore stays alive.
    OZM_LOG(wug::log::kError, 200253, "Release HistoryEngine",
            "Release is called on a thread of the replay client, the replay client keeps running");
    KeepAlive();
    return false;
  }
  // The replay client has ended every open task with its final status, which
  // removed its wrapper; none is left for the next start.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.clear();
  }
  OZM_LOG(wug::log::kInfo, 200227, "Release HistoryEngine", "Release history engine successfully");
  return true;
}

void HistoryEngineImpl::KeepAlive() {
  // Neither static is ever freed, so an engine stored here lives until the process ends.
  static std::mutex* const kept_mutex = new std::mutex;
  static auto* const kept = new std::vector<std::shared_ptr<HistoryEngineImpl>>;
  try {
    // shared_from_this throws when no shared pointer owns this engine; the catch then leaves it
    // alone.
    std::shared_ptr<HistoryEngineImpl> self = shared_from_this();
    std::lock_guard<std::mutex> lock(*kept_mutex);
    kept->push_back(std::move(self));
  } catch (...) {
    // Not owned by a shared pointer: its owner keeps it.
  }
}

bool HistoryEngineImpl::Enter() {
  // Counted before the flags are read, so Release, which sets releasing_ and then waits for
  // calls_, cannot miss a call that passes the check.
  ++calls_;
  if (releasing_.load() || !inited_.load()) {
    --calls_;
    return false;
  }
  // Only admitted calls raise the depth, so each successful Enter needs exactly one Leave.
  ++t_call_depth;
  return true;
}

void HistoryEngineImpl::Leave() {
  --t_call_depth;
  --calls_;
}

// Takes the lock, so it may run while tasks are added or removed.
size_t HistoryEngineImpl::TaskCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.size();
}

bool HistoryEngineImpl::ConvertReplayParam(replay::ReqReplay& out, const ReqReplay& in,
                                           std::string& items) {
  out.md_data_type = in.md_data_type;
  out.begin_date = in.begin_date;
  out.end_date = in.end_date;
  out.begin_time = in.begin_time;
  out.end_time = in.end_time;
  out.replay_speed = in.replay_speed;
  // The signed task id is cast to the module's unsigned id; Submit uses the same cast for the
  // tasks_ key.
  out.task_id = static_cast<uint64_t>(in.task_id);
  out.item_cnt = in.item_cnt;
  if (!ConvertItems(in.req_items, in.item_cnt, items)) return false;
  // An empty list still points somewhere: the module's checks want an array.
  if (items.empty()) items.push_back('\0');
  // req_items points into the caller's items string, which must stay alive and unchanged until the
  // module call returns.
  out.req_items = reinterpret_cast<uint8_t*>(&items[0]);
  return true;
}

bool HistoryEngineImpl::ConvertReplayKlineParam(replay::ReqReplayKline& out,
                                                const ReqReplayKline& in, std::string& items) {
  out.cq_flag = in.cq_flag;
  // kline_param1, kline_param2 and kline_param3 go to cq_date, qj_flag and reserved, in that
  // order.
  out.cq_date = static_cast<uint32_t>(in.kline_param1);
  out.qj_flag = static_cast<uint32_t>(in.kline_param2);
  out.cyc_type = in.cyc_type;
  out.reserved = static_cast<uint32_t>(in.kline_param3);
  out.auto_complete = in.auto_complete;
  out.begin_date = in.begin_date;
  out.end_date = in.end_date;
  out.begin_time = in.begin_time;
  out.end_time = in.end_time;
  out.replay_speed = in.replay_speed;
  out.task_id = static_cast<uint64_t>(in.task_id);
  out.item_cnt = in.item_cnt;
  if (!ConvertItems(in.req_items, in.item_cnt, items)) {
    OZM_LOG(wug::log::kWarn, 200249, "ReplayKlineParam",
            "Market only supports SZSE, SSE and NEEQ, task_id:{1}", int64_t{in.task_id});
    return false;
  }
  if (items.empty()) items.push_back('\0');
  out.req_items = reinterpret_cast<uint8_t*>(&items[0]);
  return true;
}

template <typename Req>
int HistoryEngineImpl::Submit(const IHistorySpi* spi, const Req& req, bool kline) {
  // Checked before Enter, so a null callback gives -94 even before Init or during Release.
  if (spi == nullptr) return replay::kReplayParamError;
  // Refused before Init or once Release has begun.
  if (!Enter()) return replay::kReplayFailure;
  const uint64_t task_id = static_cast<uint64_t>(int64_t{req.task_id});
  auto wrapper = std::make_shared<HistorySpiWrapper>(const_cast<IHistorySpi*>(spi));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Registered before the module call, so a status arriving during that call finds its wrapper;
    // an id already present is refused and the running task's wrapper stays.
    if (!tasks_.emplace(task_id, wrapper).second) {
      OZM_LOG(wug::log::kWarn, kline ? 200237 : 200229,
              kline ? "ReqReplayKlineTask" : "ReqReplayTask",
              "TaskID is already exist, task_id:{1}", task_id);
      Leave();
      return replay::kReplayFailure;
    }
  }
  auto forget = [this, task_id] {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.erase(task_id);
  };
  std::string items;
  int result = replay::kReplayFailure;
  bool converted = false;
  if constexpr (std::is_same_v<Req, ReqReplayKline>) {
    replay::ReqReplayKline module_req{};
    converted = ConvertReplayKlineParam(module_req, req, items);
    if (converted) {
      // The handler holds its own reference to the wrapper, so data can still be delivered after
      // the tasks_ entry is erased.
      module_req.replay_handler = [wrapper](void* records, uint32_t count, uint64_t id,
                                            uint16_t data_type) {
        wrapper->OnReplayData(records, count, id, data_type);
      };
      result = replay::ReplayApi::ReplayKline(module_req);
    }
  } else {
    replay::ReqReplay module_req{};
    converted = ConvertReplayParam(module_req, req, items);
    if (converted) {
      module_req.replay_handler = [wrapper](void* records, uint32_t count, uint64_t id,
                                            uint16_t data_type) {
        wrapper->OnReplayData(records, count, id, data_type);
      };
      result = replay::ReplayApi::ReplayRequest(module_req);
    }
  }
  // A request the module never took gets no final status: its entry goes now,
  // so the id can be used again.
  if (!converted || result == replay::kReplayNotInited) forget();
  // -94 for a running id comes without a status; the running task's entry
  // stays (it was never replaced).
  const char* function = kline ? "ReqReplayKlineTask" : "ReqReplayTask";
  if (result == 0) {
    OZM_LOG(wug::log::kInfo, kline ? 200238 : 200230, function,
            "Request replay task successfully. task_id:{1}, begin_date:{2}, end_date:{3}, "
            "replay_speed:{4}, item_cnt:{5}",
            task_id, uint32_t{req.begin_date}, uint32_t{req.end_date}, uint32_t{req.replay_speed},
            uint32_t{req.item_cnt});
  } else if (converted) {
    // A result listed in kResultLines gets its own warning and any other non-zero result the
    // generic one; a failed conversion logs nothing here.
    bool logged = false;
    for (const ResultLine& line : kResultLines) {
      if (line.result != result) continue;
      OZM_LOG(wug::log::kWarn, kline ? line.kline_code : line.replay_code, function,
              kline ? line.kline_text : line.replay_text, task_id);
      logged = true;
    }
    if (!logged) {
      OZM_LOG(wug::log::kWarn, kline ? 200244 : 200236, function,
              kline ? "Request replay replayKline failed, task_id:{1}"
                    : "Request replay task failed, task_id:{1}",
              task_id);
    }
  }
  Leave();
  return result;
}

int HistoryEngineImpl::ReqReplayTask(const IHistorySpi* spi, const ReqReplay& req) {
  return Submit(spi, req, false);
}

int HistoryEngineImpl::ReqReplayKlineTask(const IHistorySpi* spi, const ReqReplayKline& req) {
  return Submit(spi, req, true);
}

int HistoryEngineImpl::CancelTask(const uint64_t& task_id) {
  // Checked before Enter, so a cancel before Init gets -99 rather than the -100 of a refused
  // Enter.
  if (!inited_.load()) return replay::kReplayNotInited;
  if (!Enter()) return replay::kReplayFailure;
  // A task id of 0 skips the lookup and is passed to the module as it is.
  if (task_id != 0) {
    bool found = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      found = tasks_.count(task_id) != 0;
    }
    if (!found) {
      OZM_LOG(wug::log::kWarn, 200228, "CancelTask", "TaskID not found, task_id:{1}", task_id);
      Leave();
      return replay::kReplayFailure;
    }
  }
  // The module's answer is not read; a known id always returns 0.
  replay::ReplayApi::CancelReplayTask(task_id);
  Leave();
  return 0;
}

void HistoryEngineImpl::OnResponseStatus(replay::TaskStatus const* status) {
  if (status == nullptr) return;
  replay::TaskStatus fixed;
  // The fields are read from a byte copy of the module's status.
  std::memcpy(&fixed, status, sizeof(fixed));
  const uint64_t task_id = fixed.task_id;
  const int16_t state = fixed.status;
  const int32_t error_code = fixed.error_code;
  // The message is taken by its length, not up to a NUL.
  const std::string text = fixed.error_msg != nullptr
                               ? std::string(fixed.error_msg, fixed.error_msg_len)
                               : std::string();
  const bool final = state == replay::kTaskSucceeded || state == replay::kTaskFailed ||
                     state == replay::kTaskCanceled;
  std::shared_ptr<HistorySpiWrapper> wrapper;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = tasks_.find(task_id);
    if (found != tasks_.end()) {
      wrapper = found->second;
      // A final status removes the entry, so the id can be used again; the local shared pointer
      // keeps the wrapper alive until the callback below returns.
      if (final) tasks_.erase(found);
    }
  }
  if (!wrapper) {
    OZM_LOG(wug::log::kError, 200248, "OnResponseStatus", "TaskID does't exist, task_id:{1}",
            task_id);
    return;
  }
  if (final) {
    OZM_LOG(wug::log::kInfo, 200245, "OnResponseStatus",
            "Task reached final status. task_id:{1}, status:{2}, error_code:{3}, error_msg:{4}",
            task_id, state, error_code, text);
  } else if (state == replay::kTaskTimedOut) {
    OZM_LOG(wug::log::kWarn, 200246, "OnResponseStatus",
            "Task timeout. task_id:{1}, status:{2}, error_code:{3}, error_msg:{4}", task_id, state,
            error_code, text);
  } else {
    OZM_LOG(wug::log::kInfo, 200247, "OnResponseStatus",
            "Task status changed. task_id:{1}, status:{2}, error_code:{3}, error_msg:{4}", task_id,
            state, error_code, text);
  }
  // Header, then the text, plus one byte; for example a 7-character message needs
  // sizeof(RspTaskStatus) + 8 bytes.
  const uint64_t size = sizeof(RspTaskStatus) + text.size() + 1;
  char* block = static_cast<char*>(MemoryPool::NewMemory(size));
  if (block == nullptr) {
    // The entry of a final status is gone all the same.
    OZM_LOG(wug::log::kError, 200251, "OnResponseStatus",
            "NewMemory failed, size = {1}, task_id:{2}", size, task_id);
    return;
  }
  RspTaskStatus out{};
  out.task_id = static_cast<int64_t>(task_id);
  out.status = state;
  out.reserved = fixed.reserved;
  out.error_code = static_cast<int16_t>(error_code);
  out.msg_len = static_cast<uint16_t>(text.size());
  // error_msg points into the same block, just behind the header, so the record and its text
  // travel as one allocation.
  out.error_msg = block + sizeof(RspTaskStatus);
  std::memcpy(block + sizeof(RspTaskStatus), text.data(), text.size());
  std::memcpy(block, &out, sizeof(out));
  wrapper->OnRspTaskStatus(static_cast<int64_t>(task_id), reinterpret_cast<RspTaskStatus*>(block));
}

void HistoryEngineImpl::OnSocketStatus(replay::SocketStatus const& status) {
  // Only the logged-on state is forwarded, and only when a callback was given.
  if (status == replay::kLoggedOn && on_logged_on_) on_logged_on_();
}

std::shared_ptr<HistoryEngine> NewHistoryEngineForCore() {
  try {
    // The callback signals the core's channel event; an exception during creation gives a null
    // engine.
    return std::make_shared<HistoryEngineImpl>([] { Impl::GetRef().SignalChannelEvent(); });
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace ozm::wjp
