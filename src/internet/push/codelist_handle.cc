/*
 * Runs the push link's code table request, one at a time, in a blocking form or a callback form.
 * CodelistRequestCache holds the open request (id, securities, the optional ICodeTableSpi and a
 * wake-up event), and CodelistResponseCache gathers the answer's records until their count reaches
 * the code_num of the first pack. CodeTablelistHandle sends through PushSendRequest; answers
 * arrive at HandleCodeList, while failures, flow limits, reconnects, time-outs and Release end or
 * repeat the request. A blocking caller waits on the event and reads the result itself; a callback
 * request is taken out of the cache once with TakeAsync and reported to its spi with records or a
 * status block.
 */
#include "internet/push/codelist_handle.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "common/exit_stop.h"
#include "common/log_call.h"
#include "common/time_scale.h"
#include "internet/convert/utils.h"
#include "internet/core/indicator_collect.h"
#include "internet/core/memory_pool.h"
#include "internet/core/session.h"
#include "internet/push/push_request_cache.h"
#include "internet/push/push_send_request.h"
#include "ozm/tevn/tevn_spi.h"

namespace ozm {
namespace tevn {
namespace {

// Texts of the status blocks an async spi gets, one for each way a request can end.
constexpr char kEmptyText[] = "The request data is empty";
constexpr char kBrokenText[] = "The connection is break";
constexpr char kCreateText[] = "The request create failed";
constexpr char kGetFailedText[] = "The CodeTableList get failed";
constexpr char kNotPreparedText[] = "The CodeTableList is not prepared";
constexpr char kTimeoutText[] = "The request is timeout";
constexpr char kReleasedText[] = "The program is exit or not init";

// The status block goes to the spi, or is freed here with ITEVNapi::FreeMemory when there is no
// spi or exit has begun.
void Deliver(ICodeTableSpi* spi, RspCodeListStatus* status) {
  // Once the process exits, the application's object may be gone.
  if (spi == nullptr || common::ExitStarted()) {
    ITEVNapi::FreeMemory(status);
    return;
  }
  try {
    spi->OnStatus(status);
  } catch (...) {
    // The application's failure must not end the library's thread.
  }
}

}  // namespace

// --- CodelistRequestCache ---------------------------------------------------

bool CodelistRequestCache::Init(uint64_t id, const std::string& security, ICodeTableSpi* spi,
                                bool* busy_async) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only one request is open at a time; when the open one has an spi and the caller passes
  // busy_async, the flag is set and the new request is refused.
  if (busy_) {
    if (busy_async != nullptr && spi_ != nullptr) {
      *busy_async = true;
      return false;
    }
    return true;
  }
  try {
    // A fresh event for each request, so a waiter holding an earlier request's event is not woken
    // by this one's signal.
    event_ = std::make_shared<AutoResetEvent>();
  } catch (const std::exception&) {
    return false;
  }
  request_id_ = id;
  // Starts the first period's idle clock that IsTimeout measures.
  activity_ms_ = NowMillis();
  security_ = security;
  spi_ = spi;
  first_period_ = true;
  error_code_ = 0;
  busy_ = true;
  return true;
}

void CodelistRequestCache::UpdateTime() {
  std::lock_guard<std::mutex> lock(mutex_);
  activity_ms_ = NowMillis();
}

void CodelistRequestCache::UpdateErrorCode(int32_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  error_code_ = code;
}

void CodelistRequestCache::UpdateRequestStatus(bool first) {
  std::lock_guard<std::mutex> lock(mutex_);
  first_period_ = first;
}

bool CodelistRequestCache::EqualId(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_ && request_id_ == id;
}

int32_t CodelistRequestCache::IsTimeout(uint32_t first_ms, uint32_t second_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!busy_) return 0;
  const int64_t now = NowMillis();
  // With 5000 ms for both periods: 6 s without activity returns -1 once, restarts the clock and
  // opens the second period; another 6 s returns -2 and records TimeoutExit. A request not busy
  // always gives 0.
  if (first_period_ && now - activity_ms_ > common::ScaledMillis(first_ms)) {
    activity_ms_ = now;
    first_period_ = false;
    return -1;
  }
  if (!first_period_ && now - activity_ms_ > common::ScaledMillis(second_ms)) {
    error_code_ = TimeoutExit;
    return -2;
  }
  return 0;
}

ICodeTableSpi* CodelistRequestCache::GetRequestSpi() {
  std::lock_guard<std::mutex> lock(mutex_);
  return spi_;
}

bool CodelistRequestCache::TakeAsync(uint64_t id, ICodeTableSpi** spi, std::string* security) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Hands over an async request's spi and securities and ends it, so among racing threads only the
  // first one reports. An id of 0 matches any open request; a blocking request, having no spi, is
  // never taken.
  if (!busy_ || spi_ == nullptr || (id != 0 && request_id_ != id)) return false;
  *spi = spi_;
  *security = security_;
  ClearLocked();
  return true;
}

uint64_t CodelistRequestCache::request_id() {
  std::lock_guard<std::mutex> lock(mutex_);
  return request_id_;
}

std::string CodelistRequestCache::security() {
  std::lock_guard<std::mutex> lock(mutex_);
  return security_;
}

int32_t CodelistRequestCache::error_code() {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_code_;
}

bool CodelistRequestCache::busy() {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_;
}

void CodelistRequestCache::Wait() {
  // The event is copied out under the lock so that waiting never holds mutex_, which Signal and
  // every update need.
  std::shared_ptr<AutoResetEvent> event;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    event = event_;
  }
  if (event != nullptr) event->wait();
}

void CodelistRequestCache::Signal() {
  std::shared_ptr<AutoResetEvent> event;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    event = event_;
  }
  if (event != nullptr) event->signal();
}

bool CodelistRequestCache::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!busy_) return true;
  ClearLocked();
  return true;
}

void CodelistRequestCache::ClearLocked() {
  // Caller holds mutex_. Dropping busy_ and the id makes EqualId reject late answers of the ended
  // request.
  busy_ = false;
  first_period_ = true;
  error_code_ = 0;
  request_id_ = 0;
  activity_ms_ = 0;
  spi_ = nullptr;
  security_.clear();
  event_.reset();
}

// --- CodelistResponseCache --------------------------------------------------

void CodelistResponseCache::Init(uint32_t code_num) {
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = true;
  // Only the first pack's code_num sets the total; later packs of the same request cannot change
  // it.
  if (expected_ == 0) expected_ = code_num;
}

CodelistResponseCache::Update CodelistResponseCache::UpdateResponse(const CodeTableRecord* records,
                                                                    uint32_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted in 64 bits so the sum cannot wrap: with 1000 expected and 900 held, a pack of 150
  // gives 1050 and is refused, the cache unchanged.
  const uint64_t total = uint64_t{records_.size()} + n;
  if (total > expected_) return Update::kPastTotal;
  if (n == 0) return Update::kTaken;
  try {
    // Capacity 100, expected 1000, total 150: room becomes min(1000, max(150, 200)) = 200.
    if (total > records_.capacity()) {
      // Doubled, so that many packs cost few copies; never past the total.
      records_.reserve(static_cast<size_t>(
          std::min<uint64_t>(expected_, std::max<uint64_t>(total, 2 * records_.capacity()))));
    }
    records_.insert(records_.end(), records, records + n);
  } catch (const std::bad_alloc&) {
    return Update::kNoMemory;
  }
  return Update::kTaken;
}

bool CodelistResponseCache::IsComplete() {
  std::lock_guard<std::mutex> lock(mutex_);
  // started_ keeps a reset cache, with 0 expected and no records, from counting as complete.
  return started_ && records_.size() == expected_;
}

CodeTableRecord* CodelistResponseCache::CopyRecords(uint32_t* count) {
  std::lock_guard<std::mutex> lock(mutex_);
  *count = expected_;
  // *count is set even when no copy is made, so a caller tells a failed copy (count nonzero, null)
  // from an empty table; the MemoryPool copy then belongs to the caller.
  if (expected_ == 0 || records_.size() != expected_) return nullptr;
  const uint64_t bytes = static_cast<uint64_t>(expected_) * sizeof(CodeTableRecord);
  auto* copy = static_cast<CodeTableRecord*>(MemoryPool::NewMemory(bytes));
  if (copy != nullptr) std::memcpy(copy, records_.data(), static_cast<size_t>(bytes));
  return copy;
}

uint32_t CodelistResponseCache::expected() {
  std::lock_guard<std::mutex> lock(mutex_);
  return expected_;
}

void CodelistResponseCache::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  expected_ = 0;
  // The room goes too: a large table is not kept between requests.
  std::vector<CodeTableRecord>().swap(records_);
  started_ = false;
}

// --- CodeTablelistHandle ----------------------------------------------------

const std::string CodeTablelistHandle::_module_name = "CodeTablelistHandle";

int CodeTablelistHandle::Init(std::shared_ptr<Session> session,
                              std::shared_ptr<IndicatorCollect> indicator) {
  // The exchange makes a second Init return 0 without touching anything.
  if (inited_.exchange(true)) return 0;
  session_ = std::move(session);
  indicator_ = std::move(indicator);
  try {
    send_request_ = std::make_shared<PushSendRequest>();
  } catch (const std::exception&) {
    OZM_LOG(wug::log::kError, 20304, "Init check", "push_send_request_ create failed, Init failed");
    return Failure;
  }
  OZM_LOG(wug::log::kInfo, 20305, "Codelist check", "CodeTablelistHandle init sucess");
  return 0;
}

RspCodeListStatus* CodeTablelistHandle::MakeStatus(int32_t code, const std::string& text,
                                                   const std::string& security) {
  // One splitter for every status block: empty pieces kept.
  std::vector<std::string> pieces;
  size_t begin = 0;
  // Splits on every comma, so "a,,b" gives three pieces and an empty security still gives one,
  // making count at least 1.
  for (;;) {
    const size_t end = security.find(',', begin);
    pieces.push_back(security.substr(begin, end == std::string::npos ? end : end - begin));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  const uint32_t count = static_cast<uint32_t>(pieces.size());
  const uint16_t msg_len = static_cast<uint16_t>(std::min<size_t>(text.size(), 65535));
  // Example: two pieces and a 24-byte text give 24 + 72 + 25 = 121 bytes; header, items and text
  // share the one block, and the pointers set below point inside it.
  const uint64_t size = uint64_t{msg_len} + uint64_t{36} * count + 25;
  char* block = static_cast<char*>(MemoryPool::NewMemory(size));
  if (block == nullptr) return nullptr;
  auto* status = reinterpret_cast<RspCodeListStatus*>(block);
  auto* items = reinterpret_cast<SubCodeTableItem*>(block + sizeof(RspCodeListStatus));
  char* message = block + sizeof(RspCodeListStatus) + sizeof(SubCodeTableItem) * count;
  for (uint32_t i = 0; i < count; ++i) {
    std::vector<std::string> parts;
    Utils::SplitList(pieces[i], parts);
    // parts[0] is taken as the security code and parts[1] as the market; a piece that splits into
    // fewer parts gets no item written here.
    if (parts.size() < 2) continue;
    SubCodeTableItem item{};
    try {
      item.market = static_cast<int32_t>(StringToInt64(parts[1]));
    } catch (const std::exception&) {
      item.market = 0;
    }
    // item is zeroed, so a shorter code ends in zero bytes; a longer one is cut to the field's
    // size.
    std::memcpy(item.security_code, parts[0].data(),
                std::min(parts[0].size(), sizeof(item.security_code)));
    std::memcpy(&items[i], &item, sizeof(item));
  }
  std::memcpy(message, text.data(), msg_len);
  status->count = count;
  status->items = items;
  status->error_code = static_cast<int16_t>(code);
  status->msg_len = msg_len;
  status->msg = message;
  return status;
}

int CodeTablelistHandle::GetCodeTableList(CodeTableRecordList& list, const std::string& security,
                                          uint64_t id) {
  // Blocking form: register without spi, send, then wait until an answer, failure, flow limit,
  // time-out or Release signals the event; both caches are reset before every return except
  // UnInited.
  if (!request_.Init(id, security)) {
    indicator_->AddCodelistFailed();
    request_.Reset();
    return Failure;
  }
  // on_request_ runs once the request is registered and before it is sent.
  if (on_request_) on_request_();
  if (!send_request_->SendCodelistRequest(id, security, session_)) {
    indicator_->AddCodelistFailed();
    OZM_LOG(wug::log::kError, 20306, "Codelist check", "Send CodeTableList failed");
    request_.Reset();
    return LostConnection;
  }
  OZM_LOG(wug::log::kDebug, 20307, "GetCodeTableList",
          "GetCodeTableList security: <{1}>, id: <{2}>", security, id);
  request_.Wait();
  if (!inited_.load()) return UnInited;  // woken by Release: the caches are gone
  const int32_t result = request_.error_code();
  if (result != 0) {
    indicator_->AddCodelistFailed();
  } else {
    indicator_->AddCodelistSuccess();
    uint32_t count = 0;
    CodeTableRecord* records = response_.CopyRecords(&count);
    // A nonzero count with no block means MemoryPool failed; otherwise list.records now belongs to
    // the caller.
    if (count != 0 && records == nullptr) {
      request_.Reset();
      response_.Reset();
      return Failure;
    }
    list.count = count;
    list.records = records;
  }
  request_.Reset();
  response_.Reset();
  return result;
}

int CodeTablelistHandle::GetCodeTableList(ICodeTableSpi* spi, const std::string& security,
                                          uint64_t id) {
  bool busy_async = false;
  if (!request_.Init(id, security, spi, &busy_async)) {
    // Async form: returns at once and reports later through spi. A second async request while one
    // is open is refused without calling its spi.
    if (busy_async) return OverMaxQueryLimit;
    indicator_->AddCodelistFailed();
    // A failed registration is told to this spi as a Failure status as well as by the return code.
    Deliver(spi, MakeStatus(Failure, kCreateText, security));
    request_.Reset();
    return Failure;
  }
  if (on_request_) on_request_();
  if (!inited_.load()) {
    // Release came meanwhile: the request is taken back unless Release has
    // ended it already.
    ICodeTableSpi* taken = nullptr;
    std::string pieces;
    request_.TakeAsync(id, &taken, &pieces);
    return UnInited;
  }
  if (!send_request_->SendCodelistRequest(id, security, session_)) {
    indicator_->AddCodelistFailed();
    OZM_LOG(wug::log::kError, 20308, "Codelist check", "Send CodeTableList failed");
    ICodeTableSpi* taken = nullptr;
    std::string pieces;
    // Only when this thread takes the request is the status sent; an answer or Release that ended
    // it first has reported already.
    if (request_.TakeAsync(id, &taken, &pieces)) {
      Deliver(taken, MakeStatus(LostConnection, kBrokenText, pieces));
    }
    return LostConnection;
  }
  OZM_LOG(wug::log::kDebug, 20309, "GetCodeTableList",
          "GetCodeTableList security: <{1}>, id: <{2}>", security, id);
  return 0;
}

void CodeTablelistHandle::Finish(int32_t code, const std::string& text) {
  // A blocking waiter wakes and reads code; an async request is taken and its spi gets a status
  // built from its own securities. The response is reset here only for the async case, since the
  // blocking waiter resets both caches itself.
  request_.UpdateErrorCode(code);
  request_.Signal();
  ICodeTableSpi* spi = nullptr;
  std::string security;
  if (request_.TakeAsync(0, &spi, &security)) {
    response_.Reset();
    Deliver(spi, MakeStatus(code, text, security));
  }
}

void CodeTablelistHandle::HandleCodeList(const rapidjson::Document& document) {
  const auto headers = document.FindMember("headers");
  if (headers == document.MemberEnd() || !headers->value.IsObject()) return;
  const auto id_member = headers->value.FindMember("id");
  const auto num_member = headers->value.FindMember("code_num");
  if (id_member == headers->value.MemberEnd() || !id_member->value.IsUint64() ||
      num_member == headers->value.MemberEnd() || !num_member->value.IsUint64()) {
    OZM_LOG(wug::log::kWarn, 20312, "Codelist check",
            "CodeTableList answer without its id or code_num, dropped");
    return;
  }
  const uint64_t id = id_member->value.GetUint64();
  const uint64_t code_num = num_member->value.GetUint64();
  // Answers whose id is not the open request's, or that come while none is open, are dropped.
  if (!request_.EqualId(id)) return;
  if (code_num == 0) {
    indicator_->AddCodelistEmpty();
    Finish(DataEmpty, kEmptyText);
    return;
  }
  // Checked before code_num is narrowed to uint32_t for the response cache.
  if (code_num > kMaxCodeNum) {
    OZM_LOG(wug::log::kError, 20313, "Codelist check", "CodeTableList code_num <{1}> over <{2}>",
            code_num, kMaxCodeNum);
    Finish(Failure, kGetFailedText);
    return;
  }
  response_.Init(static_cast<uint32_t>(code_num));
  // Each accepted pack restarts the idle clock, so a table arriving in many packs does not time
  // out while it is still coming.
  request_.UpdateTime();
  const auto data = document.FindMember("data");
  if (data == document.MemberEnd() || !data->value.IsArray()) {
    // The time-outs end or repeat the request.
    OZM_LOG(wug::log::kWarn, 20316, "Codelist check",
            "CodeTableList answer without a data array, dropped");
    return;
  }
  // An empty data array makes no block; CodeListConvert then gets null and UpdateResponse takes
  // nothing.
  const uint32_t n = data->value.Size();
  CodeTableRecord* block = nullptr;
  if (n > 0) {
    block = static_cast<CodeTableRecord*>(
        MemoryPool::NewMemory(static_cast<uint64_t>(n) * sizeof(CodeTableRecord)));
    if (block == nullptr) return;
  }
  if (!Utils::CodeListConvert(block, data->value)) {
    MemoryPool::DeleteMemory(block);
    return;
  }
  // UpdateResponse copies the converted records into the cache, so the block is freed whatever the
  // result.
  const CodelistResponseCache::Update update = response_.UpdateResponse(block, n);
  MemoryPool::DeleteMemory(block);
  if (update == CodelistResponseCache::Update::kPastTotal) {
    OZM_LOG(wug::log::kError, 20315, "Codelist check",
            "CodeTableList pack of <{1}> records passes code_num <{2}>, request ended", n,
            code_num);
    Finish(Failure, kGetFailedText);
    return;
  }
  if (update == CodelistResponseCache::Update::kNoMemory) {
    OZM_LOG(wug::log::kError, 20314, "Codelist check",
            "CodeTableList block of <{1}> records failed", code_num);
    Finish(Failure, kGetFailedText);
    return;
  }
  if (!response_.IsComplete()) return;
  // Complete: the server is told and a blocking waiter wakes with 0; for a blocking request
  // nothing more happens here, as the waiter copies the records.
  send_request_->SendCompleteNotice(id, session_);
  request_.UpdateErrorCode(0);
  request_.Signal();
  if (request_.GetRequestSpi() == nullptr) return;
  uint32_t count = 0;
  CodeTableRecord* records = response_.CopyRecords(&count);
  ICodeTableSpi* spi = nullptr;
  std::string security;
  if (!request_.TakeAsync(id, &spi, &security)) {
    MemoryPool::DeleteMemory(records);  // ended meanwhile by another thread
    return;
  }
  response_.Reset();
  if (records == nullptr) {
    // No block for the copy: the request still ends, with a status.
    Deliver(spi, MakeStatus(Failure, kGetFailedText, security));
    return;
  }
  // Once exit has begun the copy is freed rather than handed to the application.
  if (common::ExitStarted()) {
    MemoryPool::DeleteMemory(records);
    return;
  }
  try {
    // The records block goes to the application; an exception from its handler is swallowed like
    // in Deliver.
    spi->OnMDCodeTable(records, count);
  } catch (...) {
  }
}

void CodeTablelistHandle::HandleFailure(int32_t status) {
  if (!request_.busy()) return;
  // Status -82 ends the request as CodeTableCacheNotAvailable, any other status as Failure.
  if (status == -82) {
    Finish(CodeTableCacheNotAvailable, kNotPreparedText);
  } else {
    Finish(Failure, kGetFailedText);
  }
}

void CodeTablelistHandle::HandleFlowLimit() {
  // Wakes only a blocking waiter, with FlowOverLimit; an async request stays open until another
  // answer or its time-out ends it.
  request_.UpdateErrorCode(FlowOverLimit);
  request_.Signal();
}

void CodeTablelistHandle::ReConnectHandle() {
  if (!request_.busy()) return;
  const uint64_t id = request_.request_id();
  const std::string security = request_.security();
  // The open request is sent again under the same id after a reconnect; records already gathered
  // are dropped and the first period restarts, so the re-sent request's packs count from zero.
  if (send_request_->SendCodelistRequest(id, security, session_)) {
    request_.UpdateTime();
    request_.UpdateRequestStatus(true);
    response_.Reset();
    return;
  }
  OZM_LOG(wug::log::kError, 20310, "Codelist check", "Send CodeTableList failed");
  Finish(LostConnection, kBrokenText);
}

void CodeTablelistHandle::CheckTimeout(uint32_t period_ms) {
  // Skipped once the table is complete, so a finished request waiting for its reader is not
  // re-sent. With a 3000 ms period, 3.1 s without a pack re-sends the request from scratch and 3.1
  // s more ends it with TimeoutExit.
  if (!inited_.load() || response_.IsComplete()) return;
  const int32_t state = request_.IsTimeout(period_ms, period_ms);
  if (state == -1) {
    response_.Reset();
    send_request_->SendCodelistRequest(request_.request_id(), request_.security(), session_);
  } else if (state == -2) {
    indicator_->AddCodelistTimeout();
    Finish(TimeoutExit, kTimeoutText);
  }
}

bool CodeTablelistHandle::RegisterRequestForTesting(uint64_t id, const std::string& security,
                                                    ICodeTableSpi* spi) {
  // Registers a request as the public forms do, but sends nothing.
  if (!request_.Init(id, security, spi)) return false;
  if (on_request_) on_request_();
  return true;
}

void CodeTablelistHandle::Release() {
  // Only the first Release after Init acts. The flag drops before the signal so that a woken
  // blocking waiter returns UnInited; an open async request gets an UnInited status after both
  // caches are emptied.
  if (!inited_.exchange(false)) return;
  request_.Signal();
  ICodeTableSpi* spi = nullptr;
  std::string security;
  const bool open_async = request_.TakeAsync(0, &spi, &security);
  request_.Reset();
  response_.Reset();
  if (open_async) Deliver(spi, MakeStatus(UnInited, kReleasedText, security));
  OZM_LOG(wug::log::kInfo, 20311, "Codelist check", "CodeTablelistHandle exit sucess");
}

}  // namespace tevn
}  // namespace ozm
