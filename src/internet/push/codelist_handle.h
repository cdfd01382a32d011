// The code-table list exchange of the push link: one outstanding request at
// a time, its answer collected pack by pack until the announced total, then
// handed to the synchronous caller or to the caller's ICodeTableSpi.
#pragma once

#include <rapidjson/document.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/auto_reset_event.h"
#include "ozm/tevn/tevn_records.h"

namespace ozm {
namespace tevn {

class ICodeTableSpi;
class IndicatorCollect;
class PushSendRequest;
class Session;

// The outstanding request. mutex_ guards every field; the event is waited on
// and signalled outside it (a waiter holds its own share).
class CodelistRequestCache {
 public:
  // Registers the request unless one is outstanding (then nothing changes).
  // With `refuse_async`, an outstanding asynchronous request makes it return
  // false and `*busy_async` true: test and registration are one step.
  bool Init(uint64_t id, const std::string& security, ICodeTableSpi* spi = nullptr,
            bool* busy_async = nullptr);
  void UpdateTime();
  void UpdateErrorCode(int32_t code);
  void UpdateRequestStatus(bool first);
  bool EqualId(uint64_t id);
  // 0; -1 when the first period is over (the period changes); -2 when the
  // second is over (the result becomes -97). Limits through the time-scale
  // seam.
  int32_t IsTimeout(uint32_t first_ms, uint32_t second_ms);
  ICodeTableSpi* GetRequestSpi();
  // Takes the outstanding asynchronous request (with `id`, or any when `id`
  // is 0) in one step: true, its callback object and pieces given out and
  // the request reset, for the one caller that ends it; false when there is
  // none or another thread took it first.
  bool TakeAsync(uint64_t id, ICodeTableSpi** spi, std::string* security);
  uint64_t request_id();
  std::string security();
  int32_t error_code();
  bool busy();
  void Wait();
  void Signal();
  bool Reset();

 private:
  // Forgets the request; mutex_ held.
  void ClearLocked();

  std::mutex mutex_;
  bool busy_ = false;
  bool first_period_ = true;
  int32_t error_code_ = 0;
  uint64_t request_id_ = 0;
  int64_t activity_ms_ = 0;
  ICodeTableSpi* spi_ = nullptr;
  std::string security_;
  std::shared_ptr<AutoResetEvent> event_;
};

// The records collected for the outstanding request. mutex_ guards every
// field. The room grows with the packs that arrive (by doubling, never past
// the total), so an answer that names many records and sends few costs only
// what it sent; the total is checked against the records at the end.
class CodelistResponseCache {
 public:
  enum class Update { kTaken, kPastTotal, kNoMemory };

  // The first pack sets the total.
  void Init(uint32_t code_num);
  // Appends a pack's records: kPastTotal (nothing copied) when they would
  // pass the total, kNoMemory when no room can be had for them.
  Update UpdateResponse(const CodeTableRecord* records, uint32_t n);
  bool IsComplete();
  // A pool block with a copy of the collected records (null when none or no
  // block); `*count` the number.
  CodeTableRecord* CopyRecords(uint32_t* count);
  uint32_t expected();
  void Reset();

 private:
  std::mutex mutex_;
  bool started_ = false;
  uint32_t expected_ = 0;
  std::vector<CodeTableRecord> records_;
};

// Threads: the user's thread of a request (blocked in the synchronous form),
// the push decoder's "Other" worker (answers, failure answers, the logon),
// the push driver's 100 ms check, the releasing thread.
class CodeTablelistHandle {
 public:
  static const std::string _module_name;
  // Largest "code_num" taken; a larger one ends the request like a failed
  // answer.
  static constexpr uint64_t kMaxCodeNum = 1000000;

  int Init(std::shared_ptr<Session> session, std::shared_ptr<IndicatorCollect> indicator);
  // Called after a request has been registered, before it is sent. Set
  // before the first request.
  void SetOnRequest(std::function<void()> on_request) { on_request_ = std::move(on_request); }
  // True while a request is outstanding.
  bool Busy() { return request_.busy(); }
  int GetCodeTableList(CodeTableRecordList& list, const std::string& security, uint64_t id);
  int GetCodeTableList(ICodeTableSpi* spi, const std::string& security, uint64_t id);
  // One answer pack with status 0.
  void HandleCodeList(const rapidjson::Document& document);
  // A failed answer (status not 0) ends the outstanding request.
  void HandleFailure(int32_t status);
  // The flow limit: a synchronous request ends with -92.
  void HandleFlowLimit();
  void ReConnectHandle();
  // The driver's 100 ms check.
  void CheckTimeout(uint32_t period_ms);
  // After the link, the driver and the decoder have stopped: an open
  // asynchronous request ends with one status -99 on this thread, a waiting
  // synchronous one wakes and returns -99.
  void Release();

  // Tests and the fuzz target only: registers an asynchronous request as if
  // it had been sent, so that answers with `id` are taken. False when one is
  // outstanding.
  bool RegisterRequestForTesting(uint64_t id, const std::string& security, ICodeTableSpi* spi);

  // The status block of an asynchronous request: a 24-byte head, one
  // 36-byte entry per piece of `security` split at ',' (empty pieces kept),
  // then the text and its NUL; null when no block can be had.
  static RspCodeListStatus* MakeStatus(int32_t code, const std::string& text,
                                       const std::string& security);

 private:
  // Ends the outstanding request with `code`: stored, signalled, and for an
  // asynchronous request a status block and both caches reset. Of the threads
  // that may end one asynchronous request (answer, time-out, failed send,
  // Release) only the one that takes it delivers.
  void Finish(int32_t code, const std::string& text);

  std::atomic<bool> inited_{false};
  std::shared_ptr<Session> session_;
  std::shared_ptr<IndicatorCollect> indicator_;
  std::shared_ptr<PushSendRequest> send_request_;
  CodelistRequestCache request_;
  std::function<void()> on_request_;
  CodelistResponseCache response_;
};

}  // namespace tevn
}  // namespace ozm
