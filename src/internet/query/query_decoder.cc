/*
 * Decodes the server's answers to queries and routes their data to the request cache, the response
 * cache and the application's callbacks. Init starts one worker thread. PushMsg hands each
 * document, made by ParseAnswer, to a single-producer single-consumer queue and signals an event,
 * and Dojob pops the documents and runs HandleMessage on them. HandleMessage reads the header id,
 * the tag and the status, lets StatusCheck act on a non-zero status, then dispatches by tag number
 * either to a control handler or to the record, factor or third-info handler, each of which stores
 * one pack in the response cache. When a pack completes its request, Complete ends the request,
 * joins the packs and, in asynchronous mode or for third-info requests, passes the result to the
 * callback taken from cache_spi_control. Release stops the thread and frees any queued documents,
 * and the destructor calls it.
 */
#include "internet/query/query_decoder.h"

#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "common/exit_stop.h"
#include "common/json_nesting.h"
#include "common/log_call.h"
#include "common/time_scale.h"
#include "internet/convert/utils.h"
#include "internet/core/memory_pool.h"
#include "internet/core/wire_conventions.h"
#include "ozm/tevn/tevn_spi.h"

namespace ozm {
namespace tevn {
namespace {

// Control tags lie outside every range KindOf maps to a request kind, so KindOf gives -1 for them
// and HandleMessage reaches them only through its switch.
constexpr uint16_t kFlowLimit = 12000;
constexpr uint16_t kVudError = 12001;
constexpr uint16_t kDataEmpty = 12002;
constexpr uint16_t kUsedWeekFlow = 12003;

// Maps tag text to tag number. Text not listed gives 0 through TagNumber, and 0 matches no case
// and no kind, so such an answer is dropped without a log once StatusCheck lets it through.
const std::unordered_map<std::string, uint16_t> query_tag_map_ = {
    {"10000", 10000},
    {"10001", 10001},
    {"10002", 10002},
    {"10003", 10003},
    {"10004", 10004},
    {"10005", 10005},
    {"10006", 10006},
    {"10007", 10007},
    {"10100", 10100},
    {"10101", 10101},
    {"10102", 10102},
    {"10103", 10103},
    {"10104", 10104},
    {"11000", 11000},
    {"11001", 11001},
    {"11002", 11002},
    {"11003", 11003},
    {"11004", 11004},
    {"11100", 11100},
    {"11101", 11101},
    {"11102", 11102},
    {"OnFlowLimit", kFlowLimit},
    {"VudErrorMsg", kVudError},
    {"DataEmpty", kDataEmpty},
    {"UsedWeekFlow", kUsedWeekFlow},
};

// The two K-line ranges. Each K-line tag is its own stored data type, and each one selects the
// K-line conversion in ConvertPack.
bool IsKlineNumber(uint16_t n) { return (n >= 10000 && n <= 10007) || (n >= 10100 && n <= 10104); }

// The request kind an answer tag belongs to; -1 for the control tags.
int32_t KindOf(uint16_t number) {
  if (IsKlineNumber(number)) return kQueryKline;
  if (number >= 11000 && number <= 11004) return kQuerySnapshot;
  if (number == 11100) return kQueryFactor;
  if (number == 11101) return kQueryThirdInfo;
  if (number == 11102) return kQueryExFactor;
  return -1;
}

// A null result from ServerStatusText becomes an empty string, so the log lines still format.
std::string StatusText(int32_t code) {
  const char* text = ServerStatusText(code);
  return text == nullptr ? std::string() : std::string(text);
}

// Gives 0 for a non-object, a missing key or a value that is not an unsigned 32-bit number, so an
// answer without pack_num is stored as pack 0.
uint32_t ReadUint32(const rapidjson::Value& object, const char* key) {
  if (!object.IsObject()) return 0;
  auto it = object.FindMember(key);
  if (it == object.MemberEnd() || !it->value.IsUint()) return 0;
  return it->value.GetUint();
}

// A value read as text: a string as it stands, a number as its digits,
// true/false/null by name. False for an object or an array.
bool AsText(const rapidjson::Value& value, std::string& out) {
  if (value.IsString()) {
    out.assign(value.GetString(), value.GetStringLength());
    return true;
  }
  if (value.IsObject() || value.IsArray()) return false;
  if (value.IsNull()) {
    out = "null";
  } else if (value.IsBool()) {
    out = value.GetBool() ? "true" : "false";
  } else {
    // Numbers are written by the rapidjson writer, so 42 gives "42" and 1.5 gives "1.5".
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    out.assign(buffer.GetString(), buffer.GetSize());
  }
  return true;
}

// The data type stored with a pack and the byte size of one record; HandleRecords sizes the block
// as rows times record_size.
struct RecordKind {
  uint32_t data_type;
  uint32_t record_size;
};

// HandleRecords reaches the default only for tag 11102, because 11100 and 11101 go to their own
// handlers first. For that tag the stored data type is 11006, not the tag itself.
RecordKind RecordKindOf(uint16_t number) {
  if (IsKlineNumber(number)) return {number, sizeof(KLine)};
  switch (number) {
    case 11000:
      return {11000, sizeof(MDSnapshot)};
    case 11001:
      return {11001, sizeof(MDIndexSnapshot)};
    case 11002:
      return {11002, sizeof(MDOptionSnapshot)};
    case 11003:
      return {11003, sizeof(MDHKTSnapshot)};
    case 11004:
      return {11004, sizeof(MDFutureSnapshot)};
    default:
      return {11006, sizeof(MDExFactorTable)};
  }
}

// The rows of a pack into `block`, from the tree or from the text; `count`
// is lowered to the K-lines kept.
template <typename Rows>
bool ConvertPack(uint16_t number, void* block, const Rows& rows, uint16_t auto_complete,
                 uint32_t& count) {
  // Rows is either the pre-scanned PlainRows text or a rapidjson array, and both go to the
  // matching QueryConvert overload. Only the K-line path takes auto_complete and writes count. For
  // the other kinds, count stays at the row number the caller set.
  switch (number) {
    case 11000:
      return Utils::QueryConvert(static_cast<MDSnapshot*>(block), rows);
    case 11001:
      return Utils::QueryConvert(static_cast<MDIndexSnapshot*>(block), rows);
    case 11002:
      return Utils::QueryConvert(static_cast<MDOptionSnapshot*>(block), rows);
    case 11003:
      return Utils::QueryConvert(static_cast<MDHKTSnapshot*>(block), rows);
    case 11004:
      return Utils::QueryConvert(static_cast<MDFutureSnapshot*>(block), rows);
    case 11102:
      return Utils::QueryConvert(static_cast<MDExFactorTable*>(block), rows);
    default:
      // Zeroed so that the count the K-line converter reports is the one stored; it can be lower
      // than the number of rows.
      count = 0;
      return Utils::QueryConvert(static_cast<KLine*>(block), rows, number, auto_complete, count);
  }
}

// Where the value of an answer object's first member named "data" starts
// (`*at`), when it holds plain rows (`rows`, `*used` bytes long). False when
// the walk over the members before it finds no such member, a name with an
// escape or anything else it does not follow; the parser then has the whole
// text. The walk only finds the member: the parser checks the text around
// it, and a text that is not JSON fails there as it would whole.
bool FindPlainRows(const char* text, size_t size, size_t* at, PlainRows* rows, size_t* used) {
  // The walk reads only the top level of the object, member by member, until it meets the first
  // "data" member.
  const char* p = text;
  const char* const end = text + size;
  const auto blanks = [&] {
    while (p < end && IsJsonBlank(*p)) ++p;
  };
  // Past the string at p (its opening quote); false when it does not end.
  const auto skip_string = [&] {
    for (++p; p < end; ++p) {
      if (*p == '\\') {
        if (++p == end) return false;
      } else if (*p == '"') {
        ++p;
        return true;
      }
    }
    return false;
  };
  blanks();
  // Only an object answer is walked; any other text goes to the full parse.
  if (p == end || *p != '{') return false;
  ++p;
  for (;;) {
    blanks();
    if (p == end || *p != '"') return false;
    const char* const name = p + 1;
    const char* name_end = name;
    while (name_end < end && *name_end != '"' && *name_end != '\\') ++name_end;
    if (name_end == end || *name_end != '"') return false;
    p = name_end + 1;
    blanks();
    if (p == end || *p != ':') return false;
    ++p;
    blanks();
    if (p == end) return false;
    // Only the first "data" member counts. If its value is not an array that ScanPlainRows
    // accepts, the whole text falls back to the full parse instead of the walk going on to later
    // members.
    if (name_end - name == 4 && std::memcmp(name, "data", 4) == 0) {
      if (*p != '[' || !ScanPlainRows(p, static_cast<size_t>(end - p), rows, used)) return false;
      *at = static_cast<size_t>(p - text);
      return true;
    }
    // The values of the other members are skipped without being checked: a string by skip_string,
    // an object or array by bracket depth, and a scalar up to the next delimiter or blank.
    if (*p == '"') {
      if (!skip_string()) return false;
    } else if (*p == '{' || *p == '[') {
      // Strings inside the value are skipped whole, so brackets within them do not count. For the
      // value [{"x":"]"}] the depth goes 1, 2, skips the string, goes back to 1 and reaches 0 at
      // the last ']', and p stops just past it. A bracket of the wrong type is left for the parser
      // to reject.
      int depth = 0;
      while (p < end) {
        if (*p == '"') {
          if (!skip_string()) return false;
          continue;
        }
        if (*p == '{' || *p == '[') {
          ++depth;
        } else if ((*p == '}' || *p == ']') && --depth == 0) {
          ++p;
          break;
        }
        ++p;
      }
      // The text ended inside the value.
      if (depth != 0) return false;
    } else {
      while (p < end && *p != ',' && *p != '}' && *p != ']' && !IsJsonBlank(*p)) ++p;
    }
    blanks();
    // Only a comma continues the walk. A '}' here means the object closed without a top-level
    // "data", so the fast path is refused.
    if (p == end || *p != ',') return false;
    ++p;
  }
}

// Whether the answer's tag is one whose rows become records.
bool HoldsRecordRows(const rapidjson::Document& document) {
  // Checked on the tree parsed from the rest of the text. Factor and third-info answers need their
  // data elements in the tree, so for them ParseAnswer parses the whole text again.
  if (!document.IsObject()) return false;
  const auto headers = document.FindMember("headers");
  if (headers == document.MemberEnd() || !headers->value.IsObject()) return false;
  const auto tag = headers->value.FindMember("tag");
  if (tag == headers->value.MemberEnd() || !tag->value.IsString()) return false;
  const int32_t kind = KindOf(
      QueryDecoder::TagNumber(std::string(tag->value.GetString(), tag->value.GetStringLength())));
  return kind == kQueryKline || kind == kQuerySnapshot || kind == kQueryExFactor;
}

}  // namespace

const std::string QueryDecoder::_module_name = "QueryDecoder";

QueryDecoder::QueryDecoder(std::shared_ptr<Session> session, QueryChannelParts parts,
                           std::shared_ptr<AutoResetEvent> reconnect_event)
    : session_(std::move(session)),
      parts_(std::move(parts)),
      reconnect_event_(std::move(reconnect_event)) {}

// Stops and joins the worker before the members it uses are destroyed; for a decoder that was
// never inited this returns at once.
QueryDecoder::~QueryDecoder() { Release(); }

// Static, since HoldsRecordRows calls it before any decoder handles the answer.
uint16_t QueryDecoder::TagNumber(const std::string& tag) {
  auto it = query_tag_map_.find(tag);
  return it == query_tag_map_.end() ? 0 : it->second;
}

// The exchange makes every call after the first return 0 without doing anything, also while the
// decoder is running. A failure to create the queue or the thread returns -100.
int32_t QueryDecoder::Init(uint32_t index, int32_t queue_size) {
  if (inited_.exchange(true)) return 0;
  index_ = index;
  queue_size_ = queue_size;
  OZM_LOG(wug::log::kInfo, 20802, "Init check", "QueryDecoder <{1}> start init", index_);
  event_ = std::make_shared<AutoResetEvent>();
  send_request_ = std::make_shared<QuerySendRequest>();
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // Each slot holds one Document pointer, and a queue_size below 1 becomes 1. The queue is
    // created under queue_mutex_ because PushMsg reads worker_queue_ under that lock.
    worker_queue_ = wug::variant::SPSCQueueImpl::Create(
        "tevn_data", static_cast<uint32_t>(queue_size_ < 1 ? 1 : queue_size_), sizeof(Document*));
  }
  if (worker_queue_ == nullptr) {
    OZM_LOG(wug::log::kError, 20805, "Init check", "worker_queue_ create failed, Init failed");
    return -100;
  }
  try {
    // Started last, so Dojob finds event_ and the queue already set. The thread runs on this
    // object, so Release must join it before the decoder goes away.
    worker_thread_ = std::make_shared<std::thread>(&QueryDecoder::Dojob, this);
  } catch (...) {
    OZM_LOG(wug::log::kError, 20806, "Init check", "worker_thread_ create failed, Init failed");
    return -100;
  }
  OZM_LOG(wug::log::kInfo, 20807, "Init check", "QueryDecoder <{1}> Init success", index_);
  return 0;
}

// Takes ownership of document. On false, owned deletes it; on success the queue holds it and the
// worker deletes it after handling. While the queue is full the call retries without end, yielding
// with a zero sleep and reporting the queue to indicator_collect on each round. The lock is
// dropped between tries, so a Release in the meantime makes the next try return false.
bool QueryDecoder::PushMsg(Document* document) {
  std::unique_ptr<Document> owned(document);
  while (true) {
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      if (!inited_.load() || worker_queue_ == nullptr) {
        OZM_LOG_GATED(interval_logger_, wug::log::kError, 20809, "OnMessage",
                      "QueryDecoder <{1}> push queue failed, error code <{2}>", index_, 1);
        return false;
      }
      // TryPush copies the pointer value out of raw into the slot, so raw may go out of scope;
      // release then keeps owned from deleting what the queue now holds.
      Document* raw = owned.get();
      if (worker_queue_->TryPush(&raw) == wug::variant::kQueueOk) {
        owned.release();
        // Signalled after the push, so a worker woken by it finds the document.
        event_->signal();
        return true;
      }
    }
    if (parts_.indicator_collect)
      parts_.indicator_collect->SendQueueInfo(queue_size_, index_, "QueryQueue");
    OZM_LOG_GATED(interval_logger_, wug::log::kWarn, 20808, "OnMessage",
                  "QueryDecoder <{1}> push queue failed, queue size <{2}> is full", index_,
                  queue_size_);
    std::this_thread::sleep_for(std::chrono::milliseconds(0));
  }
}

int32_t QueryDecoder::Release() {
  // inited_ goes false first so that both of Dojob's loops stop, and the signal wakes the worker
  // if it is blocked in wait. The join comes before the queue is deleted, because the worker pops
  // from the queue without queue_mutex_. Documents still queued are deleted here.
  if (!inited_.exchange(false)) return 0;
  OZM_LOG(wug::log::kInfo, 20814, "QueryDecoder Release", "QueryDecoder <{1}> start to release",
          index_);
  if (event_) event_->signal();
  if (worker_thread_) {
    if (worker_thread_->joinable()) worker_thread_->join();
    worker_thread_.reset();
  }
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (worker_queue_ != nullptr) {
      Document* document = nullptr;
      while (worker_queue_->TryPop(&document) == wug::variant::kQueueOk) delete document;
      wug::variant::SPSCQueueImpl::Delete(worker_queue_);
      worker_queue_ = nullptr;
    }
  }
  OZM_LOG(wug::log::kInfo, 20815, "QueryDecoder Release", "QueryDecoder <{1}> Release succesful",
          index_);
  return 0;
}

void QueryDecoder::Dojob() {
  // Marks this thread as the query channel's thread.
  OnQueryChannelThread() = true;
  OZM_LOG(wug::log::kInfo, 20810, "QueryDecoder check", "QueryDecoder thread <{1}> is start",
          index_);
  while (inited_.load()) {
    // One wake can cover several pushes, because the inner loop drains the queue until it is
    // empty.
    event_->wait();
    Document* document = nullptr;
    // inited_ is checked again for each pop, so a Release stops the drain midway; Release deletes
    // whatever is left.
    while (inited_.load() && worker_queue_->TryPop(&document) == wug::variant::kQueueOk) {
      // owned deletes each document after HandleMessage, which catches every exception itself.
      std::unique_ptr<Document> owned(document);
      HandleMessage(*owned);
    }
  }
  OZM_LOG(wug::log::kInfo, 20811, "QueryDecoder check", "QueryDecoder thread <{1}> is exit",
          index_);
}

// Fast path, for example: for {"headers":{..},"data":["a","b"]} the walk gives at as the offset of
// '[' and used as 9, and rest becomes {"headers":{..},"data":[]}. Only this small tree is parsed,
// and the rows stay as text in the document.
std::unique_ptr<QueryDecoder::Document> QueryDecoder::ParseAnswer(const char* data, size_t size,
                                                                  std::string& error) {
  size_t at = 0;
  size_t used = 0;
  PlainRows rows;
  if (FindPlainRows(data, size, &at, &rows, &used)) {
    // The rest of the answer around an empty array: the tree of the whole
    // but for the rows. Anything this does not settle (a text that does not
    // parse, with its reason and offset, or an answer of another kind) is
    // left to the parse of the whole below. The rows are plain strings, so
    // the rest nests as deep as the whole: its check stands for the
    // whole's, without a pass over the rows.
    std::string rest;
    // The text without the used row bytes, plus two bytes for "[]".
    rest.reserve(size - used + 2);
    rest.append(data, at).append("[]").append(data + at + used, size - at - used);
    auto document = std::make_unique<Document>();
    // A document that was not parsed is null, so HoldsRecordRows refuses it and the full parse
    // below reports the depth error.
    if (common::JsonNestingWithinLimit(rest.data(), rest.size())) {
      document->Parse<rapidjson::kParseIterativeFlag>(rest.data(), rest.size());
    }
    if (!document->HasParseError() && HoldsRecordRows(*document)) {
      // The row text is copied into the document, and rows_.array views that copy, so the rows
      // outlive the caller's data buffer.
      document->text_.assign(rows.array.data(), rows.array.size());
      document->rows_.array = document->text_;
      document->rows_.count = rows.count;
      document->has_rows_ = true;
      return document;
    }
  }
  // Checked before the parse, which is iterative. A text that nests too deep gives
  // kJsonTooDeepText and a null result.
  if (!common::JsonNestingWithinLimit(data, size)) {
    error = common::kJsonTooDeepText;
    return nullptr;
  }
  auto document = std::make_unique<Document>();
  document->Parse<rapidjson::kParseIterativeFlag>(data, size);
  if (document->HasParseError()) {
    // For example, "<reason> at offset 17".
    error = std::string(rapidjson::GetParseError_En(document->GetParseError())) + " at offset " +
            std::to_string(document->GetErrorOffset());
    return nullptr;
  }
  return document;
}

// Takes an unsigned integer id, or a string of 1 to 20 decimal digits. Signs, fractions, blanks
// and an empty string all fail.
bool QueryDecoder::ReadRequestId(const rapidjson::Value& document, uint64_t& id) {
  if (!document.IsObject()) return false;
  auto headers = document.FindMember("headers");
  if (headers == document.MemberEnd() || !headers->value.IsObject()) return false;
  auto member = headers->value.FindMember("id");
  if (member == headers->value.MemberEnd()) return false;
  const rapidjson::Value& value = member->value;
  if (value.IsUint64()) {
    id = value.GetUint64();
    return true;
  }
  if (!value.IsString() || value.GetStringLength() == 0 || value.GetStringLength() > 20) {
    return false;
  }
  uint64_t result = 0;
  const char* text = value.GetString();
  for (rapidjson::SizeType i = 0; i < value.GetStringLength(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Refuses a digit that would carry result*10+digit past UINT64_MAX. For "18446744073709551616"
    // the last digit 6 meets result 1844674407370955161, which is above (UINT64_MAX-6)/10 =
    // 1844674407370955160, so the id is refused; "18446744073709551615" passes and gives
    // UINT64_MAX.
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  id = result;
  return true;
}

// Every failure is logged under 20812, and nothing reaches Dojob.
void QueryDecoder::HandleMessage(const Document& document) {
  try {
    if (!document.IsObject()) {
      OZM_LOG(wug::log::kError, 20812, "HandleMessage", "HandleMessage error msg <{1}>",
              "the answer is not an object");
      return;
    }
    auto headers = document.FindMember("headers");
    if (headers == document.MemberEnd() || !headers->value.IsObject()) {
      OZM_LOG(wug::log::kError, 20812, "HandleMessage", "HandleMessage error msg <{1}>",
              "headers is missing");
      return;
    }
    uint64_t id = 0;
    // An answer without a readable id is handled with id 0.
    if (!ReadRequestId(document, id)) id = 0;
    std::string tag;
    auto tag_member = headers->value.FindMember("tag");
    if (tag_member != headers->value.MemberEnd() && tag_member->value.IsString()) {
      tag.assign(tag_member->value.GetString(), tag_member->value.GetStringLength());
    }
    // A missing status, or one that is not an integer, counts as 0, which means go on.
    int32_t status = 0;
    auto status_member = document.FindMember("status");
    if (status_member != document.MemberEnd() && status_member->value.IsInt()) {
      status = status_member->value.GetInt();
    }
    const uint16_t number = TagNumber(tag);
    // Runs before the dispatch, so a non-zero status also stops kUsedWeekFlow answers, which
    // StatusCheck does not let through.
    if (!StatusCheck(id, number, status, document)) return;
    switch (number) {
      case kFlowLimit:
        FlowLimit();
        return;
      case kVudError:
        HandleVudError(document, id);
        return;
      case kDataEmpty:
        HandleEmptyData(id);
        return;
      case kUsedWeekFlow:
        HandleUsedWeekFlow(document);
        return;
      case 11100:
        HandleFactor(document, id);
        return;
      case 11101:
        HandleThirdInfo(document, id);
        return;
      default:
        // K-line, snapshot and 11102 tags. Unknown tags (number 0) get KindOf -1 and are dropped.
        if (KindOf(number) >= 0) HandleRecords(document, id, number);
        return;
    }
  } catch (const std::exception& e) {
    OZM_LOG(wug::log::kError, 20812, "HandleMessage", "HandleMessage error msg <{1}>",
            std::string(e.what()));
  } catch (...) {
    OZM_LOG(wug::log::kError, 20812, "HandleMessage", "HandleMessage error msg <{1}>",
            "unknown failure");
  }
}

// True only where handling goes on: for the three control tags whatever their status, or for
// status 0. On every other path StatusCheck acts or logs, then returns false.
bool QueryDecoder::StatusCheck(uint64_t id, uint16_t number, int32_t status,
                               const Document& document) {
  if (number == kFlowLimit || number == kVudError || number == kDataEmpty) return true;
  if (status == 0) return true;
  // Dropped without a log or a failure.
  if (status == -89) return false;
  // Counted and logged, then after a 100 ms scaled wait the cached request is sent again unless it
  // is gone or ended. A failed resend fails the request with -87. The wait runs on the worker
  // thread, so every answer queued behind this one waits too.
  if (status == -91) {
    if (parts_.indicator_collect) parts_.indicator_collect->AddQueryOverlimit();
    OZM_LOG(wug::log::kInfo, 20816, "Check Status",
            "Request id <{1}> Status: {2}, please wait with patience", id, StatusText(-91));
    std::this_thread::sleep_for(common::Scaled(std::chrono::milliseconds(100)));
    CacheQueryReq req;
    if (!parts_.request_cache->GetRequest(id, req) || req.ended) return false;
    parts_.request_cache->UpdateRequestTime(id);
    if (Resend(id, req)) return false;
    OZM_LOG(wug::log::kWarn, 20817, "Check status", "Request id <{1}> send failed", id);
    Fail(id, -87, "The request connection is break");
    return false;
  }
  if (status == -90) {
    OZM_LOG(wug::log::kWarn, 20818, "Check status", "Request id <{1}> Status: {2}", id,
            StatusText(-90));
    Fail(id, -96, "Your account is unauthorized to query this data type");
    return false;
  }
  // query_period is read from data as text, and the default is kept when it is absent or is an
  // object or array. Each ';' becomes "],[" so that "A;B" logs as [A],[B] inside the message's
  // brackets.
  if (status == -83) {
    std::string period = "00::00:00-09:00:00;16:00:00-23:59:59";
    auto data = document.FindMember("data");
    if (data != document.MemberEnd() && data->value.IsObject()) {
      auto member = data->value.FindMember("query_period");
      if (member != data->value.MemberEnd()) AsText(member->value, period);
    }
    std::string shown;
    for (char c : period) {
      if (c == ';') {
        shown += "],[";
      } else {
        shown += c;
      }
    }
    OZM_LOG(wug::log::kWarn, 20819, "Check status",
            "Request id <{1}>, The query is only allowed during [{2}]", id, shown);
    Fail(id, -90, "Non Work Time");
    return false;
  }
  // Any other status is only logged; the request is not failed here.
  OZM_LOG(wug::log::kWarn, 20820, "Check status", "Request id <{1}> error msg is <{2}>", id,
          StatusText(status));
  return false;
}

bool QueryDecoder::Resend(uint64_t id, const CacheQueryReq& req) {
  // A third-info request holds its task id in the first bytes of req.request, and memcpy reads it
  // without an alignment need. A task id without cached params returns false, so the caller fails
  // the request with -87.
  if (req.type == kQueryThirdInfo) {
    int64_t task_id = 0;
    std::memcpy(&task_id, req.request, sizeof(task_id));
    QuerySendRequest::Params params;
    if (!parts_.request_cache->GetThirdInfoMap(static_cast<uint64_t>(task_id), params)) {
      return false;
    }
    return send_request_->SendThirdInfoRequest(id, params, session_);
  }
  return send_request_->SendRequest(id, req, session_);
}

void QueryDecoder::FlowLimit() {
  OZM_LOG(wug::log::kError, 20813, "Check status",
          "OnFlowLimit, This user WeekFlow is out of use, query will not try to reconnect");
  // The status is set before the signal, so a waiter woken by reconnect_event_ already sees
  // kSessionExit.
  if (session_) session_->SetStatus(kSessionExit);
  if (reconnect_event_) reconnect_event_->signal();
}

void QueryDecoder::LostPack() {
  if (parts_.indicator_collect) parts_.indicator_collect->AddQueryLostpackNumber();
}

void QueryDecoder::Fail(uint64_t id, int32_t code, const std::string& text) {
  FailRequest(parts_, id, code, text);
}

bool QueryDecoder::TakePack(uint64_t id, uint16_t number, QueryRequestType kind,
                            CacheQueryReq& req) {
  // Each refusal, whether the request is unknown, ended or of another kind, counts as a lost pack.
  // Each pack that is accepted refreshes the request's time.
  if (!parts_.request_cache->GetRequest(id, req) || req.ended) {
    LostPack();
    return false;
  }
  if (req.type != kind) {
    OZM_LOG(wug::log::kWarn, 20827, "Check answer",
            "Request id <{1}> answer tag <{2}> does not match its request, pack dropped", id,
            number);
    LostPack();
    return false;
  }
  parts_.request_cache->UpdateRequestTime(id);
  return true;
}

void QueryDecoder::HandleRecords(const Document& document, uint64_t id, uint16_t number) {
  const QueryRequestType kind = static_cast<QueryRequestType>(KindOf(number));
  CacheQueryReq req;
  if (!TakePack(id, number, kind, req)) return;
  // HandleMessage has checked that headers is an object, so operator[] finds it.
  const auto& headers = document["headers"];
  const uint32_t pack_num = ReadUint32(headers, "pack_num");
  const uint32_t all_pack_num = ReadUint32(headers, "all_pack_num");
  // Set only by the fast path of ParseAnswer; otherwise the rows are in the tree's data array.
  const PlainRows* plain = document.rows();
  auto data = document.FindMember("data");
  if (plain == nullptr && (data == document.MemberEnd() || !data->value.IsArray())) {
    OZM_LOG(wug::log::kError, 20828, "Check answer",
            "Request id <{1}> pack <{2}> has no data array, pack dropped", id, pack_num);
    LostPack();
    return;
  }
  const uint32_t rows = plain != nullptr ? plain->count : data->value.Size();
  const RecordKind record = RecordKindOf(number);
  // Computed in 64 bits so that rows times record size cannot wrap. For example, 3 rows of
  // MDSnapshot take 3*sizeof(MDSnapshot) bytes, and zero rows still ask the pool for 1 byte.
  const uint64_t bytes = uint64_t{rows} * record.record_size;
  void* block = MemoryPool::NewMemory(bytes == 0 ? 1 : bytes);
  if (block == nullptr) {
    OZM_LOG(wug::log::kError, 20830, "Check answer",
            "Request id <{1}> pack <{2}> has no memory block, pack dropped", id, pack_num);
    LostPack();
    return;
  }
  uint32_t count = rows;
  // Read from the cached request at kKlineAutoCompleteOffset, for K-line tags only.
  const uint16_t auto_complete = IsKlineNumber(number) ? req.request[kKlineAutoCompleteOffset] : 0;
  const bool converted = plain != nullptr
                             ? ConvertPack(number, block, *plain, auto_complete, count)
                             : ConvertPack(number, block, data->value, auto_complete, count);
  if (!converted) {
    MemoryPool::DeleteMemory(block);
    LostPack();
    return;
  }
  // count can be below rows for K-lines. Once AddResponse accepts the pack the response cache
  // holds the block; on every refusal path the block is freed here.
  const QueryData pack{record.data_type, count, record.record_size, block};
  if (!parts_.response_cache->AddResponse(id, pack_num, all_pack_num, pack)) {
    OZM_LOG(wug::log::kWarn, 20829, "Check answer",
            "Request id <{1}> pack <{2}> of <{3}> refused, pack dropped", id, pack_num,
            all_pack_num);
    MemoryPool::DeleteMemory(block);
    LostPack();
    return;
  }
  AfterStore(id, kind, number, req);
}

void QueryDecoder::HandleFactor(const Document& document, uint64_t id) {
  CacheQueryReq req;
  if (!TakePack(id, 11100, kQueryFactor, req)) return;
  const auto& headers = document["headers"];
  const uint32_t pack_num = ReadUint32(headers, "pack_num");
  const uint32_t all_pack_num = ReadUint32(headers, "all_pack_num");
  auto data = document.FindMember("data");
  std::vector<std::string> texts;
  // An empty array is usable and stores zero texts. One object or array element makes the whole
  // pack lost.
  bool usable = data != document.MemberEnd() && data->value.IsArray();
  if (usable) {
    texts.reserve(data->value.Size());
    for (const rapidjson::Value& element : data->value.GetArray()) {
      texts.emplace_back();
      if (!AsText(element, texts.back())) {
        usable = false;
        break;
      }
    }
  }
  if (!usable) {
    OZM_LOG(wug::log::kError, 20828, "Check answer",
            "Request id <{1}> pack <{2}> has no data array, pack dropped", id, pack_num);
    LostPack();
    return;
  }
  if (!parts_.response_cache->AddFactorResponse(id, pack_num, all_pack_num, std::move(texts))) {
    OZM_LOG(wug::log::kWarn, 20829, "Check answer",
            "Request id <{1}> pack <{2}> of <{3}> refused, pack dropped", id, pack_num,
            all_pack_num);
    LostPack();
    return;
  }
  AfterStore(id, kQueryFactor, 11100, req);
}

void QueryDecoder::HandleThirdInfo(const Document& document, uint64_t id) {
  CacheQueryReq req;
  if (!TakePack(id, 11101, kQueryThirdInfo, req)) return;
  const auto& headers = document["headers"];
  const uint32_t pack_num = ReadUint32(headers, "pack_num");
  const uint32_t all_pack_num = ReadUint32(headers, "all_pack_num");
  auto data = document.FindMember("data");
  std::string text;
  // Any string or scalar is taken as text; an object or array makes the pack lost.
  if (data == document.MemberEnd() || !AsText(data->value, text)) {
    OZM_LOG(wug::log::kError, 20831, "Check answer",
            "Request id <{1}> pack <{2}> has no data text, pack dropped", id, pack_num);
    LostPack();
    return;
  }
  if (!parts_.response_cache->AddThirdInfoResponse(id, pack_num, all_pack_num, std::move(text))) {
    OZM_LOG(wug::log::kWarn, 20829, "Check answer",
            "Request id <{1}> pack <{2}> of <{3}> refused, pack dropped", id, pack_num,
            all_pack_num);
    LostPack();
    return;
  }
  AfterStore(id, kQueryThirdInfo, 11101, req);
}

void QueryDecoder::AfterStore(uint64_t id, QueryRequestType kind, uint16_t number,
                              const CacheQueryReq& req) {
  if (parts_.indicator_collect) parts_.indicator_collect->AddQuerySuccesspackNumber();
  // The request may have ended (time-out, failure) while this pack was being
  // converted; its ender has dropped the packs already, so drop this one too.
  if (!parts_.request_cache->IsOpen(id)) {
    parts_.response_cache->SubResponse(id);
    return;
  }
  // Complete runs only once the response cache reports every pack of the id present.
  if (parts_.response_cache->IsComplete(id)) Complete(id, kind, number, req);
}

void QueryDecoder::Complete(uint64_t id, QueryRequestType kind, uint16_t number,
                            const CacheQueryReq& req) {
  // In synchronous mode only third-info requests are joined and delivered here. Join runs before
  // End so that a join failure ends the request with status -100.
  const bool deliver = kind == kQueryThirdInfo || parts_.cache_spi_control->IsAsync();
  Joined joined;
  const bool joined_ok = deliver && Join(id, kind, req, joined);
  const int32_t status = deliver && !joined_ok ? -100 : 0;
  // If End refuses, the request was ended elsewhere; the joined block is freed and no notice is
  // sent.
  if (!parts_.request_cache->End(id, status, nullptr)) {
    if (joined_ok) FreeJoined(kind, joined);
    return;
  }
  send_request_->SendCompleteNotice(id, session_);
  if (!deliver) return;  // the synchronous caller joins and removes
  CacheSpi spi{};
  // TakeSpi removes the entry, so the callback for an id runs at most once. Without an entry the
  // joined data is freed.
  if (parts_.cache_spi_control->TakeSpi(id, spi)) {
    if (spi.kind != kind) {
      OZM_LOG(wug::log::kError, 20832, "Check answer",
              "Request id <{1}> callback kind <{2}> does not match its answer", id, spi.kind);
      if (joined_ok) FreeJoined(kind, joined);
    } else if (joined_ok && common::ExitStarted()) {
      FreeJoined(kind, joined);  // the application's object may be gone
    } else if (joined_ok) {
      // After Deliver the records belong to the application, and they are not freed here.
      Deliver(id, spi, number, joined);
    } else {
      OZM_LOG(wug::log::kError, 20833, "Check answer",
              "Request id <{1}> joined result could not be built", id);
      // On a join failure the callback gets a -100 status record instead of data.
      if (void* record = BuildStatusRecord(kind, req.request, -100, "Failed")) {
        CacheSpiControl::DeliverStatus(spi, record);
      } else {
        OZM_LOG(wug::log::kError, 20834, "Check answer",
                "Request id <{1}> status record <{2}> could not be built", id, -100);
      }
    }
  } else if (joined_ok) {
    FreeJoined(kind, joined);
  }
  // Runs on every delivering path, whatever happened to the callback.
  DropEndedRequest(parts_, id);
}

bool QueryDecoder::Join(uint64_t id, QueryRequestType kind, const CacheQueryReq& req, Joined& out) {
  if (kind == kQueryFactor) {
    std::vector<std::string> texts;
    if (!parts_.response_cache->GetFactorResponse(id, texts)) return false;
    // Keeps the count times sizeof(Factor) within 32 bits.
    if (texts.size() > UINT32_MAX / sizeof(Factor)) return false;
    auto* array = static_cast<Factor*>(
        MemoryPool::NewMemory(texts.empty() ? 1 : texts.size() * sizeof(Factor)));
    if (array == nullptr) return false;
    for (size_t i = 0; i < texts.size(); ++i) {
      auto* text = static_cast<char*>(MemoryPool::NewMemory(texts[i].size() + 1));
      if (text == nullptr || texts[i].size() > UINT32_MAX) {
        MemoryPool::DeleteMemory(text);
        // On a failure at text i, FreeJoined with count i frees the i texts already copied, then
        // the array.
        FreeJoined(kind, Joined{array, static_cast<uint32_t>(i), 0});
        return false;
      }
      std::memcpy(text, texts[i].data(), texts[i].size());
      Factor factor{static_cast<uint32_t>(texts[i].size()), text};
      // Written with memcpy into raw pool memory; FreeJoined reads each entry back the same way.
      std::memcpy(&array[i], &factor, sizeof(factor));
    }
    out = Joined{array, static_cast<uint32_t>(texts.size()), 11100};
    return true;
  }
  if (kind == kQueryThirdInfo) {
    std::string text;
    if (!parts_.response_cache->GetThirdInfoResponse(id, text)) return false;
    // Strips code and msg before the text is copied.
    ConvertThirdInfoJS(text);
    auto* block =
        static_cast<char*>(MemoryPool::NewMemory(sizeof(ThirdInfoData) + text.size() + 1));
    if (block == nullptr) return false;
    ThirdInfoData head{};
    std::memcpy(&head.task_id, req.request, sizeof(head.task_id));
    head.data_len = text.size();
    // The header and the text share one block, and data points into it, so a single DeleteMemory
    // frees both.
    head.data = block + sizeof(ThirdInfoData);
    std::memcpy(block, &head, sizeof(head));
    std::memcpy(block + sizeof(ThirdInfoData), text.data(), text.size());
    out = Joined{block, 1, 11101};
    return true;
  }
  QueryData data{};
  if (!parts_.response_cache->GetResponse(id, data)) return false;
  // The response cache's joined block is passed on as it is.
  out = Joined{data.data, data.count, data.data_type};
  return true;
}

void QueryDecoder::FreeJoined(QueryRequestType kind, const Joined& joined) {
  // For factors, each entry's text block is freed before the array that holds the pointers. Every
  // other kind is one block.
  if (kind == kQueryFactor && joined.block != nullptr) {
    const auto* array = static_cast<const Factor*>(joined.block);
    for (uint32_t i = 0; i < joined.count; ++i) {
      Factor factor;
      std::memcpy(&factor, &array[i], sizeof(factor));
      MemoryPool::DeleteMemory(factor.data);
    }
  }
  MemoryPool::DeleteMemory(joined.block);
}

void QueryDecoder::Deliver(uint64_t id, const CacheSpi& spi, uint16_t number,
                           const Joined& joined) {
  try {
    // spi.kind equals the answer's kind here, so the cast matches the object AddSpi stored for
    // that kind.
    switch (spi.kind) {
      case kQueryKline:
        static_cast<IKlineSpi*>(spi.spi)->OnMDKLine(static_cast<KLine*>(joined.block), joined.count,
                                                    number);
        return;
      case kQuerySnapshot: {
        auto* snapshot_spi = static_cast<ISnapshotSpi*>(spi.spi);
        switch (joined.data_type) {
          case 11000:
            snapshot_spi->OnMDSnapshot(static_cast<MDSnapshot*>(joined.block), joined.count);
            return;
          case 11001:
            snapshot_spi->OnMDIndexSnapshot(static_cast<MDIndexSnapshot*>(joined.block),
                                            joined.count);
            return;
          case 11002:
            snapshot_spi->OnMDOptionSnapshot(static_cast<MDOptionSnapshot*>(joined.block),
                                             joined.count);
            return;
          case 11003:
            snapshot_spi->OnMDHKTSnapshot(static_cast<MDHKTSnapshot*>(joined.block), joined.count);
            return;
          // data_type 11004, the last snapshot tag.
          default:
            snapshot_spi->OnMDFutureSnapshot(static_cast<MDFutureSnapshot*>(joined.block),
                                             joined.count);
            return;
        }
      }
      case kQueryFactor:
        static_cast<IFactorSpi*>(spi.spi)->OnFactor(static_cast<Factor*>(joined.block),
                                                    joined.count);
        return;
      case kQueryThirdInfo:
        static_cast<IThirdInfoSpi*>(spi.spi)->OnThirdInfo(static_cast<ThirdInfoData*>(joined.block),
                                                          1);
        return;
      default:
        static_cast<IExFactorSpi*>(spi.spi)->OnMDExFactor(
            static_cast<MDExFactorTable*>(joined.block), joined.count);
        return;
    }
  } catch (...) {
    OZM_LOG(wug::log::kError, 20835, "Check answer",
            "Request id <{1}> data callback threw, the records are the application's", id);
  }
}

void QueryDecoder::HandleVudError(const Document& document, uint64_t id) {
  // A missing status, or one that is not an integer, counts as -100.
  int32_t status = -100;
  auto status_member = document.FindMember("status");
  if (status_member != document.MemberEnd() && status_member->value.IsInt()) {
    status = status_member->value.GetInt();
  }
  // The same wait-and-resend as StatusCheck's -91, under its own log codes.
  if (status == -91) {
    if (parts_.indicator_collect) parts_.indicator_collect->AddQueryOverlimit();
    OZM_LOG(wug::log::kInfo, 20823, "Check Status",
            "Request id <{1}> Status: {2}, please wait with patience", id, StatusText(-91));
    std::this_thread::sleep_for(common::Scaled(std::chrono::milliseconds(100)));
    CacheQueryReq req;
    if (!parts_.request_cache->GetRequest(id, req) || req.ended) return;
    parts_.request_cache->UpdateRequestTime(id);
    if (Resend(id, req)) return;
    OZM_LOG(wug::log::kWarn, 20824, "Check status", "Request id <{1}> send failed", id);
    Fail(id, -87, "The connection is break");
    return;
  }
  std::string msg = "Data is not found";
  auto msg_member = document.FindMember("msg");
  // The default text stays when msg is an object or array.
  if (msg_member != document.MemberEnd()) AsText(msg_member->value, msg);
  OZM_LOG(wug::log::kWarn, 20825, "Check status",
          "Request id <{1}> receive a error from VUD, error_code<{2}>, error_msg:<{3}>", id, status,
          msg);
  // Every status other than -91 fails the request with -93; the server's own status is only
  // logged.
  Fail(id, -93, "The VUD server is error");
}

void QueryDecoder::HandleEmptyData(uint64_t id) {
  // Counted, then the request is failed with -95.
  if (parts_.indicator_collect) parts_.indicator_collect->AddQueryEmpty();
  OZM_LOG(wug::log::kInfo, 20826, "Check status", "Request id <{1}> data is empty", id);
  Fail(id, -95, "The request data is empty");
}

void QueryDecoder::HandleUsedWeekFlow(const Document& document) {
  auto data = document.FindMember("data");
  if (data == document.MemberEnd() || !data->value.IsObject()) {
    OZM_LOG(wug::log::kError, 20822, "UsedWeekFlow check", "error<{1}>", "data is missing");
    return;
  }
  // Defaults of 20 percent and 0 bytes when a member is missing or has the wrong type; nothing
  // here changes any state.
  uint32_t ratio = 20;
  uint64_t left = 0;
  auto ratio_member = data->value.FindMember("LeftFlowRatio");
  if (ratio_member != data->value.MemberEnd() && ratio_member->value.IsUint()) {
    ratio = ratio_member->value.GetUint();
  }
  auto left_member = data->value.FindMember("LeftFlow");
  if (left_member != data->value.MemberEnd() && left_member->value.IsUint64()) {
    left = left_member->value.GetUint64();
  }
  std::ostringstream gigabytes;
  // Bytes to gigabytes, rounded to two places: 1234567890 logs as 1.23.
  gigabytes << Utils::DoubleRound(static_cast<double>(left) / 1000000000.0, 2);
  OZM_LOG(wug::log::kWarn, 20821, "UsedWeekFlow Notice",
          "This user left UsedWeekFlow less than {1}%({2}Gb)", ratio, gigabytes.str());
}

void QueryDecoder::ConvertThirdInfoJS(std::string& text) {
  // Written back below, one recursion per level: a text nested deeper than
  // the bound counts as one that does not parse.
  if (!common::JsonNestingWithinLimit(text.data(), text.size())) {
    // A text too deep or unparsable becomes "null".
    text = "null";
    return;
  }
  rapidjson::Document document;
  document.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (document.HasParseError()) {
    text = "null";
    return;
  }
  // Only the first member named code and the first named msg are erased. For example,
  // {"code":0,"msg":"ok","x":1} becomes {"x":1}.
  if (document.IsObject()) {
    auto code = document.FindMember("code");
    if (code != document.MemberEnd()) document.EraseMember(code);
    auto msg = document.FindMember("msg");
    if (msg != document.MemberEnd()) document.EraseMember(msg);
  }
  // Every text that parses is written back compact, whatever its type.
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  document.Accept(writer);
  text.assign(buffer.GetString(), buffer.GetSize());
}

}  // namespace tevn
}  // namespace ozm
