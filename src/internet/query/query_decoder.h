// One decoder thread of the internet query channel: its queue of parsed
// answer documents, the status check, and the handlers that turn answer packs
// into joined results.
#pragma once

#include <rapidjson/document.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/auto_reset_event.h"
#include "internet/convert/plain_rows.h"
#include "internet/core/session.h"
#include "internet/query/query_send_request.h"
#include "internet/query/query_status.h"
#include "wug/log.h"
#include "wug/variant/queue.h"

namespace ozm {
namespace tevn {

// One parsed answer document. When it answers with record rows (K-lines,
// snapshots, the ex-factor table) and its "data" is an array of plain row
// texts, the rows stay as the received text, converted from it on the
// decoder's worker, and the tree holds an empty array in their place; any
// other answer is in the tree whole.
class QueryAnswer : public rapidjson::Document {
 public:
  // The rows kept as text; null when "data" is in the tree.
  const PlainRows* rows() const { return has_rows_ ? &rows_ : nullptr; }

 private:
  friend class QueryDecoder;
  std::string text_;  // the rows' bytes, which rows_ views
  PlainRows rows_;
  bool has_rows_ = false;
};

// Threads: PushMsg on the query link's I/O thread (the queue's one
// producer); Dojob, HandleMessage, StatusCheck and the handlers on the
// decoder's own worker; Init and Release on the channel's starting and
// stopping thread. queue_mutex_ guards worker_queue_'s existence (PushMsg
// never touches a deleted queue); the caches, the registry and the counter
// lock themselves, and no lock is held while a callback object is called.
//
// Documents are owned by the decoder from PushMsg on and freed after
// handling, or on refusal.
class QueryDecoder {
 public:
  static const std::string _module_name;
  using Document = QueryAnswer;

  QueryDecoder(std::shared_ptr<Session> session, QueryChannelParts parts,
               std::shared_ptr<AutoResetEvent> reconnect_event);
  ~QueryDecoder();
  QueryDecoder(const QueryDecoder&) = delete;
  QueryDecoder& operator=(const QueryDecoder&) = delete;

  // 0, or -100 when a part cannot be created. A second call does nothing.
  int32_t Init(uint32_t index, int32_t queue_size);
  // Takes ownership. Waits (zero-length sleeps) while the queue is full and
  // the decoder runs; false, the document freed, once it is released.
  bool PushMsg(Document* document);
  int32_t Release();

  // One answer document, on the worker (public for tests and the fuzz
  // target, which run it on their own thread). Nothing thrown leaves it.
  void HandleMessage(const Document& document);

  // The message number of an answer tag; 0 for a tag outside the table.
  static uint16_t TagNumber(const std::string& tag);
  // Removes the top-level "code" and "msg" of a JSON object text and writes
  // it back compactly; a text that does not parse becomes "null".
  static void ConvertThirdInfoJS(std::string& text);
  // Parses one answer document by length with the iterative parser (no
  // recursion on nesting; trailing text is an error). Null, with the
  // parser's reason in `error`, when it does not parse.
  static std::unique_ptr<Document> ParseAnswer(const char* data, size_t size, std::string& error);
  // "headers"."id" as a JSON unsigned number or a text of decimal digits.
  static bool ReadRequestId(const rapidjson::Value& document, uint64_t& id);

 private:
  struct Joined {
    void* block = nullptr;
    uint32_t count = 0;
    uint32_t data_type = 0;
  };

  void Dojob();
  bool StatusCheck(uint64_t id, uint16_t number, int32_t status, const Document& document);
  void FlowLimit();
  bool Resend(uint64_t id, const CacheQueryReq& req);

  // Checks that the pack belongs to an open request of `kind` and marks its
  // activity; false (the pack counted lost) otherwise.
  bool TakePack(uint64_t id, uint16_t number, QueryRequestType kind, CacheQueryReq& req);
  void HandleRecords(const Document& document, uint64_t id, uint16_t number);
  void HandleFactor(const Document& document, uint64_t id);
  void HandleThirdInfo(const Document& document, uint64_t id);
  void HandleVudError(const Document& document, uint64_t id);
  void HandleEmptyData(uint64_t id);
  void HandleUsedWeekFlow(const Document& document);
  // After a pack was stored: drops it again when the request ended meanwhile,
  // otherwise completes the request once all packs are in.
  void AfterStore(uint64_t id, QueryRequestType kind, uint16_t number, const CacheQueryReq& req);
  void Complete(uint64_t id, QueryRequestType kind, uint16_t number, const CacheQueryReq& req);
  bool Join(uint64_t id, QueryRequestType kind, const CacheQueryReq& req, Joined& out);
  static void FreeJoined(QueryRequestType kind, const Joined& joined);
  void Deliver(uint64_t id, const CacheSpi& spi, uint16_t number, const Joined& joined);
  void LostPack();
  void Fail(uint64_t id, int32_t code, const std::string& text);

  std::atomic<bool> inited_{false};
  uint32_t index_ = 0;
  int32_t queue_size_ = 0;
  wug::log::IntervalLogger interval_logger_{10};
  std::shared_ptr<Session> session_;
  QueryChannelParts parts_;
  std::shared_ptr<QuerySendRequest> send_request_;
  std::shared_ptr<AutoResetEvent> event_;
  std::shared_ptr<AutoResetEvent> reconnect_event_;
  std::shared_ptr<std::thread> worker_thread_;
  std::mutex queue_mutex_;
  wug::variant::SPSCQueueImpl* worker_queue_ = nullptr;
};

}  // namespace tevn
}  // namespace ozm
