// The sim push peer against a plain socket client: how it reads client
// frames and what it answers. The frames here are written out by hand from
// the wire layout.
#include "sim/push_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "sim/loop.h"
#include "sim/test_client.h"

namespace {

using namespace std::chrono_literals;
using sim::PushPeer;

// Little-endian, low byte first: Le16(0x0102) gives the bytes 02 01, the order every frame in this
// file is written in.
std::string Le16(uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
// Wider values are built from the narrower builder, low half first: Le32(274) is 12 01 00 00, and
// Le64 is two Le32 in the same order.
std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
std::string Le64(uint64_t v) { return Le32(v & 0xFFFFFFFF) + Le32(v >> 32); }

// Fixed-width text field, cut to width and then padded with NULs: Field("user1", 64) is 5 letters
// followed by 59 zero bytes.
std::string Field(const std::string& text, size_t width) {
  std::string field = text.substr(0, width);
  field.resize(width, '\0');
  return field;
}

// Six-byte item header (type, count, payload length) ahead of the payload. len is taken as given
// and never checked against payload.size(), which the malformed-frame test relies on.
std::string ClientItem(uint16_t type, uint16_t cnt, uint16_t len, const std::string& payload) {
  return Le16(type) + Le16(cnt) + Le16(len) + payload;
}

// Ten-byte frame header: the body length from items.size(), a header length of 10, the major
// version byte, then 1 and two zero bytes. A heartbeat item alone makes 10 + 6 = 16 bytes.
std::string ClientFrame(const std::string& items, uint8_t major = 1) {
  return Le32(static_cast<uint32_t>(items.size())) + Le16(10) + std::string(1, char(major)) +
         std::string("\x01\x00\x00", 3) + items;
}

// 590 bytes: heartbeat 10000, compress 0x0102, user (64), password (128), a 256-byte zero gap,
// token (128), then the authority text with its terminating NUL.
std::string LogonPayload() {
  return Le32(10000) + Le32(0x0102) + Field("user1", 64) + Field("pw1", 128) +
         std::string(256, '\0') + Field("tok", 128) + std::string("1%~f%") + '\0';
}

class PushPeerTest : public ::testing::Test {
 protected:
  // The loop runs before the peer listens, and the port is kept so that a second client can
  // connect in the malformed-frame test.
  void SetUp() override {
    loop_.Start();
    port_ = peer_.Listen();
    ASSERT_TRUE(client_.Connect(port_));
  }

  sim::Loop loop_;
  PushPeer peer_{loop_};
  uint16_t port_ = 0;
  sim_test::TestClient client_;
};

TEST_F(PushPeerTest, RecordsEveryItemWhetherFramesComeByteByByteOrTogether) {
  // With no default logon answer the peer stays silent, which the empty read at the end of the
  // test checks.
  peer_.SetDefaultLogonAnswer(std::nullopt);
  const std::string logon = LogonPayload();
  const std::string logon_frame =
      ClientFrame(ClientItem(1, 1, static_cast<uint16_t>(logon.size()), logon));
  // One byte per write, so the peer has to piece the frame together across many reads.
  for (char byte : logon_frame) ASSERT_TRUE(client_.Write(std::string(1, byte)));

  const std::string subscription =
      Le64(0x40) + std::string(1, char(101)) + Field("ABCDEFGHIJKLMNOP", 16);
  const std::string factor = Field("style", 64) + Field("value", 64) + Field("pe", 64);
  // Two items share one frame; the lengths 25 = 8 + 1 + 16 and 192 = 3 × 64 match the payloads.
  // Each record keeps its item's whole frame, so the subscription's frame equals two_items.
  const std::string two_items =
      ClientFrame(ClientItem(5, 1, 25, subscription) + ClientItem(7, 1, 192, factor));
  const std::string heartbeat = ClientFrame(ClientItem(4, 1, 0, ""));
  ASSERT_TRUE(client_.Write(two_items + heartbeat));

  // The heartbeat is written last, so once it is recorded the three items before it are too; one
  // record per item gives the four entries.
  ASSERT_TRUE(peer_.WaitForRequests(sim::push::kHeartbeat, 1, 30s));
  const auto requests = peer_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].msg_type, 1);
  EXPECT_EQ(requests[0].frame, logon_frame);
  EXPECT_EQ(requests[0].msg_len, logon.size());
  sim::PushLogonRequest parsed;
  ASSERT_TRUE(sim::ParseLogonRequest(requests[0].payload, &parsed));
  EXPECT_EQ(parsed.heartbeat_ms, 10000u);
  EXPECT_EQ(parsed.compress, 0x0102u);
  EXPECT_EQ(parsed.username, "user1");
  EXPECT_EQ(parsed.password, "pw1");
  EXPECT_TRUE(parsed.gap_zero);
  EXPECT_EQ(parsed.token, "tok");
  EXPECT_EQ(parsed.authority, "1%~f%");
  EXPECT_TRUE(parsed.authority_terminated);

  EXPECT_EQ(requests[1].msg_type, 5);
  EXPECT_EQ(requests[1].frame, two_items);
  sim::PushSubscription sub;
  ASSERT_TRUE(sim::ParseSubscription(requests[1].payload, &sub));
  EXPECT_EQ(sub.flag, 0x40u);
  EXPECT_EQ(sub.market, 101);
  EXPECT_EQ(sub.security_code, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(requests[2].msg_type, 7);
  sim::PushFactorRequest factor_request;
  ASSERT_TRUE(sim::ParseFactorRequest(requests[2].payload, &factor_request));
  EXPECT_EQ(factor_request.factor_type, "style");
  EXPECT_EQ(factor_request.factor_sub_type, "value");
  EXPECT_EQ(factor_request.factor_name, "pe");
  EXPECT_EQ(requests[3].msg_type, 4);
  EXPECT_EQ(requests[3].header_length, 10);
  EXPECT_EQ(requests[3].connection, 0u);
  EXPECT_EQ(peer_.malformed_frames(), 0u);
  EXPECT_TRUE(client_.ReadSome(100ms).empty());  // a silent logon script answers nothing
}

TEST_F(PushPeerTest, AnswersLogonsAndPasswordsFromTheScript) {
  // Logon answers are used in queue order, one per logon: first the relogon code, then silence,
  // then the default answer.
  peer_.QueueLogonAnswer(PushPeer::Answer{4, "relogon"});
  peer_.QueueLogonAnswer(std::nullopt);
  peer_.QueuePasswordAnswer(PushPeer::Answer{-3, "weak"});
  peer_.SetEchoHeartbeats(true);
  const std::string logon = LogonPayload();
  const std::string logon_frame =
      ClientFrame(ClientItem(1, 1, static_cast<uint16_t>(logon.size()), logon));

  ASSERT_TRUE(client_.Write(logon_frame));
  // 284 bytes: 10 of frame header, 6 of item header and 268 of item payload.
  const std::string answer = client_.ReadExactly(10 + 6 + 268, 30s);
  // Body length 274 = 6 + 268. Item type 2 carries 8 zero bytes, code 4 and a 256-byte text field
  // (8 + 4 + 256 = 268).
  const std::string expected = Le32(274) + Le16(10) + std::string("\x01\x01\x00\x00", 4) + Le16(2) +
                               Le16(1) + Le16(268) + std::string(8, '\0') + Le32(4) +
                               Field("relogon", 256);
  EXPECT_EQ(answer, expected);

  ASSERT_TRUE(client_.Write(logon_frame));  // unanswered
  // Waiting for the second logon record keeps the unanswered logon from racing the next one, so
  // the next reply belongs to the third logon.
  ASSERT_TRUE(peer_.WaitForRequests(1, 2, 30s));
  ASSERT_TRUE(client_.Write(logon_frame));  // the default: accepted
  const std::string accepted = client_.ReadExactly(284, 30s);
  ASSERT_EQ(accepted.size(), 284u);
  // Offset 24 = 10 + 6 + 8 zero bytes is the result code, 0 for accepted, and the text follows it
  // at 28.
  EXPECT_EQ(accepted.substr(24, 4), Le32(0));
  EXPECT_EQ(accepted.substr(28, 13), std::string("logon success"));

  // 32 + 64 + 64 = 160 bytes, the length given in the item header.
  const std::string password = Field("user1", 32) + Field("old", 64) + Field("new", 64);
  ASSERT_TRUE(client_.Write(ClientFrame(ClientItem(9, 1, 160, password))));
  const std::string password_answer = client_.ReadExactly(10 + 6 + 260, 30s);
  // Skips the frame header. The answer item is type 9 with 260 = 4 + 256 bytes, and -3 goes out as
  // 0xFFFFFFFD.
  EXPECT_EQ(password_answer.substr(10),
            Le16(9) + Le16(1) + Le16(260) + Le32(static_cast<uint32_t>(-3)) + Field("weak", 256));
  sim::PushPasswordRequest parsed;
  ASSERT_TRUE(sim::ParsePasswordRequest(peer_.Requests(9).at(0).payload, &parsed));
  EXPECT_EQ(parsed.old_password, "old");
  EXPECT_EQ(parsed.new_password, "new");

  // With echo on, a heartbeat comes back as the same 16-byte frame.
  ASSERT_TRUE(client_.Write(ClientFrame(ClientItem(4, 1, 0, ""))));
  EXPECT_EQ(client_.ReadExactly(16, 30s), ClientFrame(ClientItem(4, 1, 0, "")));
}

TEST_F(PushPeerTest, CountsMalformedFramesAndClosesOnScriptOrOnAHugeLength) {
  ASSERT_TRUE(client_.Write(ClientFrame(ClientItem(4, 1, 0, ""), 2)));     // wrong version
  ASSERT_TRUE(client_.Write(ClientFrame(ClientItem(5, 2, 25, "short"))));  // item past the body
  ASSERT_TRUE(client_.Write(ClientFrame("abc")));                          // no room for a header
  // The only type-4 item sent is the one in the wrong-version frame, so this wait ends once that
  // item is recorded.
  ASSERT_TRUE(peer_.WaitForRequests(4, 1, 30s));
  // No wait exists for the malformed count, so it is polled every 2 ms until all three frames are
  // counted or 30 s pass.
  EXPECT_TRUE([&] {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (peer_.malformed_frames() < 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);
    }
    return peer_.malformed_frames() == 3;
  }());

  // The peer closes the connection after recording a type-6 request, and that request still
  // appears in Requests(6).
  peer_.CloseAfterRequest(6);
  ASSERT_TRUE(client_.Write(ClientFrame(ClientItem(6, 1, 25, std::string(25, '\0')))));
  EXPECT_TRUE(client_.ReadExactly(1, 30s).empty());
  EXPECT_TRUE(client_.eof());
  ASSERT_EQ(peer_.Requests(6).size(), 1u);

  // The first client is closed by now, so the oversize length has to go over a fresh connection.
  sim_test::TestClient second;
  ASSERT_TRUE(second.Connect(port_));
  // Only a header, with a body length of 0xFFFFFFF0: the peer closes without any body sent and
  // counts this as the fourth malformed frame.
  ASSERT_TRUE(second.Write(Le32(0xFFFFFFF0u) + Le16(10) + std::string("\x01\x01\x00\x00", 4)));
  EXPECT_TRUE(second.ReadExactly(1, 30s).empty());
  EXPECT_TRUE(second.eof());
  EXPECT_EQ(peer_.malformed_frames(), 4u);
}

TEST(PushPeerBuilders, RecordsLieAtTheirWireOffsets) {
  sim::WireKLine kline;
  kline.security_code = "600000";
  kline.market = 101;
  kline.kline_time = 0x0102030405060708;
  kline.volume = 10;
  kline.total_volume = 1000;
  // 113-byte record: code at 0 (16 bytes), market at 32, kline time at 41, volume at 81 and total
  // volume at 89, each 8-byte value little-endian.
  const std::string record = PushPeer::KLineRecord(kline);
  ASSERT_EQ(record.size(), 113u);
  EXPECT_EQ(record.substr(0, 16), Field("600000", 16));
  EXPECT_EQ(record[32], char(101));
  EXPECT_EQ(record.substr(41, 8), Le64(0x0102030405060708));
  EXPECT_EQ(record.substr(81, 8), Le64(10));
  EXPECT_EQ(record.substr(89, 8), Le64(1000));

  sim::WireSnapshotDerive derive;
  derive.security_code = "000001";
  derive.pb = 7;
  derive.volume_between_snapshots = 9;
  // 870-byte record: the code starts at offset 1, pb is a 4-byte value at 848, and
  // volume_between_snapshots is an 8-byte value at 862.
  const std::string snapshot = PushPeer::SnapshotDeriveRecord(derive);
  ASSERT_EQ(snapshot.size(), 870u);
  EXPECT_EQ(snapshot.substr(1, 16), Field("000001", 16));
  EXPECT_EQ(snapshot.substr(848, 4), Le32(7));
  EXPECT_EQ(snapshot.substr(862, 8), Le64(9));

  // Compared whole against ClientItem: type 9999, count 2 from the second argument, a length field
  // of 3, and the text followed by a NUL.
  const std::string factor = PushPeer::FactorItem("abcde", 2);
  EXPECT_EQ(factor, ClientItem(9999, 2, 3, std::string("abcde\0", 6)));
}

}  // namespace
