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

// One parsed document with its header members, owned by the decoder from
// PushMsg on. A pushed document's values fit in the inline buffer, so the
// parse allocates nothing on the I/O thread for the worker to free (the
// DOM's default 64 KiB chunk, made on one thread and freed on another, made
// the heap's locks the bottleneck of the push path).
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
};

// Threads: PushMsg on the push link's I/O thread (the single producer of
// every group queue); Dojob/HandleMessage on the group workers (one consumer
// per queue); Init and Release on the push channel's start and release.
// The tables are read-only after Init. The user's OnLogon runs on the worker
// of the group of "Other".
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

  // 0, -98 for a null callback object, -100 when a part cannot be made.
  int Init(const ITEVNspi* spi, const std::string& server, const HideCfg& cfg);
  // Takes the document; false when it was dropped (and freed).
  bool PushMsg(std::unique_ptr<PushDocument> document);
  void Dojob(uint16_t group);
  void HandleMessage(PushDocument& document);
  // Joins the workers and frees every document still queued. Always 0.
  int Release();

  uint32_t subscribe_limit() const { return subscribe_limit_.load(); }

 private:
  struct Group {
    uint32_t queue_size = 0;
    std::shared_ptr<AutoResetEvent> event;
    wug::variant::SPSCQueueImpl* queue = nullptr;
    std::thread worker;
  };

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
                    const char* time_member, const char* name, uint32_t lost_code);
  void HandleKline(PushDocument& document, uint16_t wire_type);
  void HandleFactor(PushDocument& document);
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
  std::map<uint16_t, Group> groups_;
  uint16_t fallback_group_ = 0;
};

}  // namespace tevn
}  // namespace ozm
