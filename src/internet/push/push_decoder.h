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
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/auto_reset_event.h"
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

// One document with its header members, owned by the decoder from
// PushBatch on. A document the I/O thread could route by its text alone
// comes as that text (`text_only`) and is parsed on its worker; any other
// is parsed on the I/O thread. The values of a pushed document fit in the
// inline buffer, so a parse allocates nothing for another thread to free
// (the DOM's default 64 KiB chunk, made on one thread and freed on another,
// made the heap's locks the bottleneck of the push path). Documents are
// reused: the workers give them back to the I/O thread.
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
  bool text_only = false;  // doc and header not read yet: parse `text` first
  std::string text;
  // The next document of the same batch, owned through this one while queued.
  PushDocument* next = nullptr;
};

// Threads: PushBatch (and PushMsg) on the push link's I/O thread (the single
// producer of every group queue); Dojob/HandleMessage on the group workers
// (one consumer per queue); Init and Release on the push channel's start and
// release. The tables are read-only after Init. The user's OnLogon runs on
// the worker of the group of "Other".
//
// Hand-offs go by batch: the documents of one received frame reach each
// worker as one queue entry (a chain of documents) with one wake-up, and a
// worker hands the records converted from one entry to the distribution
// thread in one step. A group's queue_size bounds the documents queued for
// it (a chain longer than the room left is cut); the I/O thread waits while
// the bound is reached. Documents keep their order within a group, so the
// records of one security keep theirs.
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
  // Documents still held when it is destroyed are freed.
  class FrameBatch {
   public:
    explicit FrameBatch(PushDecoder& decoder);
    ~FrameBatch();
    FrameBatch(const FrameBatch&) = delete;
    FrameBatch& operator=(const FrameBatch&) = delete;

    // Takes one document of the frame: its route read from the text (which
    // goes to the worker to parse) or, when the text takes another form,
    // from the parsed document. False when it was dropped: not a JSON
    // object with a "headers" object. Throws std::bad_alloc when no
    // document can be made.
    bool Add(const char* data, size_t size);
    // Takes a document already parsed, with its header read.
    void Add(std::unique_ptr<PushDocument> document);

   private:
    friend class PushDecoder;
    struct Chain {
      PushDocument* head = nullptr;
      PushDocument* tail = nullptr;
      uint32_t count = 0;
    };
    void Append(PushDocument* document, size_t group);
    void FreeChains();

    PushDecoder& decoder_;
    std::vector<Chain> chains_;  // by group index
  };

  // 0, -98 for a null callback object, -100 when a part cannot be made.
  int Init(const ITEVNspi* spi, const std::string& server, const HideCfg& cfg);
  // Hands every chain of `batch` to its worker, one entry and one wake-up
  // per group; false when documents were dropped (and freed) because the
  // decoder is stopped.
  bool PushBatch(FrameBatch* batch);
  // One document, as a batch of one; false when it was dropped (and freed).
  bool PushMsg(std::unique_ptr<PushDocument> document);
  void Dojob(size_t group_index);
  // Handles one document (parsing its text first when it is `text_only`)
  // and hands its record, if any, to the distribution.
  void HandleMessage(PushDocument& document);
  // Joins the workers and frees every document still queued. Always 0.
  int Release();

  uint32_t subscribe_limit() const { return subscribe_limit_.load(); }

 private:
  struct Group {
    uint16_t id = 0;
    uint32_t queue_size = 0;
    // Documents queued or in the worker's hands; the I/O thread adds, the
    // worker subtracts once it is done with a chain.
    std::atomic<uint32_t> queued{0};
    std::shared_ptr<AutoResetEvent> event;
    wug::variant::SPSCQueueImpl* queue = nullptr;  // chain heads
    std::thread worker;
  };

  // Documents the workers are done with, back to the I/O thread for the
  // next frames: a stack of chains that workers push onto and the I/O
  // thread takes whole (so no node is ever popped singly, and the stack
  // needs no guard against reuse). At most kSpareDocuments are kept.
  static constexpr uint32_t kSpareDocuments = 256;
  static constexpr size_t kKeptTextBytes = 8192;
  // On a worker: the chain back to the stack, or freed when enough are kept.
  void Recycle(PushDocument* head, PushDocument* tail, uint32_t count);
  // On the I/O thread: a document to fill (a recycled one when the
  // workers gave some back; null when memory is exhausted), and the way
  // back for one it did not queue.
  std::unique_ptr<PushDocument> NewDocument();
  void Reuse(std::unique_ptr<PushDocument> document);
  // Ready for its next use; a chunk beyond the inline buffer goes now.
  static void Clear(PushDocument* document);

  // The group index of a document by its tag and factor type.
  size_t GroupOf(const std::string& tag, const std::string& factor_type) const;
  // Parses the text of a `text_only` document; false when it is not a JSON
  // object with a "headers" object.
  static bool Parse(PushDocument* document);
  // Handles one document; its record, if any, is appended to `records`.
  void Handle(PushDocument& document, std::vector<Wrap>* records);
  static void FreeChain(PushDocument* head);
  void HandleOnRspLogon(uint64_t id, const rapidjson::Document& doc);
  void HandleRspSubscribeNotice(uint64_t id, const std::string& text);
  void CountSuccess(uint32_t type);
  void HandleSubscribeFailure(uint32_t type, uint64_t id, int32_t status);
  void HandleUsedWeekFlow(const rapidjson::Document& doc);
  void HandleUpdatePassword(const rapidjson::Document& doc);
  void HandleFlowLimit();
  // One pushed record of a snapshot-like type (its conversion overload is
  // picked by Record).
  template <typename Record>
  void HandleRecord(PushDocument& document, uint32_t type, const char* code_member,
                    const char* time_member, const char* name, uint32_t lost_code,
                    std::vector<Wrap>* records);
  void HandleKline(PushDocument& document, uint16_t wire_type, std::vector<Wrap>* records);
  void HandleFactor(PushDocument& document, std::vector<Wrap>* records);
  // The key members of a record document: false (logged, rate-limited) when
  // one is missing or of another kind.
  bool ReadRecordKey(const PushDocument& document, const char* code_member,
                     const char* market_member, const char* time_member, const char* name,
                     std::string* key, int64_t* time, bool* delta);
  void FreeQueued();

  std::atomic<bool> running_{false};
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
  size_t fallback_group_ = 0;                             // group index
  std::atomic<PushDocument*> spares_{nullptr};
  std::atomic<uint32_t> spare_count_{0};  // on the stack and in io_spares_
  PushDocument* io_spares_ = nullptr;     // the I/O thread's, taken whole
};

}  // namespace tevn
}  // namespace ozm
