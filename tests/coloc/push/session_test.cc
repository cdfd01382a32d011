/*
 * Checks Session against a fake endpoint that records what it sends. Attach moves the session to
 * connected, and Send goes out in only two of the five states, counting bytes and frames; a
 * refused send hands its message back to the endpoint. Detach of the attached endpoint clears the
 * per-connection counters and the remote side but keeps the local address and the times, while
 * Detach of any other endpoint changes nothing. The last test checks the state names and the quote
 * time strings under UTC.
 */
#include "coloc/channels/session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "coloc/push/push_test_util.h"

namespace {

using ozm::wjp::Session;

// Message backed by a string of size NUL bytes; set_data_len resizes that string, and the message
// has no endpoint.
class FakeMessage : public wug::io_engine::Message {
 public:
  explicit FakeMessage(uint32_t size) : bytes_(size, '\0') {}
  char* data() override { return &bytes_[0]; }
  const char* const_data() const override { return bytes_.data(); }
  uint32_t data_len() const override { return static_cast<uint32_t>(bytes_.size()); }
  void set_data_len(uint32_t len) override { bytes_.resize(len); }
  void set_follow_up(uint32_t, int32_t) override {}
  wug::io_engine::Endpoint* endpoint() const override { return nullptr; }
  std::string bytes_;
};

// Records what is sent; refuses sends when told to.
class FakeEndpoint : public wug::io_engine::Endpoint {
 public:
  wug::io_engine::Message* NewMessage(uint32_t size) override { return new FakeMessage(size); }
  // On success the message is taken over: its bytes are copied to sent and it is deleted. On
  // refusal the call returns -1 and leaves the message alone, so the session must give it back
  // through DeleteMessage, which the deleted count shows.
  int32_t SendMsgBlock(wug::io_engine::Message* msg) override {
    if (refuse) return -1;
    sent.push_back(static_cast<FakeMessage*>(msg)->bytes_);
    delete msg;
    return 0;
  }
  void DeleteMessage(wug::io_engine::Message* msg) override {
    ++deleted;
    delete msg;
  }
  // Only counted; closing does not detach, so the tests call Detach themselves.
  void Close(int32_t) override { ++closes; }
  const std::string& local_ip() const override { return local_ip_; }
  const std::string& remote_ip() const override { return remote_ip_; }
  uint16_t local_port() const override { return 40000; }
  uint16_t remote_port() const override { return 9000; }

  bool refuse = false;
  std::vector<std::string> sent;
  int deleted = 0;
  int closes = 0;
  std::string local_ip_ = "127.0.0.2";
  std::string remote_ip_ = "127.0.0.1";
};

TEST(SessionTest, SendsOnlyWhenConnectedOrLoggedOnAndCountsWhatWentOut) {
  Session session;
  FakeEndpoint endpoint;
  EXPECT_FALSE(session.Send("abc", 3));  // no endpoint
  session.Attach(&endpoint);
  EXPECT_EQ(session.state(), ozm::wjp::kSessionConnected);
  EXPECT_EQ(session.GetRemark(), "[127.0.0.1:9000]");

  const struct {
    uint8_t state;
    bool sent;
  } cases[] = {{0, false}, {1, false}, {2, true}, {3, false}, {4, true}};
  for (const auto& c : cases) {
    session.set_state(c.state);
    EXPECT_EQ(session.Send("abc", 3), c.sent) << int{c.state};
  }
  EXPECT_EQ(endpoint.sent, (std::vector<std::string>{"abc", "abc"}));

  endpoint.refuse = true;
  // A refused send returns false and counts neither its 2 bytes nor a frame, so the totals stay at
  // 6 bytes and 2 frames.
  EXPECT_FALSE(session.Send("xy", 2));
  EXPECT_EQ(endpoint.deleted, 1);  // a refused message goes back to the endpoint

  const ozm::wjp::SessionSnapshot snapshot = session.Snapshot();
  EXPECT_EQ(snapshot.bytes_sent, 6u);
  EXPECT_EQ(snapshot.frames_sent, 2u);
  EXPECT_EQ(snapshot.remote_ip, "127.0.0.1");
  EXPECT_EQ(snapshot.local_ip, "127.0.0.2");
  EXPECT_EQ(snapshot.local_port, 40000);
  EXPECT_NE(snapshot.connect_time, 0u);
}

// A connection's frame count starts from zero, whatever the connections
// before it counted.
TEST(SessionTest, FramesAreCountedPerConnection) {
  Session session;
  FakeEndpoint first;
  session.Attach(&first);
  // 5 + 1 = 6 frames on the first connection.
  session.AddFramesReceived(5);
  session.AddFrameReceived();
  EXPECT_EQ(session.Snapshot().frames_received, 6u);
  EXPECT_TRUE(session.Detach(&first));
  EXPECT_EQ(session.Snapshot().frames_received, 0u);

  FakeEndpoint second;
  session.Attach(&second);
  session.AddFramesReceived(2);
  EXPECT_EQ(session.Snapshot().frames_received, 2u);
}

TEST(SessionTest, EndpointClosedClearsTheConnectionButKeepsTheLocalSideAndTimes) {
  Session session;
  FakeEndpoint endpoint;
  session.Attach(&endpoint);
  session.set_state(ozm::wjp::kSessionLogon);
  session.StampLogonTime();
  EXPECT_TRUE(session.Send("abc", 3));
  session.AddBytesReceived(100);
  session.AddFrameReceived();

  // CloseEndpoint asks the endpoint to close once and returns true; the second call finds nothing
  // to close.
  EXPECT_TRUE(session.CloseEndpoint());
  EXPECT_EQ(endpoint.closes, 1);
  EXPECT_FALSE(session.CloseEndpoint());  // nothing left to close
  // Detaching the attached endpoint sets the state to disconnected and clears the counters and the
  // remote address, but the local address and the connect and logon times stay.
  EXPECT_TRUE(session.Detach(&endpoint));

  const ozm::wjp::SessionSnapshot snapshot = session.Snapshot();
  EXPECT_EQ(snapshot.state, ozm::wjp::kSessionDisconnected);
  EXPECT_EQ(snapshot.bytes_received, 0u);
  EXPECT_EQ(snapshot.frames_received, 0u);
  EXPECT_EQ(snapshot.bytes_sent, 0u);
  EXPECT_EQ(snapshot.frames_sent, 0u);
  EXPECT_EQ(snapshot.remote_ip, "");
  EXPECT_EQ(snapshot.remote_port, 0);
  EXPECT_EQ(session.GetRemark(), "");
  EXPECT_EQ(snapshot.local_ip, "127.0.0.2");
  EXPECT_EQ(snapshot.local_port, 40000);
  EXPECT_NE(snapshot.connect_time, 0u);
  EXPECT_NE(snapshot.logon_time, 0u);
}

TEST(SessionTest, LateCloseOfAnOlderEndpointLeavesTheCurrentOne) {
  Session session;
  FakeEndpoint old_endpoint;
  FakeEndpoint current;
  session.Attach(&current);
  // Detach naming an endpoint that is not attached returns false and leaves the state, and
  // sending, with the current endpoint.
  EXPECT_FALSE(session.Detach(&old_endpoint));
  EXPECT_EQ(session.state(), ozm::wjp::kSessionConnected);
  EXPECT_TRUE(session.Send("abc", 3));
  EXPECT_EQ(current.sent.size(), 1u);
}

TEST(SessionTest, StateTextsAndQuoteTimes) {
  EXPECT_STREQ(ozm::wjp::SessionStateText(0), "kNone");
  EXPECT_STREQ(ozm::wjp::SessionStateText(1), "kConnecting");
  EXPECT_STREQ(ozm::wjp::SessionStateText(2), "kUnknown");
  EXPECT_STREQ(ozm::wjp::SessionStateText(3), "kDisConnect");
  EXPECT_STREQ(ozm::wjp::SessionStateText(4), "kLogon");

  // UTC makes the formatted times independent of the machine's zone; the guard restores TZ when it
  // leaves scope.
  push_test::ScopedTimeZone utc("UTC");
  // A zero time gives all-zero fields rather than the epoch; 86400 s is one day after the epoch,
  // and 7 ms appears as .007.
  EXPECT_EQ(ozm::Utils::convert_time_t_to_quote_refresh_string(0, 0), "0000/00/00 00:00:00.000");
  EXPECT_EQ(ozm::Utils::convert_time_t_to_quote_refresh_string(86400, 7),
            "1970/01/02 00:00:00.007");
}

}  // namespace
