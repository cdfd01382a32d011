/*
 * Routes push documents to worker groups by tag, decodes them on the workers and hands the
 * resulting records to PushDistribute. FrameBatch::Add finds each document's route with a cheap
 * scan, or with a header parse when the scan fails, and appends the text to a per-group PushTexts.
 * PushBatch then moves those texts into the group's single-producer queue, and holds back while
 * the queue is full. KeepReading and ResumeReader pause and restart the reader when the byte bound
 * or a group's document bound is reached. Each worker (Dojob) pops entries and tries the plain
 * record form first; otherwise it parses and dispatches by message type in Handle. Init must run
 * before any batch; Release stops distribution, joins the workers and frees the queues and spare
 * entries.
 */
#include "internet/push/push_decoder.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <list>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "common/exit_stop.h"
#include "common/json_nesting.h"
#include "common/log_call.h"
#include "internet/convert/utils.h"
#include "internet/core/check_permission.h"
#include "internet/core/handle_file.h"
#include "internet/core/indicator_collect.h"
#include "internet/core/memory_pool.h"
#include "internet/core/session.h"
#include "internet/core/tevn_tables.h"
#include "internet/push/codelist_handle.h"
#include "internet/push/push_request_cache.h"
#include "internet/push/push_send_request.h"
#include "internet/push/push_thread.h"
#include "ozm/tevn/tevn_spi.h"

namespace ozm {
namespace tevn {
namespace {

// Message types of the push link's tags.
constexpr uint32_t kTypeSubscribe = 100;
constexpr uint32_t kTypeUnSubscribe = 101;
constexpr uint32_t kTypeLogon = 102;
constexpr uint32_t kTypeLogout = 103;
constexpr uint32_t kTypeFlowLimit = 104;
constexpr uint32_t kTypeSubFactor = 105;
constexpr uint32_t kTypeUnSubFactor = 106;
// 107 has no named constant: it is the factor push, written literally both in the table and in
// Handle's switch.
constexpr uint32_t kTypeUsedWeekFlow = 108;
constexpr uint32_t kTypeCodeList = 109;
constexpr uint32_t kTypePassword = 110;

// The routing tag of a factor push (which carries "factor_type" instead of a
// tag).
const std::string kFactorTag = "kFactor";

using MessageTypeTable = std::unordered_map<std::string, uint32_t>;

// Never destroyed: decoder threads may read it while the process exits.
const MessageTypeTable& MessageTypes() {
  // Allocated with new and bound to a reference, so no destructor runs at exit. Each numeric tag
  // maps to its own value, so a record tag's message type equals its number.
  static const MessageTypeTable& table = *new MessageTypeTable{
      {"14", 14},
      {"17", 17},
      {"15", 15},
      {"16", 16},
      {"21", 21},
      {"24", 24},
      {"26", 26},
      {"31", 31},
      {"32", 32},
      {"33", 33},
      {"23", 23},
      {"2", 2},
      {"12", 12},
      {"3", 3},
      {"13", 13},
      {"4", 4},
      {"5", 5},
      {"6", 6},
      {"7", 7},
      {"8", 8},
      {"109", 109},
      {"OnRspSubscribe", kTypeSubscribe},
      {"OnRspUnSubscribe", kTypeUnSubscribe},
      {"OnRspLogon", kTypeLogon},
      {"OnRspLogout", kTypeLogout},
      {"OnFlowLimit", kTypeFlowLimit},
      {"OnRspSubFactor", kTypeSubFactor},
      {"OnRspUnSubFactor", kTypeUnSubFactor},
      {"kFactor", 107},
      {"UsedWeekFlow", kTypeUsedWeekFlow},
      {"OnRspUpdatePassword", kTypePassword},
  };
  return table;
}

// Tags written as numbers below this are routed by value.
constexpr int kNumericTags = 256;

// The value of a tag written as a number below kNumericTags (one to three
// digits, no leading zero); -1 for any other tag.
int NumericTag(std::string_view tag) {
  // Rejects an empty tag, more than three characters and a leading zero, so each value has one
  // spelling: "07" and "0012" give -1, while "0" gives 0.
  if (tag.empty() || tag.size() > 3 || (tag[0] == '0' && tag.size() > 1)) return -1;
  int value = 0;
  for (const char c : tag) {
    if (c < '0' || c > '9') return -1;
    // At most three digits, so value stays below 1000 and cannot overflow.
    value = value * 10 + (c - '0');
  }
  // Values from 256 to 999 also give -1 and are left to the map lookup, for example "300"; "109"
  // gives 109.
  return value < kNumericTags ? value : -1;
}

// The message type of a tag, 0 for a tag not in the table; a tag written as
// a small number is looked up by its value.
uint32_t MessageTypeOf(const std::string& tag) {
  // Trivially destructible: like the table, never destroyed.
  static const std::array<uint32_t, kNumericTags> by_number = [] {
    // Zero-filled, so a small number absent from the table maps to type 0, the same answer the map
    // lookup gives for an unknown tag.
    std::array<uint32_t, kNumericTags> numbers{};
    for (const auto& [text, type] : MessageTypes()) {
      const int number = NumericTag(text);
      // Only table keys that are canonical small numbers land here; for example "109" fills index
      // 109 with type 109, and names such as "OnRspLogon" are skipped.
      if (number >= 0) numbers[static_cast<size_t>(number)] = type;
    }
    return numbers;
  }();
  // Fast path: a numeric tag never reaches the hash lookup. For example "14" returns
  // by_number[14], which is 14.
  const int number = NumericTag(tag);
  if (number >= 0) return by_number[static_cast<size_t>(number)];
  const auto& types = MessageTypes();
  const auto found = types.find(tag);
  return found == types.end() ? 0 : found->second;
}

// Whether the documents of message type `type` are pushed records (a
// snapshot-like record or a K-line).
bool IsRecordType(uint32_t type) {
  // These are the same twenty types that Init gives CheckPushData and that HandlePushedRecord
  // dispatches. 109 and 107 are left out so that code-list and factor documents reach their own
  // cases in Handle.
  switch (type) {
    case 14:
    case 17:
    case 15:
    case 16:
    case 23:
    case 21:
    case 24:
    case 26:
    case 31:
    case 32:
    case 33:
    case 8:
    case 2:
    case 12:
    case 3:
    case 13:
    case 4:
    case 5:
    case 6:
    case 7:
      return true;
    default:
      return false;
  }
}

// What the record handlers read of a parsed document and of a plain one.
uint64_t SequenceOf(const PushDocument& document) { return document.header.id; }
uint64_t SequenceOf(const PlainPush& push) { return push.id; }
// The overloads let HandleRecord and HandleKline be one template over both sources. The parsed
// form reads the id from its header and the data from the DOM; the plain form reads fields already
// scanned. ReadRecordKey has checked that data exists before this is reached.
const rapidjson::Value& DataOf(PushDocument& document) { return document.doc["data"]; }
const PlainObject& DataOf(const PlainPush& push) { return push.data; }

// Gives the text for the success log of the four subscription answers. Any other type falls
// through to RspUnSubFactor, so callers pass only one of those four.
const char* SubscribeText(uint32_t type) {
  switch (type) {
    case kTypeSubscribe:
      return "RspSubscribe";
    case kTypeUnSubscribe:
      return "RspUnSubscribe";
    case kTypeSubFactor:
      return "RspSubFactor";
    default:
      return "RspUnSubFactor";
  }
}

// Members of a logon answer, each checked for presence and type; a missing
// or mistyped one fails the answer (the caller logs it).
const rapidjson::Value& Member(const rapidjson::Value& object, const char* name) {
  // Throws rather than returning a sentinel, so one bad member aborts the whole logon answer.
  // Handle's catch then logs what() as a warning.
  if (!object.IsObject()) throw std::runtime_error(std::string("no object around <") + name + ">");
  const auto found = object.FindMember(name);
  if (found == object.MemberEnd())
    throw std::runtime_error(std::string("member <") + name + "> missing");
  return found->value;
}

// Copies with the explicit length, so the text is taken whole even if it holds a NUL.
std::string Text(const rapidjson::Value& object, const char* name) {
  const rapidjson::Value& value = Member(object, name);
  if (!value.IsString())
    throw std::runtime_error(std::string("member <") + name + "> is not a text");
  return std::string(value.GetString(), value.GetStringLength());
}

uint64_t Unsigned(const rapidjson::Value& object, const char* name) {
  const rapidjson::Value& value = Member(object, name);
  // IsUint64 refuses negative and fractional numbers, so -1 or 1.5 throws just as a missing member
  // does.
  if (!value.IsUint64()) {
    throw std::runtime_error(std::string("member <") + name + "> is not an unsigned integer");
  }
  return value.GetUint64();
}

template <size_t N>
void CopyField(char (&field)[N], const std::string& text) {
  // Copies at most N bytes and zero-fills the rest. A text of N or more bytes fills every byte of
  // the field and leaves no NUL inside it; for example, 40 characters into char[32] keep the first
  // 32.
  const size_t length = std::min(text.size(), N);
  std::memcpy(field, text.data(), length);
  std::memset(field + length, 0, N - length);
}

// "type:sub{name;name}|sub{name}" into the factor map. A part without its
// braces throws std::out_of_range, which fails the logon answer.
void AddFactorPermission(const std::string& text, LogonResponse::FactorPermission& map) {
  const size_t colon = text.find(':');
  // Without a colon the whole text serves as both type and rest. So "a{x}" gives type "a{x}" with
  // sub "a" and name "x".
  const std::string type = colon == std::string::npos ? text : text.substr(0, colon);
  const std::string rest = colon == std::string::npos ? text : text.substr(colon + 1);
  std::vector<std::string> parts;
  Utils::SplitList(rest, parts);  // '|' with empty parts kept
  for (const std::string& part : parts) {
    const size_t open = part.find('{');
    const size_t close = part.find('}');
    // close < open catches "}x{". Only the first brace of each kind is looked at, so anything
    // after the first '}' in a part is ignored.
    if (open == std::string::npos || close == std::string::npos || close < open) {
      throw std::out_of_range("factor_type <" + text + "> has a part without its braces");
    }
    const std::string sub = part.substr(0, open);
    const std::string names = part.substr(open + 1, close - open - 1);
    // operator[] creates the type and sub entries on first use, so a repeated sub merges its names
    // into one set.
    auto& set = map[type][sub];
    size_t begin = 0;
    // Splits the names at ';' and keeps empty pieces: "x;y" inserts "x" and "y", "x;" inserts "x"
    // and "", and empty braces insert one empty name.
    for (;;) {
      const size_t end = names.find(';', begin);
      if (end == std::string::npos) {
        set.insert(names.substr(begin));
        break;
      }
      set.insert(names.substr(begin, end - begin));
      begin = end + 1;
    }
  }
}

}  // namespace

const std::string PushDecoder::_module_name = "PushDecoder";

PushDecoder::PushDecoder(std::shared_ptr<Session> session,
                         std::shared_ptr<PushRequestCache> request_cache,
                         std::shared_ptr<CheckPermission> permission,
                         std::shared_ptr<CodeTablelistHandle> codelist,
                         std::shared_ptr<IndicatorCollect> indicator,
                         std::shared_ptr<AutoResetEvent> reconnect_event,
                         std::shared_ptr<OtherRequestCache> other_cache)
    : session_(std::move(session)),
      request_cache_(std::move(request_cache)),
      permission_(std::move(permission)),
      codelist_(std::move(codelist)),
      indicator_(std::move(indicator)),
      reconnect_event_(std::move(reconnect_event)),
      other_cache_(std::move(other_cache)) {
  // Maps each tag to a data-type name; Init resolves each name through the configured
  // data_type_groups to a worker group. The eight K-line tags share "MDKline" and so land in one
  // group.
  routes_ = {
      {"14", "MDSnapshot"},
      {"17", "MDIndexSnapshot"},
      {"15", "MDOptionSnapshot"},
      {"16", "MDHKTSnapshot"},
      {"21", "MDAfterHourFixedPriceSnapshot"},
      {"24", "MDCSIIndexSnapshot"},
      {"26", "MDCnIndexSnapshot"},
      {"31", "MDHKTRealtimeLimit"},
      {"32", "MDHKTProductStatus"},
      {"33", "MDHKTVCM"},
      {"23", "MDFutureSnapshot"},
      {"2", "MDKline"},
      {"12", "MDKline"},
      {"3", "MDKline"},
      {"13", "MDKline"},
      {"4", "MDKline"},
      {"5", "MDKline"},
      {"6", "MDKline"},
      {"7", "MDKline"},
      {"8", "MDSnapshotDerive"},
      {"109", "Other"},
      {"OnRspSubscribe", "Other"},
      {"OnRspUnSubscribe", "Other"},
      {"OnRspLogon", "Other"},
      {"OnRspLogout", "Other"},
      {"OnFlowLimit", "Other"},
      {"OnRspSubFactor", "Other"},
      {"OnRspUnSubFactor", "Other"},
      {"kFactor", "Other"},
      {"UsedWeekFlow", "Other"},
  };
}

// Releasing in the destructor body joins the workers before the members they read are destroyed.
PushDecoder::~PushDecoder() { Release(); }

int PushDecoder::Init(const ITEVNspi* spi, const std::string& server, const HideCfg& cfg) {
  // running_ is set before any check, so after any earlier return, even a failed one, a later Init
  // returns 0 and does nothing until Release clears the flag.
  if (running_.load()) return 0;
  running_.store(true);
  if (spi == nullptr) return NullSpi;
  spi_ = spi;
  server_ = server;
  data_types_.insert(cfg.data_type_groups.begin(), cfg.data_type_groups.end());
  try {
    send_request_ = std::make_shared<PushSendRequest>();
  } catch (const std::exception&) {
    OZM_LOG(wug::log::kError, 20405, "Init check", "send_request_ create failed, Init failed");
    return Failure;
  }
  try {
    // The sequence checker is given the same twenty record types that IsRecordType accepts.
    check_push_data_ = std::make_unique<CheckPushData>(std::vector<uint32_t>{
        14, 17, 15, 16, 21, 24, 26, 31, 32, 33, 23, 8, 2, 12, 3, 13, 4, 5, 6, 7});
  } catch (const std::exception&) {
    OZM_LOG(wug::log::kError, 20404, "Init check", "check_push_data_ create failed, Init failed");
    return Failure;
  }
  // A failed code-list init returns its own code, and no group or worker has been made yet.
  const int codelist_result = codelist_->Init(session_, indicator_);
  if (codelist_result != 0) return codelist_result;
  // At least one group is needed, because fallback_group_ and the distribution queue size index
  // into groups_.
  if (cfg.groups.empty()) {
    OZM_LOG(wug::log::kError, 20407, "Init check", "event_ create failed, Init failed");
    return Failure;
  }
  std::vector<uint16_t> ids;
  for (const auto& entry : cfg.groups) ids.push_back(entry.first);
  // Groups are built in ascending id order, so groups_[i] has ids[i] and index_of can
  // binary-search ids.
  std::sort(ids.begin(), ids.end());
  for (const uint16_t id : ids) {
    const GroupConfig& group_cfg = cfg.groups.at(id);
    groups_.push_back(std::make_unique<Group>());
    Group& group = *groups_.back();
    group.id = id;
    group.queue_size = group_cfg.queue_size;
    group.event = std::make_shared<AutoResetEvent>();
    group.document = std::make_unique<PushDocument>();
    // Each queue slot holds one PushTexts pointer. queue_size bounds the documents counted in
    // group.queued, and so also the entries, since each entry carries at least one document.
    group.queue =
        wug::variant::SPSCQueueImpl::Create("tevn_data", group_cfg.queue_size, sizeof(PushTexts*));
    if (group.queue == nullptr) {
      OZM_LOG(wug::log::kError, 20408, "Init check",
              "worker_queue_[{1}] create failed, Init failed", id);
      return Failure;
    }
  }
  // Gives groups_.size() for an id no group has, and callers read that as no group. With ids
  // {1,3}, id 3 gives 1 and id 2 gives 2.
  const auto index_of = [&](uint16_t id) -> size_t {
    const auto found = std::lower_bound(ids.begin(), ids.end(), id);
    return found != ids.end() && *found == id ? static_cast<size_t>(found - ids.begin())
                                              : groups_.size();
  };
  // Unknown tags, the password answer and names without a group go to the
  // group of "Other" (the lowest group when "Other" has none).
  const auto other = data_types_.find("Other");
  fallback_group_ = 0;
  if (other != data_types_.end() && index_of(other->second) < groups_.size()) {
    fallback_group_ = index_of(other->second);
  }
  // Every small number starts at the fallback group, so a numeric tag missing from routes_ still
  // routes there without the map lookup.
  numeric_tag_groups_.assign(kNumericTags, fallback_group_);
  for (const auto& [tag, name] : routes_) {
    const auto type = data_types_.find(name);
    const size_t index = type != data_types_.end() ? index_of(type->second) : groups_.size();
    // A name with no configured data type, or one whose group id is not among cfg.groups, falls
    // back.
    tag_groups_[tag] = index < groups_.size() ? index : fallback_group_;
    const int number = NumericTag(tag);
    // Keeps the numeric table in step with tag_groups_, so GroupOf's fast path and its map lookup
    // give the same group.
    if (number >= 0) numeric_tag_groups_[static_cast<size_t>(number)] = tag_groups_[tag];
  }
  // The distribution queue takes the capacity of the fallback group.
  try {
    push_distribute_ = std::make_unique<PushDistribute>();
  } catch (const std::exception&) {
    OZM_LOG(wug::log::kError, 20406, "Init check", "push_distribute_ create failed, Init failed");
    return Failure;
  }
  const int distribute_result = push_distribute_->Init(spi, groups_[fallback_group_]->queue_size);
  if (distribute_result != 0) return distribute_result;
  for (size_t index = 0; index < groups_.size(); ++index) {
    Group& group = *groups_[index];
    try {
      // Workers start last, after every queue and the distributor exist. If a thread fails to
      // start, the earlier workers keep running with running_ set, and Release still signals and
      // joins them.
      group.worker = std::thread([this, index] { Dojob(index); });
    } catch (const std::exception&) {
      OZM_LOG(wug::log::kError, 20409, "Init check",
              "worker_thread_[{1}] create failed, Init failed", group.id);
      return Failure;
    }
    OZM_LOG(wug::log::kInfo, 20410, "Init", "event {1} create success", group.id);
  }
  OZM_LOG(wug::log::kInfo, 20411, "Init check", "PushDecoder Init success");
  return 0;
}

// Each document is stored with a NUL after it, and its span excludes the NUL. Appending "ab" then
// "c" gives bytes "ab\0c\0" and spans {0,2} and {3,1}.
void PushTexts::Append(const char* data, size_t size) {
  spans.push_back(Span{bytes.size(), size});
  bytes.append(data, size);
  bytes.push_back('\0');
}

// One empty slot per group; a PushTexts is allocated only for a group that this frame's documents
// reach.
PushDecoder::FrameBatch::FrameBatch(PushDecoder& decoder)
    : decoder_(decoder), texts_(decoder.groups_.size(), nullptr) {}

// Whatever PushBatch did not take goes back to the spare stack or is deleted; slots it took are
// already null.
PushDecoder::FrameBatch::~FrameBatch() {
  for (PushTexts*& texts : texts_) {
    if (texts != nullptr) decoder_.Recycle(texts);
    texts = nullptr;
  }
}

bool PushDecoder::FrameBatch::Add(const char* data, size_t size) {
  // Before Init there are no groups, so nothing can be routed and the frame is refused.
  if (texts_.empty()) return false;
  std::string tag;
  std::string factor_type;
  // The scan finds tag and factor_type without building a DOM; the full header parse runs only
  // when the scan cannot tell.
  if (!ScanDocumentRoute(data, size, &tag, &factor_type)) {
    // Parsed here for its route only; its worker parses it again.
    if (decoder_.io_document_ == nullptr) decoder_.io_document_ = std::make_unique<PushDocument>();
    PushDocument& document = *decoder_.io_document_;
    const bool read = ReadDocumentHeader(data, size, &document.doc, &document.header);
    // The reusable io_document_ is cleared at once, so it keeps no part of this frame between
    // calls.
    document.doc.SetNull();
    document.allocator.Clear();
    if (!read && document.header.too_deep) {
      OZM_LOG_GATED(decoder_.drop_gate_, wug::log::kWarn, 20451, "HandleMessage",
                    "document nested deeper than {1} levels, dropped", common::kMaxJsonNesting);
    }
    // A frame that does not parse is dropped here and never queued, and the caller gets false.
    if (!read) return false;
    tag = document.header.tag;
    factor_type = document.header.factor_type;
  }
  // GroupOf returns a numeric table entry, a tag_groups_ value or fallback_group_. After Init each
  // of these is below groups_.size(), which is texts_.size().
  PushTexts*& texts = texts_[decoder_.GroupOf(tag, factor_type)];
  if (texts == nullptr) texts = decoder_.NewTexts();
  texts->Append(data, size);
  return true;
}

void PushDecoder::FreeTexts(PushTexts* texts) {
  // Follows the next links, so one call frees a whole spare stack as well as a single entry.
  while (texts != nullptr) {
    PushTexts* next = texts->next;
    delete texts;
    texts = next;
  }
}

PushTexts* PushDecoder::NewTexts() {
  // Takes the whole shared stack at once into the private io_spares_ and then pops privately.
  // Workers only push onto spares_, so the two sides never pop the same node.
  if (io_spares_ == nullptr) io_spares_ = spares_.exchange(nullptr, std::memory_order_acquire);
  if (io_spares_ != nullptr) {
    PushTexts* texts = io_spares_;
    io_spares_ = texts->next;
    texts->next = nullptr;
    // spare_bytes_ counts the entries held in both stacks, so an entry taken for use leaves the
    // count.
    spare_bytes_.fetch_sub(SpareBytes(*texts), std::memory_order_relaxed);
    return texts;
  }
  auto texts = std::make_unique<PushTexts>();
  texts->bytes.reserve(kFirstTextBytes);
  texts->spans.reserve(64);
  return texts.release();
}

// Measures the memory an entry holds: the object plus the capacities of both buffers, not their
// sizes. PushBatch computes an entry's weight the same way.
uint64_t PushDecoder::SpareBytes(const PushTexts& texts) {
  return sizeof(PushTexts) + texts.bytes.capacity() +
         texts.spans.capacity() * sizeof(PushTexts::Span);
}

void PushDecoder::Recycle(PushTexts* texts) {
  const uint64_t room = SpareBytes(*texts);
  const uint64_t spare = spare_bytes_.load(std::memory_order_relaxed);
  // Three limits apply. An entry that grew past kKeptTextBytes is never reused, the spares stay
  // under kSpareBytes, and spares plus queued texts stay under kMaxQueuedBytes.
  if (texts->bytes.capacity() > kKeptTextBytes || spare + room > kSpareBytes ||
      queued_bytes_.load(std::memory_order_relaxed) + spare + room > kMaxQueuedBytes) {
    delete texts;
    return;
  }
  // clear keeps the capacity, which is what makes the entry worth keeping and why room was
  // measured beforehand.
  texts->bytes.clear();
  texts->spans.clear();
  // Added before the entry becomes visible on the stack, so NewTexts never subtracts room that was
  // not yet counted.
  spare_bytes_.fetch_add(room, std::memory_order_relaxed);
  PushTexts* top = spares_.load(std::memory_order_relaxed);
  // Lock-free push: on a failed exchange top is reloaded and the link redone. The release order
  // publishes the cleared entry to the acquire exchange in NewTexts.
  do {
    texts->next = top;
  } while (!spares_.compare_exchange_weak(top, texts, std::memory_order_release,
                                          std::memory_order_relaxed));
}

size_t PushDecoder::GroupOf(const std::string& tag, const std::string& factor_type) const {
  const int number = NumericTag(tag);
  // The table is empty until Init has read the groups.
  if (number >= 0 && static_cast<size_t>(number) < numeric_tag_groups_.size()) {
    return numeric_tag_groups_[static_cast<size_t>(number)];
  }
  // A document with no tag but a factor_type routes as kFactorTag. With neither, the empty tag
  // misses the map and goes to the fallback group.
  const std::string& route = !tag.empty() ? tag : !factor_type.empty() ? kFactorTag : tag;
  const auto found = tag_groups_.find(route);
  return found != tag_groups_.end() ? found->second : fallback_group_;
}

namespace {

// These high-water marks are shared process-wide by every decoder, read by peaks() and cleared by
// ResetPeaks().
std::atomic<uint64_t> g_peak_queued_bytes{0};
std::atomic<uint64_t> g_peak_frame_bytes{0};
std::atomic<uint64_t> g_peak_frames_while_held{0};

// Raises peak to value with a compare-exchange loop, which reloads seen on failure and stops once
// peak is at least value. With peak 10 and value 7 nothing changes.
void RaiseTo(std::atomic<uint64_t>& peak, uint64_t value) {
  uint64_t seen = peak.load(std::memory_order_relaxed);
  while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

}  // namespace

PushDecoder::Peaks PushDecoder::peaks() {
  Peaks peaks;
  peaks.queued_bytes = g_peak_queued_bytes.load(std::memory_order_relaxed);
  peaks.frame_bytes = g_peak_frame_bytes.load(std::memory_order_relaxed);
  peaks.frames_while_held = g_peak_frames_while_held.load(std::memory_order_relaxed);
  return peaks;
}

void PushDecoder::ResetPeaks() {
  g_peak_queued_bytes.store(0, std::memory_order_relaxed);
  g_peak_frame_bytes.store(0, std::memory_order_relaxed);
  g_peak_frames_while_held.store(0, std::memory_order_relaxed);
}

// Moves each group's texts into its queue and splits an entry that would pass the group's document
// bound. Returns false when any text had to be dropped.
bool PushDecoder::PushBatch(FrameBatch* batch) {
  bool all = true;
  uint64_t frame_bytes = 0;
  // Counts consecutive batches pushed while the reader is held and records the longest run; the
  // first batch without the hold restarts the count.
  if (reader_held_.load()) {
    RaiseTo(g_peak_frames_while_held, ++frames_while_held_);
  } else {
    frames_while_held_ = 0;
  }
  for (size_t index = 0; index < batch->texts_.size() && index < groups_.size(); ++index) {
    PushTexts*& texts = batch->texts_[index];
    Group& group = *groups_[index];
    while (texts != nullptr) {
      // Once stopped or halted the entry is dropped instead of waited on, so a full queue cannot
      // keep this loop spinning after Release.
      if (!running_.load() || halted_.load()) {
        OZM_LOG_GATED(queue_gate_, wug::log::kError, 20413, "OnMessage",
                      "PushDecoder push queue <{1}> failed, error code<{2}>", group.id, 1);
        delete texts;
        texts = nullptr;
        all = false;
        break;
      }
      const uint32_t queued = group.queued.load();
      // Room is counted in documents, not entries: queue_size 100 with 95 queued leaves room 5.
      const uint32_t room = group.queue_size > queued ? group.queue_size - queued : 0;
      if (room == 0) {
        indicator_->SendQueueInfo(group.queue_size, group.id, "PushQueue");
        OZM_LOG_GATED(queue_gate_, wug::log::kWarn, 20412, "OnMessage",
                      "PushDecoder push queue <{1}> failed, queue size <{2}> is full", group.id,
                      group.queue_size);
        // The I/O thread holds back rather than dropping: TCP pushes back on
        // the gateway while the worker catches up.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        // Retries the same texts after the pause; the loop ends only on room, stop or halt.
        continue;
      }
      // As many documents as the bound lets in; the rest moves to new texts.
      PushTexts* entry = texts;
      texts = nullptr;
      // With room 5 and 8 spans, spans 5 to 7 are copied into new texts from spans[5].offset
      // onward. The entry is cut back to 5 spans and to the bytes before that offset, and the loop
      // then pushes the remainder when room allows.
      if (entry->spans.size() > room) {
        texts = NewTexts();
        const size_t cut = entry->spans[room].offset;
        for (size_t i = room; i < entry->spans.size(); ++i) {
          const PushTexts::Span& span = entry->spans[i];
          texts->Append(entry->bytes.data() + span.offset, span.size);
        }
        entry->spans.resize(room);
        entry->bytes.resize(cut);
      }
      const uint32_t count = static_cast<uint32_t>(entry->spans.size());
      // The weight is the memory the entry holds, as SpareBytes measures it, and it is what the
      // worker subtracts after handling the entry.
      entry->weight = sizeof(PushTexts) + entry->bytes.capacity() +
                      entry->spans.capacity() * sizeof(PushTexts::Span);
      // Counted before the push, so a worker never subtracts what was not
      // added yet.
      group.queued.fetch_add(count);
      // fetch_add returns the old total, so adding the weight again gives the new total for the
      // peak.
      RaiseTo(g_peak_queued_bytes, queued_bytes_.fetch_add(entry->weight) + entry->weight);
      frame_bytes += entry->weight;
      if (group.queue->TryPush(&entry) != wug::variant::kQueueOk) {
        // Not reached while the bound holds: every entry carries a document.
        group.queued.fetch_sub(count);
        queued_bytes_.fetch_sub(entry->weight);
        OZM_LOG_GATED(queue_gate_, wug::log::kError, 20413, "OnMessage",
                      "PushDecoder push queue <{1}> failed, error code<{2}>", group.id, 1);
        delete entry;
        all = false;
        continue;
      }
      // Signalled after the push, so the woken worker finds the entry in the queue.
      group.event->signal();
    }
  }
  RaiseTo(g_peak_frame_bytes, frame_bytes);
  return all;
}

bool PushDecoder::HasRoom() const {
  // Reading stops when the byte bound is reached or when any single group's document bound is
  // reached.
  if (queued_bytes_.load() >= kMaxQueuedBytes) return false;
  for (const auto& group : groups_) {
    if (group->queued.load() >= group->queue_size) return false;
  }
  return true;
}

bool PushDecoder::HasRoomToResume() const {
  // Resuming needs a quarter of headroom on bytes and on every group, so the reader does not flip
  // between held and running on each entry. Queue_size 100 needs at most 75 queued; queue_size 3
  // gives a quarter of 1 and so allows 2.
  if (queued_bytes_.load() + kMaxQueuedBytes / 4 > kMaxQueuedBytes) return false;
  for (const auto& group : groups_) {
    const uint64_t quarter = std::max<uint64_t>(1, group->queue_size / 4);
    if (uint64_t{group->queued.load()} + quarter > group->queue_size) return false;
  }
  return true;
}

bool PushDecoder::KeepReading(const std::function<void()>& resume) {
  if (HasRoom()) return true;
  // The mutex orders this with ResumeReader: a worker either finds reader_held_ false and returns,
  // or takes the callback stored here.
  std::lock_guard<std::mutex> lock(resume_mutex_);
  resume_ = resume;
  reader_held_.store(true);
  // Looked at again after announcing the hold: room a worker made before
  // the announcement is seen here; a worker that makes it later sees the
  // hold and resumes.
  if (HasRoomToResume() || !running_.load()) {
    // When stopped, the hold is dropped again, since no worker would come to resume it.
    reader_held_.store(false);
    resume_ = nullptr;
    return true;
  }
  // False tells the caller to stop reading until resume runs.
  return false;
}

void PushDecoder::ResumeReader() {
  std::function<void()> resume;
  {
    std::lock_guard<std::mutex> lock(resume_mutex_);
    // Only the caller that finds the hold set swaps the callback out, so resume runs at most once
    // per hold.
    if (!reader_held_.load()) return;
    reader_held_.store(false);
    resume.swap(resume_);
  }
  // Runs outside the lock, so the callback may call KeepReading again without deadlocking on
  // resume_mutex_.
  if (resume) resume();
}

void PushDecoder::Dojob(size_t group_index) {
  OnPushThread() = true;
  Group& group = *groups_[group_index];
  OZM_LOG(wug::log::kInfo, 20414, "PushDecoder check", "PushDecoder thread <{1}> is start",
          group.id);
  // The document and records are per worker and reused for every text, so the parse arena and the
  // vector are not rebuilt per document.
  PushDocument& document = *group.document;
  std::vector<Wrap> records;
  while (running_.load()) {
    // Wakes on a push or on Release's signal, then drains everything that is queued.
    group.event->wait();
    PushTexts* texts = nullptr;
    while (running_.load() && group.queue->TryPop(&texts) == wug::variant::kQueueOk) {
      for (const PushTexts::Span& span : texts->spans) {
        // Once stopped, the rest is only given back.
        if (!running_.load()) break;
        try {
          // The text is writable and NUL-terminated as Append stored it, so the in-place read
          // works on the entry's own bytes.
          char* const text = &texts->bytes[span.offset];
          // A record of the plain form is taken from its text; the others
          // are parsed. A text that does not parse is dropped, as on the I/O
          // thread.
          if (!HandlePlain(document, text, span.size, &records)) {
            if (ReadDocumentHeaderInPlace(text, span.size, &document.doc, &document.header)) {
              Handle(document, &records);
            } else if (document.header.too_deep) {
              OZM_LOG_GATED(drop_gate_, wug::log::kWarn, 20451, "HandleMessage",
                            "document nested deeper than {1} levels, dropped",
                            common::kMaxJsonNesting);
            }
          }
        } catch (...) {
          // A handler's failure must not end the worker.
        }
        // Cleared after every document, whether it succeeded or not, so the arena does not grow
        // across documents.
        document.doc.SetNull();
        document.allocator.Clear();
        // A long entry hands its records over in runs.
        if (records.size() >= PushDistribute::kRun) push_distribute_->DistributePush(&records);
      }
      // Subtracted only after the whole entry is handled, so HasRoom still sees these documents as
      // queued until then.
      group.queued.fetch_sub(static_cast<uint32_t>(texts->spans.size()));
      queued_bytes_.fetch_sub(texts->weight);
      Recycle(texts);
      // A worker that frees room is what ends a hold. reader_held_ is read first, so in the common
      // case no lock is taken.
      if (reader_held_.load() && HasRoomToResume()) ResumeReader();
      // While more is queued the records wait for it: a worker that is behind
      // hands them over in larger batches, with fewer wake-ups.
      if (!records.empty() && group.queued.load() == 0) push_distribute_->DistributePush(&records);
    }
    // Hands over whatever records remain before the worker waits again or leaves.
    if (!records.empty()) push_distribute_->DistributePush(&records);
  }
  OZM_LOG(wug::log::kInfo, 20415, "PushDecoder check", "PushDecoder thread <{1}> is exit",
          group.id);
}

// The single-document form: it handles one parsed document and hands its records over at once.
void PushDecoder::HandleMessage(PushDocument& document) {
  std::vector<Wrap> records;
  Handle(document, &records);
  if (!records.empty()) push_distribute_->DistributePush(&records);
}

void PushDecoder::Handle(PushDocument& document, std::vector<Wrap>* records) {
  // Never destroyed: a worker may still run while the process exits.
  static const std::string& kFactor = *new std::string("kFactor");
  static const std::string& kNoTag = *new std::string();
  const DocumentHeader& header = document.header;
  const bool from_tag = !header.tag.empty();
  // A tag takes precedence over factor_type. Only an untagged document that carries a factor_type
  // routes as the factor push.
  const std::string& tag = from_tag ? header.tag : !header.factor_type.empty() ? kFactor : kNoTag;
  // id and status come only from a tagged document that carries them, and default to 0 otherwise.
  // So a factor push, or a document without a status, counts as a success.
  const uint64_t id = from_tag && header.has_id ? header.id : 0;
  const int32_t status = from_tag && header.has_status ? static_cast<int32_t>(header.status) : 0;
  const uint32_t type = MessageTypeOf(tag);

  try {
    // Logon, logout, flow-limit and password answers are handled whatever the session status,
    // before the logon check below.
    switch (type) {
      case kTypeLogon:
        HandleOnRspLogon(id, document.doc);
        return;
      case kTypeLogout:
        OZM_LOG(wug::log::kInfo, 20420, "HandleMessage Notice", "This account is logout, id[{1}]",
                id);
        return;
      case kTypeFlowLimit:
        HandleFlowLimit();
        return;
      case kTypePassword:
        HandleUpdatePassword(document.doc);
        return;
      default:
        break;
    }
  } catch (const std::exception& e) {
    OZM_LOG(wug::log::kWarn, 20419, "HandleMessage Rsplogon", "Handle logon response error:<{1}>",
            e.what());
    return;
  }

  // Everything else is ignored until the session is logged on.
  if (!session_->EqualStatus(kSessionLogon)) return;
  // A failed answer is logged with the tag's name and the server's reason text, then passed to the
  // request it fails.
  if (status != 0) {
    const auto& names = PushTagNames();
    const auto name = names.find(tag);
    const char* reason = ServerStatusText(status);
    OZM_LOG(wug::log::kWarn, 20416, "PushDecoder check",
            "Get <{1}> failed, id[{2}], status[{3}], reason<{4}>",
            name != names.end() ? name->second : std::string(), id, status,
            reason != nullptr ? reason : "");
    if (status == -87) {
      // The token was refused: the link is dropped and logs on again.
      session_->CloseAsLost("token refused");
    }
    if (type == kTypeSubscribe || type == kTypeUnSubscribe || type == kTypeSubFactor ||
        type == kTypeUnSubFactor) {
      HandleSubscribeFailure(type, id, status);
    } else if (type == kTypeCodeList) {
      codelist_->HandleFailure(status);
    }
    return;
  }
  switch (type) {
    case kTypeSubscribe:
    case kTypeUnSubscribe:
    case kTypeSubFactor:
    case kTypeUnSubFactor:
      CountSuccess(type);
      HandleRspSubscribeNotice(id, SubscribeText(type));
      return;
    case kTypeUsedWeekFlow:
      HandleUsedWeekFlow(document.doc);
      return;
    // 107 is the factor push, the type of the kFactor route.
    case 107:
      HandleFactor(document, records);
      return;
    case kTypeCodeList:
      codelist_->HandleCodeList(document.doc);
      return;
    default:
      // A type that is neither listed nor a record, such as 0 for an unknown tag, is dropped.
      if (IsRecordType(type)) HandlePushedRecord(document, type, records);
      return;
  }
}

bool PushDecoder::HandlePlain(PushDocument& document, const char* text, size_t size,
                              std::vector<Wrap>* records) {
  PlainPush& push = document.plain;
  // false sends the text to the full parse: when it is not in the plain form, is not a record, or
  // carries a failure status.
  if (!ScanPlainPush(text, size, &push)) return false;
  // Record tags are small numbers, routed by value as MessageTypeOf does.
  const int number = NumericTag(push.tag);
  const uint32_t type = number >= 0 ? static_cast<uint32_t>(number) : 0;
  if (!IsRecordType(type)) return false;
  // As in Handle: nothing is done before the logon; a failure status is
  // logged from the parsed document.
  if (!session_->EqualStatus(kSessionLogon)) return true;
  if (push.has_status && push.status != 0) return false;
  HandlePushedRecord(push, type, records);
  return true;
}

template <typename Source>
void PushDecoder::HandlePushedRecord(Source& source, uint32_t type, std::vector<Wrap>* records) {
  // Each case names the record type, its code and time members and the log code for lost data. For
  // all of these HandleRecord passes "1" as the market member.
  switch (type) {
    case 14:
      HandleRecord<MDSnapshot>(source, 14, "2", "4", "MDSnapshot", 20424, records);
      return;
    case 17:
      HandleRecord<MDIndexSnapshot>(source, 17, "2", "3", "MDIndexSnapshot", 20425, records);
      return;
    case 15:
      HandleRecord<MDOptionSnapshot>(source, 15, "2", "3", "MDOptionSnapshot", 20426, records);
      return;
    case 16:
      HandleRecord<MDHKTSnapshot>(source, 16, "2", "3", "MDHKTSnapshot", 20427, records);
      return;
    case 23:
      HandleRecord<MDFutureSnapshot>(source, 23, "2", "4", "MDFutureSnapshot", 20428, records);
      return;
    case 21:
      HandleRecord<MDAfterHourFixedPriceSnapshot>(source, 21, "2", "4",
                                                  "MDAfterHourFixedPriceSnapshot", 20429, records);
      return;
    case 24:
      HandleRecord<MDCSIIndexSnapshot>(source, 24, "3", "4", "MDCSIIndexSnapshot", 20430, records);
      return;
    case 26:
      HandleRecord<MDCnIndexSnapshot>(source, 26, "2", "3", "MDCnIndexSnapshot", 20431, records);
      return;
    case 31:
      HandleRecord<MDHKTRealtimeLimit>(source, 31, "2", "3", "MDHKTRealtimeLimit", 20432, records);
      return;
    case 32:
      HandleRecord<MDHKTProductStatus>(source, 32, "2", "3", "MDHKTProductStatus", 20433, records);
      return;
    case 33:
      HandleRecord<MDHKTVCM>(source, 33, "2", "3", "MDHKTVCM", 20434, records);
      return;
    case 8:
      HandleRecord<MDSnapshotDerive>(source, 8, "2", "3", "SnapshotDerive", 20436, records);
      return;
    // The eight K-line types share one handler, and the wire type picks the period.
    case 2:
    case 12:
    case 3:
    case 13:
    case 4:
    case 5:
    case 6:
    case 7:
      HandleKline(source, static_cast<uint16_t>(type), records);
      return;
    default:
      return;
  }
}

void PushDecoder::HandleOnRspLogon(uint64_t id, const rapidjson::Document& doc) {
  // Answers to any other logon id are ignored before a single member is read.
  if (!session_->EqualLogonId(id)) return;
  const rapidjson::Value& status_value = Member(doc, "status");
  if (!status_value.IsInt()) throw std::runtime_error("member <status> is not an integer");
  const int32_t status = status_value.GetInt();
  if (status != 0) {
    // A failed answer that arrives after the session is already logged on is ignored, so it cannot
    // undo that logon.
    if (session_->EqualStatus(kSessionLogon)) return;
    const char* reason = ServerStatusText(status);
    OZM_LOG(wug::log::kError, 20439, "HandleLogonResponse",
            "HandleLogonResponse Logon failed, id[{1}], status[{2}], reason<{3}>", id, status,
            reason != nullptr ? reason : "");
    session_->SetStatus(kSessionLogonFailed);
    // For these four statuses the session moves on from kSessionLogonFailed to kSessionExit, and
    // the reconnect event is signalled so its waiter sees the exit.
    if (status == -97 || status == -95 || status == -94 || status == -86) {
      session_->SetStatus(kSessionExit);
      reconnect_event_->signal();
    }
    return;
  }

  // Every member is read and checked before anything changes: a bad one
  // fails the whole answer, leaving the token and the address as they were.
  const rapidjson::Value& headers = Member(doc, "headers");
  const rapidjson::Value& data = Member(doc, "data");
  if (!data.IsObject()) throw std::runtime_error("member <data> is not an object");
  const std::string token = Text(headers, "token");
  std::string address;
  // virtual_ip is optional: if it is missing or not a text, address stays empty and the server is
  // left unchanged.
  const auto virtual_ip = data.FindMember("virtual_ip");
  if (virtual_ip != data.MemberEnd() && virtual_ip->value.IsString()) {
    address.assign(virtual_ip->value.GetString(), virtual_ip->value.GetStringLength());
  }

  LogonResponse response;
  response.id = id;
  response.subscribe_limit_num = static_cast<uint32_t>(Unsigned(data, "subscribe_limit_num"));
  response.push_bandwidth = Unsigned(data, "push_bandwidth");
  response.query_bandwidth = Unsigned(data, "query_bandwidth");
  response.total_week_flow = Unsigned(data, "total_control");
  // The value is divided by 1e9 before rounding, so 2500000000 becomes 2.5.
  response.used_week_flow =
      Utils::DoubleRound(static_cast<double>(Unsigned(data, "used_week_flow")) / 1000000000.0, 2);
  CopyField(response.token, token);
  const std::string permission_code = Text(data, "permission_code");
  CopyField(response.permission_code, permission_code);
  // factor_type is read from the document root, not from data, and every entry must be a text.
  const rapidjson::Value& factor_types = Member(doc, "factor_type");
  if (!factor_types.IsArray()) throw std::runtime_error("member <factor_type> is not an array");
  for (const rapidjson::Value& entry : factor_types.GetArray()) {
    if (!entry.IsString()) throw std::runtime_error("a factor_type entry is not a text");
    AddFactorPermission(std::string(entry.GetString(), entry.GetStringLength()),
                        response.factor_permission);
  }
  const std::string function_ids = Text(data, "function_id_permission");
  // An empty text skips the split, so the list stays empty.
  if (!function_ids.empty()) {
    std::vector<std::string> pieces;
    Utils::SplitList(function_ids, pieces);
    response.function_id_permission.assign(pieces.begin(), pieces.end());
  }

  session_->SetToken(token);
  // A new address is checked before use. An invalid one is only logged and the current server
  // kept; a valid one is stored in server_, in the session and in the file.
  if (!address.empty() && address != server_) {
    if (!Session::ValidAddress(address)) {
      OZM_LOG(wug::log::kWarn, 20448, "IpChange",
              "virtual ip <{1}> is not a host name or IP address, not used", address);
    } else {
      OZM_LOG(wug::log::kWarn, 20440, "IpChange",
              "current virtual ip is changed, now should use<{1}>", address);
      server_ = address;
      session_->SetVip(address);
      HandleFile().WriteVip(address);
    }
  }

  // The limit is kept for the warning that HandleSubscribeFailure logs on -100.
  subscribe_limit_.store(response.subscribe_limit_num);
  permission_->UpdatePermission(permission_code, function_ids, response.factor_permission);

  // Every subscription held by the cache is sent again and put back under time-out watch.
  std::map<uint64_t, CacheSubscribe> total;
  request_cache_->GetTotalSubscribe(total);
  for (const auto& [request_id, entry] : total) {
    send_request_->SendSubRequest(entry, session_);
    request_cache_->TimeoutRequestAdd(entry);
  }
  std::unordered_map<uint64_t, OtherReq> passwords;
  other_cache_->GetTotalRequest(passwords);
  for (const auto& [request_id, entry] : passwords) {
    // Only password requests whose resend_hold is 0 are sent again; the others stay in the cache.
    if (entry.resend_hold == 0) {
      send_request_->SendUpadatePasswordRequest(request_id, entry.req, session_);
    }
  }
  OZM_LOG(wug::log::kInfo, 20441, "HandleLogonResponse",
          "HandleLogonResponse Logon success! id[{1}]", id);
  try {
    // No callback runs once the process exit has begun.
    if (!common::ExitStarted()) const_cast<ITEVNspi*>(spi_)->OnLogon(response);
  } catch (...) {
    // The application's failure must not end the worker.
  }
  indicator_->SendLogonInfo();
  // The code-table request outstanding when the link dropped goes out again
  // before the status says logged on: from then on a new request may be
  // made (Init returns on it), and re-sending that one would drop the packs
  // already received for it.
  codelist_->ReConnectHandle();
  session_->SetStatus(kSessionLogon);
  if (!total.empty()) {
    OZM_LOG(wug::log::kInfo, 20442, "Send TotalSubRequest", "Send Total subscribe successfully");
  }
}

void PushDecoder::CountSuccess(uint32_t type) {
  // Subscribe and factor subscribe count as subscriptions; the other two count as unsubscriptions.
  if (type == kTypeSubscribe || type == kTypeSubFactor) {
    indicator_->AddSubscribeSuccess();
  } else {
    indicator_->AddUnSubscribeSuccess();
  }
}

void PushDecoder::HandleRspSubscribeNotice(uint64_t id, const std::string& text) {
  request_cache_->RequestSub(id);
  OZM_LOG(wug::log::kInfo, 20438, "HandleMessage Notice", text + " success, id[{1}]", id);
}

void PushDecoder::HandleSubscribeFailure(uint32_t /*type*/, uint64_t id, int32_t status) {
  // -82 and -100 also clear the whole request through TotalRequestSub. Every failure then ends the
  // id with RequestSub, as a success does.
  if (status == -82) {
    OZM_LOG(wug::log::kWarn, 20417, "PushDecoder check",
            "The Codelist is not prepare, can't subscribe kNone or all security_code");
    request_cache_->TotalRequestSub(id);
  } else if (status == -100) {
    OZM_LOG(wug::log::kWarn, 20418, "PushDecoder check",
            "The subscribtion exceeds the limitation <{1}>, please reduce the amount of "
            "subscribtion",
            subscribe_limit_.load());
    request_cache_->TotalRequestSub(id);
  }
  request_cache_->RequestSub(id);
}

void PushDecoder::HandleUsedWeekFlow(const rapidjson::Document& doc) {
  // Read failures are logged here, because Handle's catch covers only its first switch and not
  // this case.
  try {
    const rapidjson::Value& data = Member(doc, "data");
    const uint64_t ratio = Unsigned(data, "LeftFlowRatio");
    const uint64_t left = Unsigned(data, "LeftFlow");
    OZM_LOG(wug::log::kWarn, 20443, "HandleMessage Notice",
            "This user left UsedWeekFlow less than {1}%({2}Gb)", static_cast<uint32_t>(ratio),
            Utils::DoubleRound(static_cast<double>(left) / 1000000000.0, 2));
  } catch (const std::exception& e) {
    OZM_LOG(wug::log::kError, 20444, "HandleMessage Notice", "error<{1}>", e.what());
  }
}

void PushDecoder::HandleUpdatePassword(const rapidjson::Document& doc) {
  try {
    const rapidjson::Value& headers = Member(doc, "headers");
    // The id is read from headers and not from the routing header, and it keys the waiter in
    // other_cache_.
    const uint64_t id = Unsigned(headers, "id");
    const rapidjson::Value& status_value = Member(doc, "status");
    if (!status_value.IsInt()) throw std::runtime_error("member <status> is not an integer");
    const int32_t status = status_value.GetInt();
    if (status == 0) {
      OZM_LOG(wug::log::kInfo, 20446, "HandleMessage Notice", "Id <{1}> UpdatePassword success",
              id);
      other_cache_->UpdateErrorCode(id, 0);
    } else {
      std::string message;
      const auto data = doc.FindMember("data");
      if (data != doc.MemberEnd() && data->value.IsObject()) {
        const auto text = data->value.FindMember("error_msg");
        if (text != data->value.MemberEnd() && text->value.IsString()) {
          message.assign(text->value.GetString(), text->value.GetStringLength());
        }
      }
      OZM_LOG(wug::log::kWarn, 20445, "HandleUpdatePassword Notice",
              "JsonStatus<{1}>, ErrorMsg<{2}>", status, message);
      // Other statuses, such as -1, give Failure.
      const int32_t code = status == -97   ? UserNotExist
                           : status == -95 ? VerifyFailure
                           : status == -99 ? TimeoutExit
                                           : Failure;
      other_cache_->UpdateErrorCode(id, code);
    }
    // Signalled after the code is stored, so the waiter for id reads the final code.
    other_cache_->Signal(id);
  } catch (const std::exception& e) {
    OZM_LOG(wug::log::kError, 20447, "HandleMessage Notice", "error<{1}>", e.what());
  }
}

void PushDecoder::HandleFlowLimit() {
  OZM_LOG(wug::log::kError, 20421, "HandleMessage Notice",
          "OnFlowLimit, This user WeekFlow is out of use, push will not try to reconnect");
  // The code-list request is ended first; then the session is set to exit and the reconnect event
  // is signalled.
  codelist_->HandleFlowLimit();
  session_->SetStatus(kSessionExit);
  reconnect_event_->signal();
}

bool PushDecoder::ReadRecordKey(const PushDocument& document, const char* code_member,
                                const char* market_member, const char* time_member,
                                const char* name, std::string* key, int64_t* time, bool* delta) {
  const rapidjson::Document& doc = document.doc;
  const auto data = doc.FindMember("data");
  // has_id is required because the sequence check needs the id; the data member must also be an
  // object.
  bool good = document.header.has_id && data != doc.MemberEnd() && data->value.IsObject();
  const rapidjson::Value* code = nullptr;
  const rapidjson::Value* market = nullptr;
  const rapidjson::Value* stamp = nullptr;
  if (good) {
    const auto c = data->value.FindMember(code_member);
    const auto m = data->value.FindMember(market_member);
    const auto t = data->value.FindMember(time_member);
    good = c != data->value.MemberEnd() && c->value.IsString() && m != data->value.MemberEnd() &&
           m->value.IsInt64() && t != data->value.MemberEnd() && t->value.IsInt64();
    if (good) {
      code = &c->value;
      market = &m->value;
      stamp = &t->value;
    }
  }
  if (!good) {
    LogMalformedRecord(name);
    return false;
  }
  key->assign(code->GetString(), code->GetStringLength());
  // The key is the code followed by one byte holding the market's low 8 bits. Code "600000" with
  // market 257 gives "600000" plus the byte 1.
  key->push_back(static_cast<char>(market->GetInt64() & 0xFF));
  *time = stamp->GetInt64();
  const auto is_delta = doc.FindMember("is_delta");
  *delta = is_delta != doc.MemberEnd() && is_delta->value.IsTrue();
  return true;
}

bool PushDecoder::ReadRecordKey(const PlainPush& push, const char* code_member,
                                const char* market_member, const char* time_member,
                                const char* name, std::string* key, int64_t* time, bool* delta) {
  // The plain form reads the same three members from its scanned fields and builds the key in the
  // same way.
  if (!PlainRecordKey(push, code_member, market_member, time_member, key, time)) {
    LogMalformedRecord(name);
    return false;
  }
  *delta = push.delta;
  return true;
}

void PushDecoder::LogMalformedRecord(const char* name) {
  OZM_LOG_GATED(drop_gate_, wug::log::kWarn, 20449, "HandleMessage",
                "<{1}> document without its id, code, market or time member, dropped", name);
}

template <typename Record, typename Source>
void PushDecoder::HandleRecord(Source& source, uint32_t type, const char* code_member,
                               const char* time_member, const char* name, uint32_t lost_code,
                               std::vector<Wrap>* records) {
  std::string key;
  int64_t time = 0;
  bool delta = false;
  if (!ReadRecordKey(source, code_member, "1", time_member, name, &key, &time, &delta)) return;
  const uint64_t sequence = SequenceOf(source);
  // A -1 from the sequence check drops the record and counts it as lost under name plus "_lost".
  if (check_push_data_->CheckResponse(type, key, sequence, time, delta) == -1) {
    indicator_->AddPushLostNumber(std::string(name) + "_lost");
    OZM_LOG_GATED(lost_gate_, wug::log::kWarn, lost_code, "HandleMessage",
                  "<" + std::string(name) +
                      "> lost some data, please check internet or account flow control");
    return;
  }
  // The record takes a pool block, which goes back to the pool if the conversion fails, so only
  // converted records are handed on.
  auto* record = static_cast<Record*>(MemoryPool::NewMemory(sizeof(Record)));
  if (record == nullptr) {
    OZM_LOG_GATED(drop_gate_, wug::log::kWarn, 20450, "HandleMessage",
                  "<{1}> record dropped, no memory block", name);
    return;
  }
  if (!Utils::PushConvert(key, record, DataOf(source))) {
    MemoryPool::DeleteMemory(record);
    return;
  }
  // The Wrap carries the type, a count of 1 and the block, and the block is not freed here.
  records->push_back(Wrap{type, 1, record});
}

template <typename Source>
void PushDecoder::HandleKline(Source& source, uint16_t wire_type, std::vector<Wrap>* records) {
  const auto& names = PushTagNames();
  // An unknown wire type gives an empty name in the logs and in the lost counter.
  const auto found = names.find(std::to_string(wire_type));
  const std::string name = found != names.end() ? found->second : std::string();
  std::string key;
  int64_t time = 0;
  bool delta = false;
  // For K-lines the code, market and time are the members "1", "2" and "3".
  if (!ReadRecordKey(source, "1", "2", "3", name.c_str(), &key, &time, &delta)) return;
  if (check_push_data_->CheckResponse(wire_type, key, SequenceOf(source), time, delta) == -1) {
    indicator_->AddPushLostNumber(name + "_lost");
    OZM_LOG_GATED(lost_gate_, wug::log::kWarn, 20435, "HandleMessage",
                  "<{1}> lost some data, please check internet or account flow control", name);
    return;
  }
  auto* record = static_cast<KLine*>(MemoryPool::NewMemory(sizeof(KLine)));
  if (record == nullptr) {
    OZM_LOG_GATED(drop_gate_, wug::log::kWarn, 20450, "HandleMessage",
                  "<{1}> record dropped, no memory block", name);
    return;
  }
  if (!Utils::PushConvert(key, KlinePeriodOfWireType(wire_type), record, DataOf(source))) {
    MemoryPool::DeleteMemory(record);
    return;
  }
  records->push_back(Wrap{wire_type, 1, record});
}

void PushDecoder::HandleFactor(PushDocument& document, std::vector<Wrap>* records) {
  rapidjson::Document& doc = document.doc;
  const auto headers = doc.FindMember("headers");
  // A factor push without a headers object is dropped without a log.
  if (headers == doc.MemberEnd() || !headers->value.IsObject()) return;
  rapidjson::Value& head = headers->value;
  std::string topic;
  const auto tx_name = head.FindMember("tx_name");
  if (tx_name != head.MemberEnd() && tx_name->value.IsString()) {
    topic.assign(tx_name->value.GetString(), tx_name->value.GetStringLength());
  }
  if (tx_name != head.MemberEnd()) head.RemoveMember(tx_name);  // the last member takes its slot
  // Looked up after the removal, since RemoveMember moved the last member into the removed slot.
  const auto seq = head.FindMember("seq_num");
  if (seq == head.MemberEnd() || !seq->value.IsUint64()) {
    OZM_LOG_GATED(drop_gate_, wug::log::kWarn, 20449, "HandleMessage",
                  "<{1}> document without its id, code, market or time member, dropped", "Factor");
    return;
  }
  const uint64_t sequence = seq->value.GetUint64();
  // A sequence the checker refuses for this topic drops the push and counts it as lost.
  if (!check_push_data_->CheckFactorResponse(topic, sequence)) {
    indicator_->AddPushLostNumber("Factor_lost");
    OZM_LOG_GATED(lost_gate_, wug::log::kWarn, 20437, "HandleMessage",
                  "Data source maybe change, <Factor> seq_num: {1}, topic: {2}", sequence, topic);
    return;
  }
  // The writer recurses once per level: ReadDocumentHeader has refused
  // documents nested deeper than common::kMaxJsonNesting.
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  // Serialises the document with tx_name removed.
  doc.Accept(writer);
  const size_t length = buffer.GetSize();
  // The record, then the text and its NUL, in one block.
  char* block = static_cast<char*>(MemoryPool::NewMemory(length + 13));
  if (block == nullptr) {
    OZM_LOG_GATED(drop_gate_, wug::log::kWarn, 20450, "HandleMessage",
                  "<{1}> record dropped, no memory block", "Factor");
    return;
  }
  Factor* factor = reinterpret_cast<Factor*>(block);
  factor->length = static_cast<uint32_t>(length);
  // data points just past the Factor head inside the same block, and length counts the copied
  // text.
  factor->data = block + sizeof(Factor);
  std::memcpy(block + sizeof(Factor), buffer.GetString(), length);
  records->push_back(Wrap{107, 1, block});
}

// Frees every entry left in the queues and in both spare stacks, and resets every counter. Release
// calls it only after joining the workers, which could otherwise still pop what it deletes.
void PushDecoder::FreeQueued() {
  for (auto& group : groups_) {
    if (group->queue == nullptr) continue;
    PushTexts* texts = nullptr;
    while (group->queue->TryPop(&texts) == wug::variant::kQueueOk) delete texts;
    wug::variant::SPSCQueueImpl::Delete(group->queue);
    group->queue = nullptr;
    group->queued.store(0);
  }
  queued_bytes_.store(0);
  {
    std::lock_guard<std::mutex> lock(resume_mutex_);
    // A held reader is released, and its callback is discarded without running.
    reader_held_.store(false);
    resume_ = nullptr;
  }
  FreeTexts(spares_.exchange(nullptr));
  FreeTexts(io_spares_);
  io_spares_ = nullptr;
  spare_bytes_.store(0);
}

int PushDecoder::Release() {
  // The exchange lets only the first call do the work, so the destructor's second call returns at
  // once.
  if (!running_.exchange(false)) return 0;
  OZM_LOG(wug::log::kInfo, 20422, "Release status", "Start to release PushDecoder");
  for (auto& group : groups_) {
    // Each worker is woken from its wait so that it sees running_ false.
    if (group->event != nullptr) group->event->signal();
  }
  // The distribution stops first: a worker waiting for room in its queue
  // then drops its records and leaves at once, however slow the callback.
  if (push_distribute_ != nullptr) push_distribute_->Release();
  for (auto& group : groups_) {
    if (group->worker.joinable()) group->worker.join();
  }
  FreeQueued();
  OZM_LOG(wug::log::kInfo, 20423, "Release status", "Release PushDecoder succesful");
  return 0;
}

}  // namespace tevn
}  // namespace ozm
