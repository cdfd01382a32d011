#include "internet/push/push_decoder.h"

#include <chrono>
#include <exception>
#include <list>
#include <stdexcept>
#include <utility>

#include "common/log_call.h"
#include "internet/convert/utils.h"
#include "internet/core/check_permission.h"
#include "internet/core/handle_file.h"
#include "internet/core/indicator_collect.h"
#include "internet/core/session.h"
#include "internet/core/tevn_tables.h"
#include "internet/push/push_request_cache.h"
#include "internet/push/push_send_request.h"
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
constexpr uint32_t kTypeUsedWeekFlow = 108;
constexpr uint32_t kTypeCodeList = 109;
constexpr uint32_t kTypePassword = 110;

const std::unordered_map<std::string, uint32_t>& MessageTypes() {
  static const std::unordered_map<std::string, uint32_t> table = {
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
  if (!object.IsObject()) throw std::runtime_error(std::string("no object around <") + name + ">");
  const auto found = object.FindMember(name);
  if (found == object.MemberEnd())
    throw std::runtime_error(std::string("member <") + name + "> missing");
  return found->value;
}

std::string Text(const rapidjson::Value& object, const char* name) {
  const rapidjson::Value& value = Member(object, name);
  if (!value.IsString())
    throw std::runtime_error(std::string("member <") + name + "> is not a text");
  return std::string(value.GetString(), value.GetStringLength());
}

uint64_t Unsigned(const rapidjson::Value& object, const char* name) {
  const rapidjson::Value& value = Member(object, name);
  if (!value.IsUint64()) {
    throw std::runtime_error(std::string("member <") + name + "> is not an unsigned integer");
  }
  return value.GetUint64();
}

template <size_t N>
void CopyField(char (&field)[N], const std::string& text) {
  const size_t length = std::min(text.size(), N);
  std::memcpy(field, text.data(), length);
  std::memset(field + length, 0, N - length);
}

// "type:sub{name;name}|sub{name}" into the factor map. A part without its
// braces throws std::out_of_range, which fails the logon answer.
void AddFactorPermission(const std::string& text, LogonResponse::FactorPermission& map) {
  const size_t colon = text.find(':');
  const std::string type = colon == std::string::npos ? text : text.substr(0, colon);
  const std::string rest = colon == std::string::npos ? text : text.substr(colon + 1);
  std::vector<std::string> parts;
  Utils::SplitList(rest, parts);  // '|' with empty parts kept
  for (const std::string& part : parts) {
    const size_t open = part.find('{');
    const size_t close = part.find('}');
    if (open == std::string::npos || close == std::string::npos || close < open) {
      throw std::out_of_range("factor_type <" + text + "> has a part without its braces");
    }
    const std::string sub = part.substr(0, open);
    const std::string names = part.substr(open + 1, close - open - 1);
    auto& set = map[type][sub];
    size_t begin = 0;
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
                         std::shared_ptr<IndicatorCollect> indicator,
                         std::shared_ptr<AutoResetEvent> reconnect_event,
                         std::shared_ptr<OtherRequestCache> other_cache)
    : session_(std::move(session)),
      request_cache_(std::move(request_cache)),
      permission_(std::move(permission)),
      indicator_(std::move(indicator)),
      reconnect_event_(std::move(reconnect_event)),
      other_cache_(std::move(other_cache)) {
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

PushDecoder::~PushDecoder() { Release(); }

int PushDecoder::Init(const ITEVNspi* spi, const std::string& server, const HideCfg& cfg) {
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
  if (cfg.groups.empty()) {
    OZM_LOG(wug::log::kError, 20407, "Init check", "event_ create failed, Init failed");
    return Failure;
  }
  for (const auto& [id, group_cfg] : cfg.groups) {
    Group& group = groups_[id];
    group.queue_size = group_cfg.queue_size;
    group.event = std::make_shared<AutoResetEvent>();
    group.queue = wug::variant::SPSCQueueImpl::Create("tevn_data", group_cfg.queue_size,
                                                      sizeof(PushDocument*));
    if (group.queue == nullptr) {
      OZM_LOG(wug::log::kError, 20408, "Init check",
              "worker_queue_[{1}] create failed, Init failed", id);
      return Failure;
    }
  }
  // Unknown tags, the password answer and names without a group go to the
  // group of "Other" (the lowest group when "Other" has none).
  const auto other = data_types_.find("Other");
  fallback_group_ = other != data_types_.end() && groups_.count(other->second) != 0
                        ? other->second
                        : groups_.begin()->first;
  for (auto& [id, group] : groups_) {
    try {
      const uint16_t group_id = id;
      group.worker = std::thread([this, group_id] { Dojob(group_id); });
    } catch (const std::exception&) {
      OZM_LOG(wug::log::kError, 20409, "Init check",
              "worker_thread_[{1}] create failed, Init failed", id);
      return Failure;
    }
    OZM_LOG(wug::log::kInfo, 20410, "Init", "event {1} create success", id);
  }
  OZM_LOG(wug::log::kInfo, 20411, "Init check", "PushDecoder Init success");
  return 0;
}

bool PushDecoder::PushMsg(std::unique_ptr<PushDocument> document) {
  if (document == nullptr || groups_.empty()) return false;
  const DocumentHeader& header = document->header;
  const std::string tag = !header.tag.empty()           ? header.tag
                          : !header.factor_type.empty() ? std::string("kFactor")
                                                        : std::string();
  uint16_t group_id = fallback_group_;
  const auto route = routes_.find(tag);
  if (route != routes_.end()) {
    const auto type = data_types_.find(route->second);
    if (type != data_types_.end() && groups_.count(type->second) != 0) group_id = type->second;
  }
  Group& group = groups_.at(group_id);
  PushDocument* raw = document.release();
  for (;;) {
    if (group.queue->TryPush(&raw) == wug::variant::kQueueOk) {
      group.event->signal();
      return true;
    }
    if (!running_.load()) {
      OZM_LOG_GATED(queue_gate_, wug::log::kError, 20413, "OnMessage",
                    "PushDecoder push queue <{1}> failed, error code<{2}>", group_id, 1);
      delete raw;
      return false;
    }
    indicator_->SendQueueInfo(group.queue_size, group_id, "PushQueue");
    OZM_LOG_GATED(queue_gate_, wug::log::kWarn, 20412, "OnMessage",
                  "PushDecoder push queue <{1}> failed, queue size <{2}> is full", group_id,
                  group.queue_size);
    // The I/O thread holds back rather than dropping: TCP pushes back on the
    // gateway while the worker catches up.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

void PushDecoder::Dojob(uint16_t group_id) {
  OZM_LOG(wug::log::kInfo, 20414, "PushDecoder check", "PushDecoder thread <{1}> is start",
          group_id);
  Group& group = groups_.at(group_id);
  while (running_.load()) {
    group.event->wait();
    PushDocument* document = nullptr;
    while (running_.load() && group.queue->TryPop(&document) == wug::variant::kQueueOk) {
      if (document == nullptr) continue;
      std::unique_ptr<PushDocument> owned(document);
      try {
        HandleMessage(*owned);
      } catch (...) {
        // A handler's failure must not end the worker.
      }
    }
  }
  OZM_LOG(wug::log::kInfo, 20415, "PushDecoder check", "PushDecoder thread <{1}> is exit",
          group_id);
}

void PushDecoder::HandleMessage(const PushDocument& document) {
  const DocumentHeader& header = document.header;
  const bool from_tag = !header.tag.empty();
  const std::string tag = from_tag                      ? header.tag
                          : !header.factor_type.empty() ? std::string("kFactor")
                                                        : std::string();
  const uint64_t id = from_tag && header.has_id ? header.id : 0;
  const int32_t status = from_tag && header.has_status ? static_cast<int32_t>(header.status) : 0;
  const auto& types = MessageTypes();
  const auto found = types.find(tag);
  const uint32_t type = found == types.end() ? 0 : found->second;

  try {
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

  if (!session_->EqualStatus(kSessionLogon)) return;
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
    case kTypeCodeList:
    default:
      // Market data, factor pushes and code-table answers: not handled in
      // this build.
      return;
  }
}

void PushDecoder::HandleOnRspLogon(uint64_t id, const rapidjson::Document& doc) {
  if (!session_->EqualLogonId(id)) return;
  const rapidjson::Value& status_value = Member(doc, "status");
  if (!status_value.IsInt()) throw std::runtime_error("member <status> is not an integer");
  const int32_t status = status_value.GetInt();
  if (status != 0) {
    if (session_->EqualStatus(kSessionLogon)) return;
    const char* reason = ServerStatusText(status);
    OZM_LOG(wug::log::kError, 20439, "HandleLogonResponse",
            "HandleLogonResponse Logon failed, id[{1}], status[{2}], reason<{3}>", id, status,
            reason != nullptr ? reason : "");
    session_->SetStatus(kSessionLogonFailed);
    if (status == -97 || status == -95 || status == -94 || status == -86) {
      session_->SetStatus(kSessionExit);
      reconnect_event_->signal();
    }
    return;
  }

  const rapidjson::Value& headers = Member(doc, "headers");
  const rapidjson::Value& data = Member(doc, "data");
  const std::string token = Text(headers, "token");
  session_->SetToken(token);

  const auto virtual_ip = data.FindMember("virtual_ip");
  if (virtual_ip != data.MemberEnd() && virtual_ip->value.IsString()) {
    const std::string address(virtual_ip->value.GetString(), virtual_ip->value.GetStringLength());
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
  }

  LogonResponse response;
  response.id = id;
  response.subscribe_limit_num = static_cast<uint32_t>(Unsigned(data, "subscribe_limit_num"));
  response.push_bandwidth = Unsigned(data, "push_bandwidth");
  response.query_bandwidth = Unsigned(data, "query_bandwidth");
  response.total_week_flow = Unsigned(data, "total_control");
  response.used_week_flow =
      Utils::DoubleRound(static_cast<double>(Unsigned(data, "used_week_flow")) / 1000000000.0, 2);
  CopyField(response.token, token);
  const std::string permission_code = Text(data, "permission_code");
  CopyField(response.permission_code, permission_code);
  const rapidjson::Value& factor_types = Member(doc, "factor_type");
  if (!factor_types.IsArray()) throw std::runtime_error("member <factor_type> is not an array");
  for (const rapidjson::Value& entry : factor_types.GetArray()) {
    if (!entry.IsString()) throw std::runtime_error("a factor_type entry is not a text");
    AddFactorPermission(std::string(entry.GetString(), entry.GetStringLength()),
                        response.factor_permission);
  }
  const std::string function_ids = Text(data, "function_id_permission");
  if (!function_ids.empty()) {
    std::vector<std::string> pieces;
    Utils::SplitList(function_ids, pieces);
    response.function_id_permission.assign(pieces.begin(), pieces.end());
  }

  subscribe_limit_.store(response.subscribe_limit_num);
  permission_->UpdatePermission(permission_code, function_ids, response.factor_permission);

  std::map<uint64_t, CacheSubscribe> total;
  request_cache_->GetTotalSubscribe(total);
  for (const auto& [request_id, entry] : total) {
    send_request_->SendSubRequest(entry, session_);
    request_cache_->TimeoutRequestAdd(entry);
  }
  std::unordered_map<uint64_t, OtherReq> passwords;
  other_cache_->GetTotalRequest(passwords);
  for (const auto& [request_id, entry] : passwords) {
    if (entry.resend_hold == 0) {
      send_request_->SendUpadatePasswordRequest(request_id, entry.req, session_);
    }
  }
  OZM_LOG(wug::log::kInfo, 20441, "HandleLogonResponse",
          "HandleLogonResponse Logon success! id[{1}]", id);
  try {
    const_cast<ITEVNspi*>(spi_)->OnLogon(response);
  } catch (...) {
    // The application's failure must not end the worker.
  }
  indicator_->SendLogonInfo();
  session_->SetStatus(kSessionLogon);
  if (!total.empty()) {
    OZM_LOG(wug::log::kInfo, 20442, "Send TotalSubRequest", "Send Total subscribe successfully");
  }
}

void PushDecoder::CountSuccess(uint32_t type) {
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
      const int32_t code = status == -97   ? UserNotExist
                           : status == -95 ? VerifyFailure
                           : status == -99 ? TimeoutExit
                                           : Failure;
      other_cache_->UpdateErrorCode(id, code);
    }
    other_cache_->Signal(id);
  } catch (const std::exception& e) {
    OZM_LOG(wug::log::kError, 20447, "HandleMessage Notice", "error<{1}>", e.what());
  }
}

void PushDecoder::HandleFlowLimit() {
  OZM_LOG(wug::log::kError, 20421, "HandleMessage Notice",
          "OnFlowLimit, This user WeekFlow is out of use, push will not try to reconnect");
  session_->SetStatus(kSessionExit);
  reconnect_event_->signal();
}

void PushDecoder::FreeQueued() {
  for (auto& [id, group] : groups_) {
    if (group.queue == nullptr) continue;
    PushDocument* document = nullptr;
    while (group.queue->TryPop(&document) == wug::variant::kQueueOk) delete document;
    wug::variant::SPSCQueueImpl::Delete(group.queue);
    group.queue = nullptr;
  }
}

int PushDecoder::Release() {
  if (!running_.exchange(false)) return 0;
  OZM_LOG(wug::log::kInfo, 20422, "Release status", "Start to release PushDecoder");
  for (auto& [id, group] : groups_) {
    if (group.event != nullptr) group.event->signal();
  }
  for (auto& [id, group] : groups_) {
    if (group.worker.joinable()) group.worker.join();
  }
  FreeQueued();
  OZM_LOG(wug::log::kInfo, 20423, "Release status", "Release PushDecoder succesful");
  return 0;
}

}  // namespace tevn
}  // namespace ozm
