// The internet query channel as the client core sees it: started at the
// first query, fed synchronous calls and the asynchronous request queue.
//
// This build has the core's admission of every query but not the channel
// itself: every operation of this class logs that internet mode is not
// complete and answers Failure. The channel's own build replaces the bodies;
// the operations are virtual so that tests can stand in a recording channel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ozm/tevn/tevn_records.h"

namespace ozm {
namespace tevn {

class IndicatorCollect;
class Session;

#pragma pack(push, 1)
// One asynchronous query on the channel's request queue.
struct QueueStoreParam {
  int32_t type = 0;     // 0 K-line, 1 snapshot, 2 factor, 3 third-info, 5 ex-factor table
  void* spi = nullptr;  // the caller's callback object of the matching kind, not owned
  char body[336] = {};  // the request (ReqKline, ReqSnapshot, ReqFactor), the task id, or the
                        // security code with its NUL
};
#pragma pack(pop)
static_assert(sizeof(QueueStoreParam) == 348, "QueueStoreParam is 348 bytes");

// Threads: any application thread; the core serialises Init and Release
// under its query mutex.
class QueryImpl {
 public:
  static const std::string _module_name;

  virtual ~QueryImpl() = default;

  // 0 when the channel runs (at once when it already ran).
  virtual int Init(std::shared_ptr<Session> session, std::shared_ptr<IndicatorCollect> indicator,
                   uint32_t decoders);
  virtual void Release();
  virtual int QueryKline(ReqKline req, QueryData& data);
  virtual int QuerySnapshot(ReqSnapshot req, QueryData& data);
  virtual int QueryFactor(ReqFactor req, std::vector<std::string>& data);
  virtual int Push(const QueueStoreParam& param);
  // 0 with the task's function id in `function_id`, or -84.
  virtual int CheckThirdInfo(int64_t task_id, std::string& function_id);
  virtual int SetThirdInfoParam(int64_t task_id, const std::string& key, const std::string& value);

 private:
  int NotComplete(const char* operation);
};

}  // namespace tevn
}  // namespace ozm
