// Builds and sends every frame the query client writes: the logon, heartbeat
// and logout control messages and one request body per query kind, each
// behind the 15-byte request header.
#pragma once

#include <cstdint>
#include <string>

#include "modules/query/session.h"
#include "ozm/modules/query/query_records.h"

namespace ozm::modules::query {

// Result codes of the query writers.
constexpr int kSendOk = 0;
constexpr int kSendNoThirdInfoParams = -86;
constexpr int kSendNotLoggedOn = -93;
constexpr int kSendFailed = -95;

// Frame sizes, header included.
constexpr uint32_t kLogonBodySize = 103;
constexpr uint32_t kRangeBodySize = 50;
constexpr uint32_t kKlineBodySize = 69;
constexpr uint32_t kFutureBodySize = 46;
constexpr uint32_t kCodeBodySize = 38;
constexpr uint32_t kFactorBodySize = 208;

// Immutable after construction, so the request worker, the engine threads
// (logon, heartbeat) and the timer thread (re-sends) use it at once. Each
// frame is built in one block of the module pool, of exactly its size, sent
// through Session::Send (which serialises the sends of one connection) and
// given back to the pool whatever the outcome.
class QueryReqSender {
 public:
  static const std::string _module_name;

  explicit QueryReqSender(uint8_t version) : version_(version) {}

  // The password travels in clear because the service expects it; the block
  // that held it is wiped before it goes back to the pool, and the frame is
  // never logged.
  void Logon(Session& session, const std::string& user, const std::string& password,
             int heartbeat_seconds, uint8_t encoding, uint32_t source) const;
  void LogoutReq(Session& session) const;
  // Only while logged on (status 7); otherwise nothing is built or sent.
  void SendHBMsg(Session& session) const;

  // Query writers: 0 sent, -93 not logged on (nothing sent or logged), -95
  // the session refused the frame (or no pool block for it).
  int QueryUnionReq(const ReqDefault& req, uint16_t type, Session& session, uint64_t id) const;
  int QueryKline(const ReqKline& req, uint16_t type, Session& session, uint64_t id) const;
  int QueryFutureTickReq(const ReqDefault& req, uint16_t type, Session& session, uint64_t id) const;
  // With `internal` set the request goes out under id 0.
  int QueryCodeTableReq(uint16_t type, Session& session, uint64_t id, bool internal) const;
  int QueryStockInfoReq(const std::string& code, uint16_t type, Session& session,
                        uint64_t id) const;
  int QueryExFactorTableReq(const std::string& code, uint16_t type, Session& session,
                            uint64_t id) const;
  // Always sent as type 10206, whatever `type` is.
  int QueryFactorReq(const ReqQueryFactor& req, uint16_t type, Session& session, uint64_t id) const;
  // -86 when no parameters are stored for the tripartite task.
  int QueryThirdInfo(const ReqQueryThirdInfoDefualt& req, uint16_t type, Session& session,
                     uint64_t id) const;

  // Sends a cached request again under the same id, rebuilt from the request
  // cache. Nothing is sent for a type without a writer or for a request that
  // is no longer cached.
  void HandRetry(uint64_t id, uint16_t type, Session& session) const;

  uint8_t version() const { return version_; }

 private:
  const uint8_t version_;
};

}  // namespace ozm::modules::query
