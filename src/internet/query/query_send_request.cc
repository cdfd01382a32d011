/*
 * Builds the JSON requests of the query channel and hands each to the session. Begin writes the
 * "headers" object from the session's settings and then the method name, each Send* method adds
 * its parameters, and Send passes the finished text to Session::SendMsg. SendRequest re-sends a
 * cached request by copying its stored bytes back into the typed request of its kind. The
 * tripartite request needs an array, so it is written directly with rapidjson in the same member
 * order, and its buffer is wiped after the copy.
 */
#include "internet/query/query_send_request.h"

#include <openssl/crypto.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>

#include "internet/core/wire_conventions.h"

namespace ozm {
namespace tevn {
namespace {

// A fixed-width text field up to its first NUL.
template <size_t N>
RequestWriter& Field(RequestWriter& writer, const char* key, const char (&field)[N]) {
  // strnlen is bounded by the array width, so a field filled to the last byte with no NUL is read
  // as exactly N characters and never past the array.
  return writer.Text(key, field, strnlen(field, N));
}

// A null session gives false before the message is finished, so nothing is sent.
bool Send(RequestWriter& writer, const std::shared_ptr<Session>& session) {
  if (!session) return false;
  return session->SendMsg(writer.Finish());
}

// Starts a request: headers from the session's settings, then the method.
void Begin(RequestWriter& writer, uint64_t id, const std::shared_ptr<Session>& session,
           const char* method) {
  // With a null session the settings stay default-built, so the headers carry default user name
  // and token; Send then refuses the message anyway.
  SessionCfg cfg;
  if (session) cfg = session->GetCfg();
  WriteRequestHeaders(writer, id, cfg.username, cfg.token, true).End();
  writer.Method(method);
}

}  // namespace

bool QuerySendRequest::SendKlineRequest(uint64_t id, const ReqKline& req,
                                        const std::shared_ptr<Session>& session) {
  RequestWriter writer;
  Begin(writer, id, session, "ReqGetKline");
  writer.BeginParams();
  Field(writer, "security_code", req.security_code);
  writer.Uint("market_type", req.market_type)
      .Uint("cq_flag", req.cq_flag)
      .Uint("auto_complete", req.auto_complete)
      .Uint("period_type", req.period_type)
      .Uint("begin_date", req.begin_date)
      .Uint("end_date", req.end_date)
      .Uint("begin_time", req.begin_time)
      .Uint("end_time", req.end_time)
      .End();
  return Send(writer, session);
}

bool QuerySendRequest::SendSnapshotRequest(uint64_t id, const ReqSnapshot& req,
                                           const std::shared_ptr<Session>& session) {
  RequestWriter writer;
  Begin(writer, id, session, "ReqGetSnapshot");
  writer.BeginParams();
  Field(writer, "security_code", req.security_code);
  writer.Uint("market_type", req.market_type)
      .Uint("date", req.date)
      .Uint("begin_time", req.begin_time)
      .Uint("end_time", req.end_time)
      .End();
  return Send(writer, session);
}

bool QuerySendRequest::SendFactorRequest(uint64_t id, const ReqFactor& req,
                                         const std::shared_ptr<Session>& session) {
  RequestWriter writer;
  Begin(writer, id, session, "ReqGetFactor");
  writer.BeginParams();
  Field(writer, "factor_type", req.factor_type);
  Field(writer, "factor_sub_type", req.factor_sub_type);
  Field(writer, "factor_name", req.factor_name);
  writer.Uint("begin_date", req.begin_date)
      .Uint("end_date", req.end_date)
      .Uint("begin_time", req.begin_time)
      .Uint("end_time", req.end_time)
      .End();
  return Send(writer, session);
}

bool QuerySendRequest::SendExFactorRequest(uint64_t id, const char* security_code,
                                           const std::shared_ptr<Session>& session) {
  RequestWriter writer;
  Begin(writer, id, session, "ReqGetExFactor");
  writer.BeginParams();
  // A null code is sent as empty text, and the bound of 32 keeps an unterminated code from being
  // read past its 32 bytes.
  const size_t length = security_code == nullptr ? 0 : strnlen(security_code, 32);
  writer.Text("security_code", security_code == nullptr ? "" : security_code, length).End();
  return Send(writer, session);
}

bool QuerySendRequest::SendRequest(uint64_t id, const CacheQueryReq& req,
                                   const std::shared_ptr<Session>& session) {
  switch (req.type) {
    case kQueryKline: {
      ReqKline kline;
      // The cached request is a plain byte array, so it is copied into a properly aligned struct
      // rather than cast in place.
      std::memcpy(&kline, req.request, sizeof(kline));
      return SendKlineRequest(id, kline, session);
    }
    case kQuerySnapshot: {
      ReqSnapshot snapshot;
      std::memcpy(&snapshot, req.request, sizeof(snapshot));
      return SendSnapshotRequest(id, snapshot, session);
    }
    case kQueryFactor: {
      ReqFactor factor;
      std::memcpy(&factor, req.request, sizeof(factor));
      return SendFactorRequest(id, factor, session);
    }
    case kQueryExFactor: {
      // The array is one byte wider than the copy and zero-filled, so a code using all 32 bytes
      // still ends in a NUL for SendExFactorRequest.
      char code[33] = {0};
      std::memcpy(code, req.request, 32);
      return SendExFactorRequest(id, code, session);
    }
    // kQueryThirdInfo lands here too, because its stored request holds only a task id and not the
    // parameters needed to rebuild it.
    default:
      return false;
  }
}

bool QuerySendRequest::SendRecoveryRequest(uint64_t id, const std::string& packs,
                                           const std::shared_ptr<Session>& session) {
  RequestWriter writer;
  Begin(writer, id, session, "ReqGetPackage");
  writer.BeginParams().Text("pack_num", packs).End();
  return Send(writer, session);
}

bool QuerySendRequest::SendCompleteNotice(uint64_t id, const std::shared_ptr<Session>& session) {
  RequestWriter writer;
  Begin(writer, id, session, "ReqGetComplete");
  return Send(writer, session);
}

bool QuerySendRequest::SendThirdInfoRequest(uint64_t id, Params& params,
                                            const std::shared_ptr<Session>& session) {
  // The session is checked before GetCfg is called, since this path reads the settings directly
  // rather than through Begin.
  if (!session) return false;
  auto function_id = params.find("function_id");
  // params is taken by reference, so the caller's map keeps the empty "function_id" entry this
  // adds.
  if (function_id == params.end()) function_id = params.emplace("function_id", "").first;
  const SessionCfg cfg = session->GetCfg();

  // The envelope writer has no arrays, so this one message is written here
  // with the same conventions (lengths kept, standard escapes, buffer wiped).
  rapidjson::StringBuffer buffer;
  {
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    // The explicit length keeps any embedded NUL in keys, values or the token instead of cutting
    // the text short.
    auto text = [&w](const std::string& s) {
      w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
    };
    w.StartObject();
    w.Key("headers");
    w.StartObject();
    w.Key("id");
    w.Uint64(id);
    w.Key("userName");
    text(cfg.username);
    w.Key("token");
    text(cfg.token);
    w.EndObject();
    w.Key("method");
    w.String("ReqGetThirdInfo");
    w.Key("function_id");
    text(function_id->second);
    w.Key("item");
    w.StartArray();
    // Items follow the unordered_map's iteration order, which the caller cannot control.
    for (const auto& param : params) {
      // function_id already appears as a top-level member, so it is left out of the item list.
      if (param.first == "function_id") continue;
      w.StartObject();
      w.Key("key");
      text(param.first);
      w.Key("value");
      text(param.second);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  std::string message(buffer.GetString(), buffer.GetSize());
  // The message is copied out first and the buffer is wiped afterwards, so the token does not
  // remain in the buffer's memory once it is freed.
  OPENSSL_cleanse(const_cast<char*>(buffer.GetString()), buffer.GetSize());
  return session->SendMsg(std::move(message));
}

}  // namespace tevn
}  // namespace ozm
