// The platform's push service, speaking the push protocol byte for byte.
//
// Frames, both ways (all integers little-endian):
//
//   offset size
//   0      4    body length: bytes after this 10-byte header
//   4      2    header length, 10
//   6      1    major version, 1
//   7      1    minor version, 1
//   8      1    compress byte
//   9      1    reserved, 0
//   10     ...  items: {uint16 msg_type, uint16 msg_cnt, uint16 msg_len} and
//               msg_cnt records of msg_len bytes each
//
// The relay has consumed the 17-byte preamble before the peer sees a
// connection, so the peer reads frames from the first byte. It records every
// item the client sends, by message type, and answers logon requests (1) and
// password changes (9) from a script; it can echo heartbeats (4). Tests send
// logon answers, logout notices, data items (K-lines 10000-10008, derived
// snapshots 10100, factor JSON 9999) and heartbeats with the builders below,
// through Latest()->Send / SendSplit, whole, split at any byte or several in
// one write, and close a connection at any moment.
//
// Threads: hooks run on the loop thread; everything public is safe from any
// thread. mu_ guards the script and the records.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/connection.h"
#include "sim/peer.h"

namespace sim {

namespace push {

constexpr size_t kFrameHeaderSize = 10;
constexpr size_t kItemHeaderSize = 6;
// A client frame announcing more than this is treated as garbage.
constexpr uint32_t kMaxFrameBody = 64u << 20;

enum MsgType : uint16_t {
  kLogonRequest = 1,
  kLogonAnswer = 2,
  kLogout = 3,
  kHeartbeat = 4,
  kSubscribe = 5,
  kUnsubscribe = 6,
  kFactorSubscribe = 7,
  kFactorUnsubscribe = 8,
  kPassword = 9,  // the change request and its answer
  kFactorData = 9999,
  kKline1Min = 10000,
  kSnapshotDerive = 10100,
};

// Payload sizes.
constexpr size_t kLogonFixedSize = 584;  // then the authority text and its NUL
constexpr size_t kLogonAnswerSize = 268;
constexpr size_t kPasswordAnswerSize = 260;
constexpr size_t kSubscriptionSize = 25;
constexpr size_t kFactorRequestSize = 192;
constexpr size_t kPasswordRequestSize = 160;
constexpr size_t kKLineSize = 113;
constexpr size_t kSnapshotDeriveSize = 870;

}  // namespace push

// One item of a frame the client sent.
struct PushRequest {
  size_t connection = 0;  // index of the connection, 0 first
  uint16_t msg_type = 0;
  uint16_t msg_cnt = 0;
  uint16_t msg_len = 0;
  Bytes payload;  // msg_cnt * msg_len bytes
  Bytes frame;    // the whole frame the item came in, header included
  uint16_t header_length = 0;
  uint8_t major = 0;
  uint8_t minor = 0;
  uint8_t compress = 0;
  uint8_t reserved = 0;
};

// Payloads the client sends, read at their wire offsets. Texts stop at the
// first NUL or the field's end.
struct PushLogonRequest {
  uint32_t heartbeat_ms = 0;          // offset 0
  uint32_t compress = 0;              // 4
  std::string username;               // 8, char[64]
  std::string password;               // 72, char[128]
  bool gap_zero = false;              // 200..455 all zero
  std::string token;                  // 456, char[128]
  std::string authority;              // 584, up to its NUL
  bool authority_terminated = false;  // the NUL is the payload's last byte
};
struct PushSubscription {
  uint64_t flag = 0;          // offset 0
  uint8_t market = 0;         // 8
  std::string security_code;  // 9, char[16]
};
struct PushFactorRequest {
  std::string factor_type;      // 0, char[64]
  std::string factor_sub_type;  // 64, char[64]
  std::string factor_name;      // 128, char[64]
};
struct PushPasswordRequest {
  std::string username;      // 0, char[32]
  std::string old_password;  // 32, char[64]
  std::string new_password;  // 96, char[64]
};

bool ParseLogonRequest(const Bytes& payload, PushLogonRequest* out);
bool ParseSubscription(const Bytes& payload, PushSubscription* out);
bool ParseFactorRequest(const Bytes& payload, PushFactorRequest* out);
bool ParsePasswordRequest(const Bytes& payload, PushPasswordRequest* out);

// One minute K-line as the service sends it.
struct WireKLine {
  std::string security_code;  // up to 16 bytes at offset 0
  uint8_t market = 0;         // 32
  int64_t orig_time = 0;      // 33
  int64_t kline_time = 0;     // 41, seconds since 1970 UTC
  int64_t open = 0;           // 49
  int64_t high = 0;           // 57
  int64_t low = 0;            // 65
  int64_t close = 0;          // 73
  int64_t volume = 0;         // 81, this period
  int64_t total_volume = 0;   // 89
  int64_t value = 0;          // 97, this period
  int64_t total_value = 0;    // 105
};

// One derived snapshot as the service sends it; offsets in the comments.
struct WireSnapshotDerive {
  uint8_t market_type = 0;                // 0
  std::string security_code;              // 1, up to 16 bytes
  int64_t orig_time = 0;                  // 17
  int64_t pre_close_price = 0;            // 33
  int64_t open_price = 0;                 // 41
  int64_t high_price = 0;                 // 49
  int64_t low_price = 0;                  // 57
  int64_t last_price = 0;                 // 65
  int64_t close_price = 0;                // 73
  int64_t total_volume_trade = 0;         // 409
  int64_t total_value_trade = 0;          // 417
  int64_t total_bid_volume = 0;           // 425
  int64_t total_offer_volume = 0;         // 433
  int64_t high_limited = 0;               // 473
  int64_t low_limited = 0;                // 481
  int64_t change_price = 0;               // 724
  int64_t change_percent = 0;             // 732
  uint64_t average_price = 0;             // 740
  uint64_t circulation_shares = 0;        // 748
  uint64_t total_shares = 0;              // 756
  uint64_t circulation_value = 0;         // 764
  uint64_t total_value = 0;               // 772
  uint64_t initiative_buy_volume = 0;     // 780
  uint64_t initiative_sell_volume = 0;    // 788
  int64_t net_asset_per_share = 0;        // 796
  uint64_t afterhour_volume = 0;          // 804
  uint64_t afterhour_value = 0;           // 812
  uint32_t turnover_rate = 0;             // 820
  int32_t volume_ratio = 0;               // 824
  int32_t ask_bid_ratio = 0;              // 828
  uint32_t amplitude = 0;                 // 832
  int32_t pe_static = 0;                  // 836
  int32_t pe_dynamic = 0;                 // 840
  int32_t pe_ttm = 0;                     // 844
  int32_t pb = 0;                         // 848
  uint8_t same_share_same_right = 0;      // 852
  int64_t entrustment_diff = 0;           // 853
  uint8_t initiative_flag = 0;            // 861
  uint64_t volume_between_snapshots = 0;  // 862
};

// What the header of a built frame carries; body_length overrides the real
// body length for frames that lie about it.
struct PushFrameOptions {
  uint8_t major = 1;
  uint8_t minor = 1;
  uint8_t compress = 0;
  uint16_t header_length = 10;
  std::optional<uint32_t> body_length;
};

class PushPeer : public Peer {
 public:
  // An answer to a logon or password request: result code and text.
  struct Answer {
    int32_t code = 0;
    std::string text;
  };

  explicit PushPeer(Loop& loop);
  ~PushPeer() override;

  // Answers to the next logon requests, one per request in order; when none
  // is queued the default answers (code 0 "logon success"; nullopt: silence).
  // A queued nullopt leaves that one request unanswered.
  void QueueLogonAnswer(std::optional<Answer> answer);
  void SetDefaultLogonAnswer(std::optional<Answer> answer);
  // The same for password changes (default: code 0 "success").
  void QueuePasswordAnswer(std::optional<Answer> answer);
  void SetDefaultPasswordAnswer(std::optional<Answer> answer);
  // Answers every heartbeat with one (off by default).
  void SetEchoHeartbeats(bool echo);
  // Closes the connection, unanswered, right after the next request of
  // `msg_type` has been recorded. One-shot.
  void CloseAfterRequest(uint16_t msg_type);

  std::vector<PushRequest> Requests() const;
  std::vector<PushRequest> Requests(uint16_t msg_type) const;
  // True once `count` requests of `msg_type` were recorded.
  bool WaitForRequests(uint16_t msg_type, size_t count, Millis timeout) const;
  // Client frames with a wrong header length or version, an item running
  // past the body, or a body longer than kMaxFrameBody (that one also closes
  // the connection).
  size_t malformed_frames() const;

  // The newest connection; null before the first.
  std::shared_ptr<Connection> Latest() const;

  // Builders of what the service sends.
  static Bytes Frame(const Bytes& items, const PushFrameOptions& options = PushFrameOptions());
  static Bytes Item(uint16_t msg_type, uint16_t msg_cnt, uint16_t msg_len, const Bytes& payload);
  static Bytes LogonAnswerItem(int32_t code, const std::string& text);
  static Bytes LogoutItem();
  static Bytes HeartbeatItem();
  static Bytes PasswordAnswerItem(int32_t code, const std::string& text);
  static Bytes KLineRecord(const WireKLine& kline);
  // Records cut or zero-padded to `record_length` each.
  static Bytes KLineItem(uint16_t msg_type, const std::vector<WireKLine>& klines,
                         uint16_t record_length = push::kKLineSize);
  static Bytes SnapshotDeriveRecord(const WireSnapshotDerive& snapshot);
  static Bytes SnapshotDeriveItem(const std::vector<WireSnapshotDerive>& snapshots,
                                  uint16_t record_length = push::kSnapshotDeriveSize);
  // The text cut into `count` records of equal length, NUL-padded at the end.
  static Bytes FactorItem(const std::string& json, uint16_t count = 1);

 protected:
  void OnConnection(const std::shared_ptr<Connection>& conn) override;
  void OnData(const std::shared_ptr<Connection>& conn) override;

 private:
  // Loop thread: answers what the script says for one recorded request.
  void React(const std::shared_ptr<Connection>& conn, const PushRequest& request);
  std::optional<Answer> NextAnswer(std::deque<std::optional<Answer>>& queue,
                                   const std::optional<Answer>& fallback);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<const Connection*, size_t> index_of_;
  std::vector<PushRequest> requests_;
  size_t malformed_frames_ = 0;
  std::deque<std::optional<Answer>> logon_answers_;
  std::optional<Answer> default_logon_answer_;
  std::deque<std::optional<Answer>> password_answers_;
  std::optional<Answer> default_password_answer_;
  bool echo_heartbeats_ = false;
  std::optional<uint16_t> close_after_;
};

}  // namespace sim
