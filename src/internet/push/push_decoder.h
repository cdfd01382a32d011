// The push link's document router: every received document goes by its tag
// to the queue of one decoder group, whose worker thread dispatches it to
// the handlers of the push channel's answers and notices (logon,
// subscription and password answers, logout, flow limit, week flow).
//
// Pushed market-data records and factor pushes are checked for their
// sequence, converted into pool records and handed to the distribution
// thread; code-table answers go to the code-table list exchange.
#pragma once

#include <rapidjson/document.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/auto_reset_event.h"
#include "internet/convert/plain_push.h"
#include "internet/core/hide_cfg.h"
#include "internet/core/wire_conventions.h"
#include "internet/push/check_push_data.h"
#include "internet/push/push_distribute.h"
#include "ozm/tevn/tevn_records.h"
#include "wug/log.h"
#include "wug/variant/queue.h"

namespace ozm {
namespace tevn {

class CheckPermission;
class CodeTablelistHandle;
class IndicatorCollect;
class ITEVNspi;
class OtherRequestCache;
class PushRequestCache;
class PushSendRequest;
class Session;

// One parsed document with its header members. A worker keeps one and
// parses every document it handles into it; a pushed document's values fit
// in the inline buffer, so a parse allocates nothing.
struct PushDocument {
  PushDocument() : allocator(buffer, sizeof(buffer), kChunkBytes), doc(&allocator) {}
  PushDocument(const PushDocument&) = delete;
  PushDocument& operator=(const PushDocument&) = delete;

  static constexpr size_t kInlineBytes = 4096;
  static constexpr size_t kChunkBytes = 16384;  // for larger documents
  alignas(8) char buffer[kInlineBytes];
  rapidjson::MemoryPoolAllocator<> allocator;
  rapidjson::Document doc;
  DocumentHeader header;
  // The document read from its text instead, when it is a pushed record of
  // the plain form.
  PlainPush plain;
};

// The documents of one frame for one decoder group, as received: their
// texts one after another, each followed by a NUL, so that the worker
// parses each in place. The I/O thread fills it, the worker owns it from
// the hand-over on and gives it back for reuse.
struct PushTexts {
  struct Span {
    size_t offset;
    size_t size;
  };
  void Append(const char* data, size_t size);
  std::string bytes;
  std::vector<Span> spans;
  uint64_t weight = 0;        // counted against the byte bound while queued
  PushTexts* next = nullptr;  // on the stack of spares only
};

// Threads: PushBatch on the push link's I/O thread (the single producer of
// every group queue); Dojob/HandleMessage on the group workers (one
// consumer per queue); Init and Release on the push channel's start and
// release. The tables are read-only after Init. The user's OnLogon runs on
// the worker of the group of "Other".
//
// Hand-offs go by batch: the documents of one received frame reach each
// worker as one queue entry (the texts of that group's documents) with one
// wake-up, and a worker hands the records converted from one entry, or from
// all the entries it found queued, to the distribution thread in one step.
// The I/O thread reads each document's route (its tag) from the text and
// leaves the parse to the worker; a text of an unusual form is parsed on
// the I/O thread for its route, and again on the worker. The worker reads a
// pushed record of the plain form (plain_push.h) straight from its text
// into the record, without a parse; it parses any other document. A group's
// queue_size bounds the documents queued for it (an entry larger than the
// room left is cut); the I/O thread waits while the bound is reached.
// Documents keep their order within a group, so the records of one security
// keep theirs.
//
// The texts waiting for the workers are bounded in bytes too, all groups
// together (kMaxQueuedBytes, the memory they hold): once that bound or a
// group's document bound is reached, KeepReading holds the link's reader,
// and the worker that brings them back under three quarters of both bounds
// lets it read again. So under a flood and a slow callback memory stays
// flat and TCP pushes back on the gateway; nothing is dropped.
//
// The bound is looked at between frames, never inside one: a frame is
// queued whole, whatever its size. Frames that websocketpp completes from
// the bytes it had already read when the hold came (the rest of its 16 KiB
// read buffer) wait in the link, still compressed, and come here one by one
// once the reader resumes. So the texts queued reach at most
// kMaxQueuedBytes plus the texts of the frame that crossed it. A frame's texts take its decompressed content
// (at most kMaxFrameContentBytes, 64 MiB) and up to as much again, as the
// string grows by doubling. Beside the queue, while a frame is unpacked,
// the I/O thread holds its decompression room (its content's size, given
// back after a frame past UnpackBuffer::kKeptBytes) and websocketpp the
// received message (up to 64 MiB). With frames of ordinary size (tens of
// KiB), and any frame that compresses no better than JSON usually does, the
// queue stays within about a MiB of kMaxQueuedBytes; one frame of 64 MiB
// content adds up to 128 MiB queued while its documents are handled, and
// its 64 MiB of room while it is unpacked.
// resume_mutex_ guards resume_; reader_held_ is the flag both sides look
// at.
class PushDecoder {
 public:
  static const std::string _module_name;

  PushDecoder(std::shared_ptr<Session> session, std::shared_ptr<PushRequestCache> request_cache,
              std::shared_ptr<CheckPermission> permission,
              std::shared_ptr<CodeTablelistHandle> codelist,
              std::shared_ptr<IndicatorCollect> indicator,
              std::shared_ptr<AutoResetEvent> reconnect_event,
              std::shared_ptr<OtherRequestCache> other_cache);
  ~PushDecoder();
  PushDecoder(const PushDecoder&) = delete;
  PushDecoder& operator=(const PushDecoder&) = delete;

  // The documents of one frame, collected per group on the I/O thread.
  // Texts not handed over when it is destroyed are given back.
  class FrameBatch {
   public:
    explicit FrameBatch(PushDecoder& decoder);
    ~FrameBatch();
    FrameBatch(const FrameBatch&) = delete;
    FrameBatch& operator=(const FrameBatch&) = delete;

    // Takes one document of the frame, routed by its tag. False when it
    // was dropped: not a JSON object with a "headers" object.
    bool Add(const char* data, size_t size);

   private:
    friend class PushDecoder;
    PushDecoder& decoder_;
    std::vector<PushTexts*> texts_;  // by group index; null while empty
  };

  // 0, -98 for a null callback object, -100 when a part cannot be made.
  int Init(const ITEVNspi* spi, const std::string& server, const HideCfg& cfg);
  // Hands the texts of `batch` to their workers, one entry and one wake-up
  // per group; false when documents were dropped because the decoder is
  // stopped.
  bool PushBatch(FrameBatch* batch);
  // I/O thread, after each message: true while there is room for more;
  // false once a bound is reached, `resume` then being called once, from a
  // worker, when there is room again.
  bool KeepReading(const std::function<void()>& resume);
  // True while the link's reader is held for room (read from any thread).
  bool reader_held() const { return reader_held_.load(); }
  // Release follows: from now on frames are dropped rather than waited for.
  void Halt() { halted_.store(true); }
  void Dojob(size_t group_index);
  // Handles one parsed document and hands its record, if any, to the
  // distribution.
  void HandleMessage(PushDocument& document);
  // Joins the workers and frees every document still queued. Always 0.
  int Release();

  uint32_t subscribe_limit() const { return subscribe_limit_.load(); }

  // Bytes of received texts waiting for the workers, per connection, at
  // which the reader is held (see above for how far past it they go).
  static constexpr uint64_t kMaxQueuedBytes = uint64_t{16} << 20;
  uint64_t queued_bytes() const { return queued_bytes_.load(); }

  // What the byte bound let through, over every decoder of the process
  // since the last ResetPeaks: the most bytes queued at once, the most one
  // frame added, and the most frames taken in while a reader was held (none
  // while the link keeps what arrives during a hold).
  struct Peaks {
    uint64_t queued_bytes = 0;
    uint64_t frame_bytes = 0;
    uint64_t frames_while_held = 0;
  };
  static Peaks peaks();
  static void ResetPeaks();

 private:
  struct Group {
    uint16_t id = 0;
    uint32_t queue_size = 0;
    // Documents queued or in the worker's hands; the I/O thread adds, the
    // worker subtracts once it is done with an entry.
    std::atomic<uint32_t> queued{0};
    std::shared_ptr<AutoResetEvent> event;
    wug::variant::SPSCQueueImpl* queue = nullptr;  // PushTexts*
    // The worker parses every document of the group into this one in turn.
    std::unique_ptr<PushDocument> document;
    std::thread worker;
  };

  // Texts the workers are done with, back to the I/O thread for the next
  // frames: a stack that workers push onto and the I/O thread takes whole
  // (no entry is ever popped singly, so the stack needs no guard against
  // reuse). Spares are kept up to kSpareBytes of room in all, enough for
  // the texts of a burst the workers are behind on, none larger than
  // kKeptTextBytes, and only while their room and the texts queued stay
  // within kMaxQueuedBytes together.
  static constexpr uint64_t kSpareBytes = uint64_t{4} << 20;
  static constexpr size_t kKeptTextBytes = 65536;
  static constexpr size_t kFirstTextBytes = 16384;
  // On a worker: back to the stack, or freed when enough are kept.
  void Recycle(PushTexts* texts);
  // On the I/O thread: empty texts to fill, recycled when the workers gave
  // some back; throws std::bad_alloc when none can be made.
  PushTexts* NewTexts();
  static void FreeTexts(PushTexts* texts);
  // The room a spare holds.
  static uint64_t SpareBytes(const PushTexts& texts);

  // Room for more in every group, in documents and bytes.
  bool HasRoom() const;
  // Back under three quarters of every bound.
  bool HasRoomToResume() const;
  // A worker: lets a held reader read again.
  void ResumeReader();

  // The group index of a document by its tag and factor type.
  size_t GroupOf(const std::string& tag, const std::string& factor_type) const;
  // Handles one document; its record, if any, is appended to `records`.
  void Handle(PushDocument& document, std::vector<Wrap>* records);
  void HandleOnRspLogon(uint64_t id, const rapidjson::Document& doc);
  void HandleRspSubscribeNotice(uint64_t id, const std::string& text);
  void CountSuccess(uint32_t type);
  void HandleSubscribeFailure(uint32_t type, uint64_t id, int32_t status);
  void HandleUsedWeekFlow(const rapidjson::Document& doc);
  void HandleUpdatePassword(const rapidjson::Document& doc);
  void HandleFlowLimit();
  // A pushed record document of the plain form, handled from its text as
  // Handle would handle it parsed: false, with nothing done, for any other
  // text or document, which is then parsed.
  bool HandlePlain(PushDocument& document, const char* text, size_t size,
                   std::vector<Wrap>* records);
  // A pushed record of message type `type` (a snapshot-like record or a
  // K-line) from the parsed document or the plain one.
  template <typename Source>
  void HandlePushedRecord(Source& source, uint32_t type, std::vector<Wrap>* records);
  // One pushed record of a snapshot-like type (its conversion overload is
  // picked by Record).
  template <typename Record, typename Source>
  void HandleRecord(Source& source, uint32_t type, const char* code_member, const char* time_member,
                    const char* name, uint32_t lost_code, std::vector<Wrap>* records);
  template <typename Source>
  void HandleKline(Source& source, uint16_t wire_type, std::vector<Wrap>* records);
  void HandleFactor(PushDocument& document, std::vector<Wrap>* records);
  // The key members of a record document: false (logged, rate-limited) when
  // one is missing or of another kind.
  bool ReadRecordKey(const PushDocument& document, const char* code_member,
                     const char* market_member, const char* time_member, const char* name,
                     std::string* key, int64_t* time, bool* delta);
  bool ReadRecordKey(const PlainPush& push, const char* code_member, const char* market_member,
                     const char* time_member, const char* name, std::string* key, int64_t* time,
                     bool* delta);
  void LogMalformedRecord(const char* name);
  void FreeQueued();

  std::atomic<bool> running_{false};
  std::atomic<bool> halted_{false};
  std::atomic<uint64_t> queued_bytes_{0};
  std::atomic<bool> reader_held_{false};
  // Frames queued since the reader was held; the I/O thread's.
  uint64_t frames_while_held_ = 0;
  std::mutex resume_mutex_;
  std::function<void()> resume_;
  std::atomic<uint32_t> subscribe_limit_{0};
  wug::log::IntervalLogger queue_gate_{10};
  wug::log::IntervalLogger lost_gate_{10};
  // Malformed record documents and refused pool blocks.
  wug::log::IntervalLogger drop_gate_{10};
  const ITEVNspi* spi_ = nullptr;
  std::string server_;  // the worker of "Other" only

  std::shared_ptr<Session> session_;
  std::shared_ptr<PushRequestCache> request_cache_;
  std::shared_ptr<CheckPermission> permission_;
  std::shared_ptr<CodeTablelistHandle> codelist_;
  std::shared_ptr<IndicatorCollect> indicator_;
  std::shared_ptr<AutoResetEvent> reconnect_event_;
  std::shared_ptr<OtherRequestCache> other_cache_;
  std::shared_ptr<PushSendRequest> send_request_;
  std::unique_ptr<CheckPushData> check_push_data_;
  std::unique_ptr<PushDistribute> push_distribute_;

  std::unordered_map<std::string, std::string> routes_;   // tag -> data type name
  std::unordered_map<std::string, uint16_t> data_types_;  // name -> group
  std::vector<std::unique_ptr<Group>> groups_;            // by ascending id
  std::unordered_map<std::string, size_t> tag_groups_;    // tag -> group index
  // The same, by value, for the tags written as a small number (digits, no
  // leading zero; the usual form), looked up without hashing.
  std::vector<size_t> numeric_tag_groups_;
  size_t fallback_group_ = 0;  // group index
  std::atomic<PushTexts*> spares_{nullptr};
  // The room of the spares on the stack and in io_spares_.
  std::atomic<uint64_t> spare_bytes_{0};
  PushTexts* io_spares_ = nullptr;  // the I/O thread's, taken whole
  // The I/O thread's document for the texts it parses for their route.
  std::unique_ptr<PushDocument> io_document_;
};

}  // namespace tevn
}  // namespace ozm
