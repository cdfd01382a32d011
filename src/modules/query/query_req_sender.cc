/*
 * Builds every outgoing frame in a FrameBlock, one pool block sized for the request header plus
 * the body. WriteRequestHeader fills the header, and the body is packed at fixed offsets with
 * little-endian integers and fixed-width text, then handed to Session::Send. Each query writer
 * checks for the logged-on status before it builds anything, returns one of the kSend codes, and
 * logs the data type and code on success. HandRetry reads a request back from CachaImpl under its
 * id and calls the writer that matches its type. Blocks that held the password or third-info
 * parameters are wiped before they return to the pool.
 */
#include "modules/query/query_req_sender.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "common/little_endian.h"
#include "common/log_call.h"
#include "modules/common/request_header.h"
#include "modules/query/cacha_impl.h"
#include "modules/query/memory_pool.h"
#include "modules/query/query_utils.h"

namespace ozm::modules::query {
namespace {

using protocol::StoreLe16;
using protocol::StoreLe32;

// Third-info frames carry this header version; every other frame uses the sender's version_.
constexpr uint8_t kThirdInfoVersion = 2;

// One frame in a block of the module pool, given back (wiped first when it
// held a secret) when the frame goes out of scope.
class FrameBlock {
 public:
  // data_ is built from size_, which works only because size_ is declared before data_; reordering
  // the fields would allocate with an unset size. A null block from the pool leaves ok() false, so
  // nothing is written, sent or freed.
  FrameBlock(uint32_t body_length, bool secret)
      : size_(kRequestHeaderSize + body_length),
        secret_(secret),
        data_(static_cast<char*>(MemoryPool::NewMemory(size_))) {}
  // Runs on every return path, including a failed send, so no writer has to give the block back
  // itself. The wipe comes before the block goes back, so the next user of that memory never sees
  // the credential bytes.
  ~FrameBlock() {
    if (data_ == nullptr) return;
    if (secret_) OPENSSL_cleanse(data_, size_);
    MemoryPool::DeleteMemory(data_);
  }
  FrameBlock(const FrameBlock&) = delete;
  FrameBlock& operator=(const FrameBlock&) = delete;

  bool ok() const { return data_ != nullptr; }
  char* body() { return data_ + kRequestHeaderSize; }
  // The header's length is size_ minus the header, which is the body_length given to the
  // constructor; for example, kLogonBodySize gives 103.
  void Header(uint8_t version, uint16_t type, uint64_t id) {
    WriteRequestHeader(data_, version, type, id, static_cast<uint32_t>(size_ - kRequestHeaderSize));
  }
  // With no block this returns false without touching the session, so callers log one failure for
  // both a missing block and a refused send.
  bool Send(Session& session) { return ok() && session.Send(data_, size_); }

 private:
  const uint64_t size_;
  const bool secret_;
  char* const data_;
};

// Copies at most `width` bytes of `text`; the block is zero-filled, so the
// rest of the field stays NUL.
void PutText(char* at, const std::string& text, size_t width) {
  // Longer text is cut to the width with no terminator; for example, a 40-character user fills all
  // 32 bytes and the field ends without a NUL.
  std::memcpy(at, text.data(), std::min(text.size(), width));
}

std::string FieldText(const char* field, size_t width) {
  // strnlen is bounded by the field width, so a record field filled to its last byte without a NUL
  // gives width characters instead of reading past the field.
  return std::string(field, strnlen(field, width));
}

bool LoggedOn(const Session& session) { return session.status() == kStatusLoggedOn; }

}  // namespace

const std::string QueryReqSender::_module_name = "QueryReqSender";

// Body layout: source (2 bytes) at 0, heartbeat in ms at 2, user (32) at 6, password (64) at 38,
// encoding at 102, 103 bytes in all. There is no logged-on check, and the outcome is only logged,
// never returned.
void QueryReqSender::Logon(Session& session, const std::string& user, const std::string& password,
                           int heartbeat_seconds, uint8_t encoding, uint32_t source) const {
  FrameBlock frame(kLogonBodySize, /*secret=*/true);
  bool sent = false;
  if (frame.ok()) {
    frame.Header(version_, kMsgLogon, 0);
    char* body = frame.body();
    StoreLe16(body, static_cast<uint16_t>(source));
    // Seconds become milliseconds here; for example, 30 s goes out as 30000.
    StoreLe32(body + 2, static_cast<uint32_t>(heartbeat_seconds * 1000));
    PutText(body + 6, user, 32);
    PutText(body + 38, password, 64);
    body[102] = static_cast<char>(encoding);
    sent = frame.Send(session);
  }
  if (sent) {
    OZM_LOG(wug::log::kInfo, 40000, "Logon",
            "Tcp query client send logon request successfully, session = {1}", session.GetRemark());
  } else {
    OZM_LOG(wug::log::kError, 40001, "Logon",
            "Tcp query client failed to send logon request, session = {1}", session.GetRemark());
  }
}

// An empty body under id 0. It has no status check, so it goes out in any session state.
void QueryReqSender::LogoutReq(Session& session) const {
  FrameBlock frame(0, false);
  if (frame.ok()) frame.Header(version_, kMsgLogout, 0);
  if (frame.Send(session)) {
    OZM_LOG(wug::log::kInfo, 40002, "Logout",
            "Tcp query client send logout request successfully, session = {1}",
            session.GetRemark());
  } else {
    OZM_LOG(wug::log::kError, 40003, "Logout",
            "Tcp query client failed to send logout request, session = {1}", session.GetRemark());
  }
}

void QueryReqSender::SendHBMsg(Session& session) const {
  if (!LoggedOn(session)) return;
  FrameBlock frame(0, false);
  if (frame.ok()) frame.Header(version_, kMsgHeartbeat, 0);
  if (frame.Send(session)) {
    OZM_LOG(wug::log::kDebug, 40004, "Heartbeat",
            "Tcp query client send heartbeat successfully, session = {1}", session.GetRemark());
  } else {
    OZM_LOG(wug::log::kError, 40005, "Heartbeat",
            "Tcp query client fail to send heartbeat, session = {1}", session.GetRemark());
  }
}

// Body layout: code (38) at 0, then date, begin_time and end_time as 32-bit values at 38, 42 and
// 46, 50 bytes in all.
int QueryReqSender::QueryUnionReq(const ReqDefault& req, uint16_t type, Session& session,
                                  uint64_t id) const {
  if (!LoggedOn(session)) return kSendNotLoggedOn;
  // SecurityID combines the market with the code text; the text is read only up to the field's
  // size.
  const std::string code =
      QueryUtils::SecurityID(req.market, FieldText(req.security_code, sizeof(req.security_code)));
  FrameBlock frame(kRangeBodySize, false);
  if (frame.ok()) {
    frame.Header(version_, type, id);
    char* body = frame.body();
    PutText(body, code, 38);
    StoreLe32(body + 38, static_cast<uint32_t>(req.date));
    StoreLe32(body + 42, static_cast<uint32_t>(req.begin_time));
    StoreLe32(body + 46, static_cast<uint32_t>(req.end_time));
  }
  // This branch covers both a missing pool block and a session that refused the frame; both report
  // kSendFailed.
  if (!frame.Send(session)) {
    OZM_LOG(wug::log::kError, 40029, "QueryUnionReq",
            "Failure to send queryUnion request, session = {1}", session.GetRemark());
    return kSendFailed;
  }
  OZM_LOG(wug::log::kInfo, 40027, "QueryUnionReq",
          "send queryUnion request successfully, session = {1}", session.GetRemark());
  // Only the first 38 characters are logged, which is what the frame actually carried.
  OZM_LOG(wug::log::kInfo, 40028, "QueryUnionReq", "The data_type is {1}, security_code is {2}",
          QueryUtils::TransforDataType(type), code.substr(0, 38));
  return kSendOk;
}

int QueryReqSender::QueryKline(const ReqKline& req, uint16_t type, Session& session,
                               uint64_t id) const {
  if (!LoggedOn(session)) return kSendNotLoggedOn;
  const std::string code =
      QueryUtils::SecurityID(req.market, FieldText(req.security_code, sizeof(req.security_code)));
  // HHmmssSSS (more than five digits) goes out as HHmm; the begin time
  // decides for both.
  uint32_t begin_time = req.begin_time;
  uint32_t end_time = req.end_time;
  // For example, a begin of 93000000 and an end of 113000000 go out as 930 and 1130. A begin of
  // 930 leaves both unchanged, even when the end still has more digits.
  if (QueryUtils::QueryIntegerNum(begin_time) > 5) {
    begin_time /= 100000;
    end_time /= 100000;
  }
  // Fields are packed with no padding: one-byte flags at 38, 47 and 52 push the 32-bit values to
  // odd offsets such as 39 and 53, ending at 69 bytes.
  FrameBlock frame(kKlineBodySize, false);
  if (frame.ok()) {
    frame.Header(version_, type, id);
    char* body = frame.body();
    PutText(body, code, 38);
    body[38] = static_cast<char>(req.cq_flag);
    StoreLe32(body + 39, req.cq_date);
    StoreLe32(body + 43, req.qj_flag);
    body[47] = static_cast<char>(req.cyc_type);
    StoreLe32(body + 48, req.cyc_param);
    body[52] = static_cast<char>(req.auto_complete);
    StoreLe32(body + 53, req.begin_date);
    StoreLe32(body + 57, req.end_date);
    StoreLe32(body + 61, begin_time);
    StoreLe32(body + 65, end_time);
  }
  if (!frame.Send(session)) {
    OZM_LOG(wug::log::kError, 40026, "QueryKlineReq",
            "Failure to send kline request, session = {1}", session.GetRemark());
    return kSendFailed;
  }
  OZM_LOG(wug::log::kInfo, 40024, "QueryKlineReq", "send kline request successfully, session = {1}",
          session.GetRemark());
  OZM_LOG(wug::log::kInfo, 40025, "QueryKlineReq", "The data_type is {1}, security_code is {2}",
          QueryUtils::TransforDataType(type), code.substr(0, 38));
  return kSendOk;
}

int QueryReqSender::QueryFutureTickReq(const ReqDefault& req, uint16_t type, Session& session,
                                       uint64_t id) const {
  if (!LoggedOn(session)) return kSendNotLoggedOn;
  // The code is cut to 32 characters here, so the frame and the log line below show the same text.
  const std::string code =
      QueryUtils::SecurityID(req.market, FieldText(req.security_code, sizeof(req.security_code)))
          .substr(0, 32);
  FrameBlock frame(kFutureBodySize, false);
  if (frame.ok()) {
    frame.Header(version_, type, id);
    char* body = frame.body();
    PutText(body, code, 32);
    // Body layout: code (32) at 0, future_arg (2 bytes) at 32, date at 34, begin_time at 38,
    // end_time at 42, 46 bytes in all. The log reports future_arg as the level.
    StoreLe16(body + 32, req.future_arg);
    StoreLe32(body + 34, static_cast<uint32_t>(req.date));
    StoreLe32(body + 38, static_cast<uint32_t>(req.begin_time));
    StoreLe32(body + 42, static_cast<uint32_t>(req.end_time));
  }
  if (!frame.Send(session)) {
    OZM_LOG(wug::log::kError, 40014, "QueryFutureTickReq",
            "Failure to send futureTick request, session = {1}", session.GetRemark());
    return kSendFailed;
  }
  OZM_LOG(wug::log::kInfo, 40012, "QueryFutureTickReq",
          "send futureTick request successfully, session = {1}", session.GetRemark());
  OZM_LOG(wug::log::kInfo, 40013, "QueryFutureTickReq",
          "The data_type is {1}, security_code is {2}, level is {3}",
          QueryUtils::TransforDataType(type), code, uint16_t{req.future_arg});
  return kSendOk;
}

int QueryReqSender::QueryCodeTableReq(uint16_t type, Session& session, uint64_t id,
                                      bool internal) const {
  if (!LoggedOn(session)) return kSendNotLoggedOn;
  FrameBlock frame(0, false);
  // The request has an empty body. An internal request goes out under id 0, which ties it to no
  // caller's id.
  if (frame.ok()) frame.Header(version_, type, internal ? 0 : id);
  if (!frame.Send(session)) {
    OZM_LOG(wug::log::kError, 40023, "QueryCodeTableReq",
            "Failure to send codeTable request, session = {1}", session.GetRemark());
    return kSendFailed;
  }
  OZM_LOG(wug::log::kInfo, 40021, "QueryCodeTableReq",
          "send codeTable request successfully, session = {1}", session.GetRemark());
  OZM_LOG(wug::log::kInfo, 40022, "QueryCodeTableReq", "The data_type is {1}",
          QueryUtils::TransforDataType(type));
  return kSendOk;
}

namespace {

// The stock-information and ex-factor requests: the code text with its
// suffix in a 38-byte body.
bool SendCodeRequest(uint8_t version, const std::string& code, uint16_t type, Session& session,
                     uint64_t id) {
  // The code fills the whole 38-byte body; anything longer is cut. Returns false for a missing
  // block or a refused send alike.
  FrameBlock frame(kCodeBodySize, false);
  if (frame.ok()) {
    frame.Header(version, type, id);
    PutText(frame.body(), code, kCodeBodySize);
  }
  return frame.Send(session);
}

}  // namespace

int QueryReqSender::QueryStockInfoReq(const std::string& code, uint16_t type, Session& session,
                                      uint64_t id) const {
  if (!LoggedOn(session)) return kSendNotLoggedOn;
  // The stock-information and ex-factor writers share this body and differ only in their log codes
  // and texts.
  if (!SendCodeRequest(version_, code, type, session, id)) {
    OZM_LOG(wug::log::kError, 40020, "QueryStockInfoReq",
            "Failure to send stockInfo request, session = {1}", session.GetRemark());
    return kSendFailed;
  }
  OZM_LOG(wug::log::kInfo, 40018, "QueryStockInfoReq",
          "send stockInfo request successfully, session = {1}", session.GetRemark());
  OZM_LOG(wug::log::kInfo, 40019, "QueryStockInfoReq", "The data_type is {1}, security_code is {2}",
          QueryUtils::TransforDataType(type), code.substr(0, kCodeBodySize));
  return kSendOk;
}

int QueryReqSender::QueryExFactorTableReq(const std::string& code, uint16_t type, Session& session,
                                          uint64_t id) const {
  if (!LoggedOn(session)) return kSendNotLoggedOn;
  if (!SendCodeRequest(version_, code, type, session, id)) {
    OZM_LOG(wug::log::kError, 40017, "QueryExFactorTableReq",
            "Failure to send exFactorTable request, session = {1}", session.GetRemark());
    return kSendFailed;
  }
  OZM_LOG(wug::log::kInfo, 40015, "QueryExFactorTableReq",
          "send exFactorTable request successfully, session = {1}", session.GetRemark());
  OZM_LOG(wug::log::kInfo, 40016, "QueryExFactorTableReq",
          "The data_type is {1}, security_code is {2}", QueryUtils::TransforDataType(type),
          code.substr(0, kCodeBodySize));
  return kSendOk;
}

int QueryReqSender::QueryFactorReq(const ReqQueryFactor& req, uint16_t /*type*/, Session& session,
                                   uint64_t id) const {
  if (!LoggedOn(session)) return kSendNotLoggedOn;
  FrameBlock frame(kFactorBodySize, false);
  if (frame.ok()) {
    // The header type is fixed to kFactor, so the type argument never reaches the frame.
    frame.Header(version_, data_type::kFactor, id);
    char* body = frame.body();
    // Each text is read up to its record field's size, then cut to 64 bytes. The three texts sit
    // at 0, 64 and 128, and the four 32-bit times at 192 to 204 make 208 bytes.
    PutText(body, FieldText(req.factor_type, sizeof(req.factor_type)), 64);
    PutText(body + 64, FieldText(req.factor_sub_type, sizeof(req.factor_sub_type)), 64);
    PutText(body + 128, FieldText(req.factor_name, sizeof(req.factor_name)), 64);
    StoreLe32(body + 192, req.begin_date);
    StoreLe32(body + 196, req.end_date);
    StoreLe32(body + 200, req.begin_time);
    StoreLe32(body + 204, req.end_time);
  }
  if (!frame.Send(session)) {
    OZM_LOG(wug::log::kError, 40008, "QueryFactorReq",
            "Failure to send factor request, session = {1}", session.GetRemark());
    return kSendFailed;
  }
  OZM_LOG(wug::log::kInfo, 40006, "QueryFactorReq",
          "send facotr request successfully, session = {1}", session.GetRemark());
  OZM_LOG(wug::log::kInfo, 40007, "QueryFactorReq",
          "The data_type is {1}, factor_type is {2}, factor_sub_type is {3}, factor_name is {4}",
          QueryUtils::TransforDataType(data_type::kFactor),
          FieldText(req.factor_type, sizeof(req.factor_type)),
          FieldText(req.factor_sub_type, sizeof(req.factor_sub_type)),
          FieldText(req.factor_name, sizeof(req.factor_name)));
  return kSendOk;
}

int QueryReqSender::QueryThirdInfo(const ReqQueryThirdInfoDefualt& req, uint16_t type,
                                   Session& session, uint64_t id) const {
  std::map<std::string, std::string> params;
  // The parameters are looked up before the logged-on check, so a task with no stored parameters
  // gets -86 even while the session is down.
  if (!CachaImpl::GetInstance()->GetThirdInfoMap(static_cast<uint64_t>(req.third_task_id),
                                                 params)) {
    return kSendNoThirdInfoParams;
  }
  if (!LoggedOn(session)) return kSendNotLoggedOn;
  const auto function_id = params.find("function_id");
  // A missing function_id entry passes an empty string to ComposeStr.
  const std::string text = QueryUtils::ComposeStr(
      params, function_id != params.end() ? function_id->second : std::string());
  // The parameters may carry anything the application put there; the block is
  // wiped like any other that held caller data.
  FrameBlock frame(static_cast<uint32_t>(text.size()), /*secret=*/true);
  if (frame.ok()) {
    frame.Header(kThirdInfoVersion, data_type::kThirdInfo, id);
    std::memcpy(frame.body(), text.data(), text.size());
  }
  if (!frame.Send(session)) {
    OZM_LOG(wug::log::kError, 40011, "QueryThirdInfo",
            "Failure to send third_info request, session = {1}", session.GetRemark());
    return kSendFailed;
  }
  OZM_LOG(wug::log::kInfo, 40009, "QueryThirdInfo",
          "send third_info request successfully, session = {1}", session.GetRemark());
  OZM_LOG(wug::log::kInfo, 40010, "QueryThirdInfo", "The data_type is {1}, task_id is {2}",
          QueryUtils::TransforDataType(type), int64_t{req.third_task_id});
  return kSendOk;
}

void QueryReqSender::HandRetry(uint64_t id, uint16_t type, Session& session) const {
  CachaImpl* cache = CachaImpl::GetInstance();
  // A request answered or cleared meanwhile is not sent again: rebuilt from
  // an empty record it would carry nothing but zeros.
  uint16_t cached_type = 0;
  // An id cached under a different type is skipped as well, so a record is never rebuilt by the
  // wrong writer.
  if (!cache->GetCachedType(id, cached_type) || cached_type != type) return;
  // The union and kline families are matched first by range, then single types. Each writer checks
  // the logon again, and its result is dropped, so a failed re-send is only logged by that writer.
  if (data_type::IsUnion(type)) {
    QueryUnionReq(cache->GetConvReq(type, id), type, session, id);
  } else if (data_type::IsKline(type)) {
    QueryKline(cache->GetConvReqKline(id), type, session, id);
  } else if (type == data_type::kCodeTable) {
    // The request is sent with internal false, so the re-sent code table keeps the caller's id
    // rather than 0.
    QueryCodeTableReq(type, session, id, false);
  } else if (type == data_type::kStockInfo) {
    QueryStockInfoReq(cache->GetConvCode(type, id), type, session, id);
  } else if (type == data_type::kExFactorTable) {
    QueryExFactorTableReq(cache->GetConvCode(type, id), type, session, id);
  } else if (type == data_type::kFutureTick) {
    // Future-tick requests are read back through the same GetConvReq call as union requests, keyed
    // by their own type.
    QueryFutureTickReq(cache->GetConvReq(type, id), type, session, id);
  } else if (type == data_type::kFactor) {
    QueryFactorReq(cache->GetConvFactor(id), type, session, id);
  } else if (type == data_type::kThirdInfo) {
    QueryThirdInfo(cache->GetReqThirdInfo(id), type, session, id);
  }
}

}  // namespace ozm::modules::query
