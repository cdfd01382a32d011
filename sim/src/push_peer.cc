/*
 * Speaks the push protocol for the simulator: incoming bytes are cut into frames and items, each
 * item is logged with its connection index for tests and MarketPlatform, and logon, password and
 * heartbeat items get scripted answers. The static builders go the other way, laying out records
 * at fixed byte offsets, packing them into items with a type, count and record length, and
 * wrapping items in a frame header. Answers come first from per-kind queues, then from a default;
 * mu_ guards the queues, the request log and the counters tests wait on.
 */
#include "sim/push_peer.h"

#include <algorithm>
#include <utility>

#include "wire_bytes.h"

namespace sim {
namespace {

using wire_bytes::FieldText;
using wire_bytes::GetLe;
using wire_bytes::PutLe;
using wire_bytes::PutText;

// Bytes the client does not read are filled with this, so that a read at a
// wrong offset shows.
constexpr char kUnreadFiller = static_cast<char>(0xEE);

}  // namespace

bool ParseLogonRequest(const Bytes& payload, PushLogonRequest* out) {
  // At least one byte past the fixed part is required, room for the authority text's terminator.
  if (payload.size() < push::kLogonFixedSize + 1) return false;
  out->heartbeat_ms = GetLe<uint32_t>(payload, 0);
  out->compress = GetLe<uint32_t>(payload, 4);
  out->username = FieldText(payload, 8, 64);
  out->password = FieldText(payload, 72, 128);
  // True when every byte from 200 to 455 is zero.
  out->gap_zero = payload.find_first_not_of('\0', 200) >= 456;
  out->token = FieldText(payload, 456, 128);
  const Bytes tail = payload.substr(push::kLogonFixedSize);
  out->authority = tail.substr(0, tail.find('\0'));
  // Holds only when the tail is the text plus exactly one NUL: a missing terminator or bytes after
  // it both give false.
  out->authority_terminated = out->authority.size() + 1 == tail.size();
  return true;
}

bool ParseSubscription(const Bytes& payload, PushSubscription* out) {
  // Subscription, factor and password records must have their exact size, so records from a
  // wrongly sized item are refused.
  if (payload.size() != push::kSubscriptionSize) return false;
  out->flag = GetLe<uint64_t>(payload, 0);
  // Flag in bytes 0 to 7, market in byte 8, code in the 16 bytes from 9.
  out->market = static_cast<uint8_t>(payload[8]);
  out->security_code = FieldText(payload, 9, 16);
  return true;
}

bool ParseFactorRequest(const Bytes& payload, PushFactorRequest* out) {
  if (payload.size() != push::kFactorRequestSize) return false;
  out->factor_type = FieldText(payload, 0, 64);
  out->factor_sub_type = FieldText(payload, 64, 64);
  out->factor_name = FieldText(payload, 128, 64);
  return true;
}

bool ParsePasswordRequest(const Bytes& payload, PushPasswordRequest* out) {
  if (payload.size() != push::kPasswordRequestSize) return false;
  out->username = FieldText(payload, 0, 32);
  out->old_password = FieldText(payload, 32, 64);
  out->new_password = FieldText(payload, 96, 64);
  return true;
}

// Both defaults answer code 0; MarketPlatform replaces them with its own texts.
PushPeer::PushPeer(Loop& loop)
    : Peer(loop),
      default_logon_answer_(Answer{0, "logon success"}),
      default_password_answer_(Answer{0, "success"}) {}

PushPeer::~PushPeer() { Stop(); }

// Queued answers are used one per request before the default; a queued std::nullopt leaves that
// request unanswered.
void PushPeer::QueueLogonAnswer(std::optional<Answer> answer) {
  std::lock_guard<std::mutex> lock(mu_);
  logon_answers_.push_back(std::move(answer));
}

void PushPeer::SetDefaultLogonAnswer(std::optional<Answer> answer) {
  std::lock_guard<std::mutex> lock(mu_);
  default_logon_answer_ = std::move(answer);
}

void PushPeer::QueuePasswordAnswer(std::optional<Answer> answer) {
  std::lock_guard<std::mutex> lock(mu_);
  password_answers_.push_back(std::move(answer));
}

void PushPeer::SetDefaultPasswordAnswer(std::optional<Answer> answer) {
  std::lock_guard<std::mutex> lock(mu_);
  default_password_answer_ = std::move(answer);
}

void PushPeer::SetEchoHeartbeats(bool echo) {
  std::lock_guard<std::mutex> lock(mu_);
  echo_heartbeats_ = echo;
}

// Only the next request of this type closes the connection; React clears the setting when it
// fires.
void PushPeer::CloseAfterRequest(uint16_t msg_type) {
  std::lock_guard<std::mutex> lock(mu_);
  close_after_ = msg_type;
}

// A copy of every item received so far, from all connections, in arrival order.
std::vector<PushRequest> PushPeer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::vector<PushRequest> PushPeer::Requests(uint16_t msg_type) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<PushRequest> found;
  for (const PushRequest& request : requests_) {
    if (request.msg_type == msg_type) found.push_back(request);
  }
  return found;
}

bool PushPeer::WaitForRequests(uint16_t msg_type, size_t count, Millis timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    return static_cast<size_t>(std::count_if(
               requests_.begin(), requests_.end(),
               [&](const PushRequest& request) { return request.msg_type == msg_type; })) >= count;
  });
}

size_t PushPeer::malformed_frames() const {
  std::lock_guard<std::mutex> lock(mu_);
  return malformed_frames_;
}

std::shared_ptr<Connection> PushPeer::Latest() const {
  const auto connections = Connections();
  return connections.empty() ? nullptr : connections.back();
}

void PushPeer::OnConnection(const std::shared_ptr<Connection>& conn) {
  std::lock_guard<std::mutex> lock(mu_);
  // Adopt has already listed the connection.
  index_of_[conn.get()] = ConnectionCount() - 1;
}

// Handles every complete frame buffered so far and returns once less than a whole frame remains.
void PushPeer::OnData(const std::shared_ptr<Connection>& conn) {
  for (;;) {
    const Bytes pending = conn->Pending();
    if (pending.size() < push::kFrameHeaderSize) return;
    const auto body_length = GetLe<uint32_t>(pending, 0);
    // A body length over the limit is counted as malformed and the connection is aborted.
    if (body_length > push::kMaxFrameBody) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        ++malformed_frames_;
      }
      conn->Abort();
      return;
    }
    const size_t frame_size = push::kFrameHeaderSize + body_length;
    if (pending.size() < frame_size) return;
    // The frame leaves the buffer before it is parsed, so a malformed frame is not read twice.
    conn->Consume(frame_size);

    PushRequest head;
    head.frame = pending.substr(0, frame_size);
    head.header_length = GetLe<uint16_t>(head.frame, 4);
    head.major = static_cast<uint8_t>(head.frame[6]);
    head.minor = static_cast<uint8_t>(head.frame[7]);
    head.compress = static_cast<uint8_t>(head.frame[8]);
    head.reserved = static_cast<uint8_t>(head.frame[9]);
    // A bad header is counted, but its items are still parsed and logged.
    bool malformed =
        head.header_length != push::kFrameHeaderSize || head.major != 1 || head.minor != 1;

    std::vector<PushRequest> items;
    size_t pos = push::kFrameHeaderSize;
    // Items follow each other to the end of the body; each carries a copy of the frame and its
    // header fields.
    while (pos < frame_size) {
      if (frame_size - pos < push::kItemHeaderSize) {
        malformed = true;
        break;
      }
      PushRequest item = head;
      item.msg_type = GetLe<uint16_t>(head.frame, pos);
      item.msg_cnt = GetLe<uint16_t>(head.frame, pos + 2);
      item.msg_len = GetLe<uint16_t>(head.frame, pos + 4);
      pos += push::kItemHeaderSize;
      // Computed in size_t so the product cannot wrap: 65535 x 65535 still fits even in 32 bits.
      const size_t payload = size_t{item.msg_cnt} * item.msg_len;
      // A truncated item ends parsing, and the items before it are still kept.
      if (frame_size - pos < payload) {
        malformed = true;
        break;
      }
      item.payload = head.frame.substr(pos, payload);
      pos += payload;
      items.push_back(std::move(item));
    }

    {
      std::lock_guard<std::mutex> lock(mu_);
      const auto index = index_of_.find(conn.get());
      for (PushRequest& item : items) {
        // A connection missing from index_of_ is logged as index 0.
        item.connection = index != index_of_.end() ? index->second : 0;
        requests_.push_back(item);
      }
      if (malformed) ++malformed_frames_;
    }
    cv_.notify_all();
    // Answers go out after mu_ is released and waiters are woken, in item order.
    for (const PushRequest& item : items) React(conn, item);
  }
}

std::optional<PushPeer::Answer> PushPeer::NextAnswer(std::deque<std::optional<Answer>>& queue,
                                                     const std::optional<Answer>& fallback) {
  // An empty queue falls back to the default, which may itself be std::nullopt.
  if (queue.empty()) return fallback;
  std::optional<Answer> answer = std::move(queue.front());
  queue.pop_front();
  return answer;
}

void PushPeer::React(const std::shared_ptr<Connection>& conn, const PushRequest& request) {
  std::optional<Answer> answer;
  bool echo = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A matching request aborts the connection and gets no answer.
    if (close_after_ && *close_after_ == request.msg_type) {
      close_after_.reset();
      conn->Abort();
      return;
    }
    switch (request.msg_type) {
      case push::kLogonRequest:
        answer = NextAnswer(logon_answers_, default_logon_answer_);
        break;
      case push::kPassword:
        answer = NextAnswer(password_answers_, default_password_answer_);
        break;
      case push::kHeartbeat:
        echo = echo_heartbeats_;
        break;
      default:
        break;
    }
  }
  // Only a present answer is sent; heartbeats are echoed only when echoing is on.
  if (request.msg_type == push::kLogonRequest && answer) {
    conn->Send(Frame(LogonAnswerItem(answer->code, answer->text)));
  } else if (request.msg_type == push::kPassword && answer) {
    conn->Send(Frame(PasswordAnswerItem(answer->code, answer->text)));
  } else if (echo) {
    conn->Send(Frame(HeartbeatItem()));
  }
}

// options.body_length lets a frame announce a length other than its items' size; byte 9 stays
// zero.
Bytes PushPeer::Frame(const Bytes& items, const PushFrameOptions& options) {
  Bytes frame(push::kFrameHeaderSize, '\0');
  PutLe<uint32_t>(frame, 0, options.body_length.value_or(static_cast<uint32_t>(items.size())));
  PutLe<uint16_t>(frame, 4, options.header_length);
  frame[6] = static_cast<char>(options.major);
  frame[7] = static_cast<char>(options.minor);
  frame[8] = static_cast<char>(options.compress);
  return frame + items;
}

// The header records count and record length; the payload is appended as given.
Bytes PushPeer::Item(uint16_t msg_type, uint16_t msg_cnt, uint16_t msg_len, const Bytes& payload) {
  Bytes header(push::kItemHeaderSize, '\0');
  PutLe<uint16_t>(header, 0, msg_type);
  PutLe<uint16_t>(header, 2, msg_cnt);
  PutLe<uint16_t>(header, 4, msg_len);
  return header + payload;
}

Bytes PushPeer::LogonAnswerItem(int32_t code, const std::string& text) {
  // Bytes 0 to 7 mean nothing to the client.
  Bytes payload(push::kLogonAnswerSize, '\0');
  PutLe<int32_t>(payload, 8, code);
  // Code at byte 8, text in the 255-byte field from byte 12.
  PutText(payload, 12, text, 255);
  return Item(push::kLogonAnswer, 1, push::kLogonAnswerSize, payload);
}

Bytes PushPeer::LogoutItem() { return Item(push::kLogout, 1, 0, Bytes()); }

Bytes PushPeer::HeartbeatItem() { return Item(push::kHeartbeat, 1, 0, Bytes()); }

Bytes PushPeer::PasswordAnswerItem(int32_t code, const std::string& text) {
  Bytes payload(push::kPasswordAnswerSize, '\0');
  PutLe<int32_t>(payload, 0, code);
  PutText(payload, 4, text, 255);
  return Item(push::kPassword, 1, push::kPasswordAnswerSize, payload);
}

Bytes PushPeer::KLineRecord(const WireKLine& kline) {
  Bytes record(push::kKLineSize, '\0');
  PutText(record, 0, kline.security_code, 16);
  record.replace(16, 16, 16, 'Z');  // the code field's second half is not read
  // Market at byte 32, then ten 64-bit fields every 8 bytes from 33 to 112.
  record[32] = static_cast<char>(kline.market);
  PutLe<int64_t>(record, 33, kline.orig_time);
  PutLe<int64_t>(record, 41, kline.kline_time);
  PutLe<int64_t>(record, 49, kline.open);
  PutLe<int64_t>(record, 57, kline.high);
  PutLe<int64_t>(record, 65, kline.low);
  PutLe<int64_t>(record, 73, kline.close);
  PutLe<int64_t>(record, 81, kline.volume);
  PutLe<int64_t>(record, 89, kline.total_volume);
  PutLe<int64_t>(record, 97, kline.value);
  PutLe<int64_t>(record, 105, kline.total_value);
  return record;
}

Bytes PushPeer::KLineItem(uint16_t msg_type, const std::vector<WireKLine>& klines,
                          uint16_t record_length) {
  Bytes payload;
  for (const WireKLine& kline : klines) {
    Bytes record = KLineRecord(kline);
    // Each record is zero-padded or cut to record_length, the length the item header announces.
    record.resize(record_length, '\0');
    payload += record;
  }
  return Item(msg_type, static_cast<uint16_t>(klines.size()), record_length, payload);
}

Bytes PushPeer::SnapshotDeriveRecord(const WireSnapshotDerive& s) {
  // Starts as all filler, and only the fields written below change it, so gaps such as bytes 25 to
  // 32 and 81 to 408 keep the filler.
  Bytes record(push::kSnapshotDeriveSize, kUnreadFiller);
  record[0] = static_cast<char>(s.market_type);
  // The code field is zeroed first, so bytes after a short code are NUL rather than filler.
  record.replace(1, 16, 16, '\0');
  PutText(record, 1, s.security_code, 16);
  PutLe<int64_t>(record, 17, s.orig_time);
  PutLe<int64_t>(record, 33, s.pre_close_price);
  PutLe<int64_t>(record, 41, s.open_price);
  PutLe<int64_t>(record, 49, s.high_price);
  PutLe<int64_t>(record, 57, s.low_price);
  PutLe<int64_t>(record, 65, s.last_price);
  PutLe<int64_t>(record, 73, s.close_price);
  PutLe<int64_t>(record, 409, s.total_volume_trade);
  PutLe<int64_t>(record, 417, s.total_value_trade);
  PutLe<int64_t>(record, 425, s.total_bid_volume);
  PutLe<int64_t>(record, 433, s.total_offer_volume);
  PutLe<int64_t>(record, 473, s.high_limited);
  PutLe<int64_t>(record, 481, s.low_limited);
  PutLe<int64_t>(record, 724, s.change_price);
  PutLe<int64_t>(record, 732, s.change_percent);
  PutLe<uint64_t>(record, 740, s.average_price);
  PutLe<uint64_t>(record, 748, s.circulation_shares);
  PutLe<uint64_t>(record, 756, s.total_shares);
  PutLe<uint64_t>(record, 764, s.circulation_value);
  PutLe<uint64_t>(record, 772, s.total_value);
  PutLe<uint64_t>(record, 780, s.initiative_buy_volume);
  PutLe<uint64_t>(record, 788, s.initiative_sell_volume);
  PutLe<int64_t>(record, 796, s.net_asset_per_share);
  PutLe<uint64_t>(record, 804, s.afterhour_volume);
  PutLe<uint64_t>(record, 812, s.afterhour_value);
  PutLe<uint32_t>(record, 820, s.turnover_rate);
  PutLe<int32_t>(record, 824, s.volume_ratio);
  PutLe<int32_t>(record, 828, s.ask_bid_ratio);
  PutLe<uint32_t>(record, 832, s.amplitude);
  PutLe<int32_t>(record, 836, s.pe_static);
  PutLe<int32_t>(record, 840, s.pe_dynamic);
  PutLe<int32_t>(record, 844, s.pe_ttm);
  PutLe<int32_t>(record, 848, s.pb);
  record[852] = static_cast<char>(s.same_share_same_right);
  PutLe<int64_t>(record, 853, s.entrustment_diff);
  record[861] = static_cast<char>(s.initiative_flag);
  PutLe<uint64_t>(record, 862, s.volume_between_snapshots);
  return record;
}

Bytes PushPeer::SnapshotDeriveItem(const std::vector<WireSnapshotDerive>& snapshots,
                                   uint16_t record_length) {
  Bytes payload;
  for (const WireSnapshotDerive& snapshot : snapshots) {
    Bytes record = SnapshotDeriveRecord(snapshot);
    record.resize(record_length, '\0');
    payload += record;
  }
  return Item(push::kSnapshotDerive, static_cast<uint16_t>(snapshots.size()), record_length,
              payload);
}

Bytes PushPeer::FactorItem(const std::string& json, uint16_t count) {
  // A count of 0 gives an item with no records, whatever the JSON.
  if (count == 0) return Item(push::kFactorData, 0, 0, Bytes());
  // Splits the JSON into count records of equal length, rounding up and padding with zeros: 10
  // bytes in 3 records gives length 4 and 2 NULs at the end.
  const size_t record_length = (json.size() + count - 1) / count;
  Bytes payload = json;
  payload.resize(record_length * count, '\0');
  return Item(push::kFactorData, count, static_cast<uint16_t>(record_length), payload);
}

}  // namespace sim
