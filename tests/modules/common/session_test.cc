/*
 * Drives Session against a fake endpoint that records sent bytes, so status gating, send counters,
 * close, detach and endpoint-list rotation can be checked without a network. A session sends only
 * when an endpoint is attached and its status allows it. Close reaches the endpoint once, while
 * status and counters change only on Detach of that same endpoint.
 */
#include "modules/common/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ozm::modules::Session;

// Holds its bytes in a string sized at construction; set_data_len resizes it, and it reports no
// endpoint.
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
  // On success it keeps a copy of the bytes and deletes the message itself; on refusal it returns
  // -1 and leaves the message with the caller, which the refused send below expects to come back
  // through DeleteMessage.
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

TEST(ModuleSessionTest, SendsOnlyWhenConnectedOrLoggedOnAndCountsWhatWentOut) {
  Session session;
  FakeEndpoint endpoint;
  session.set_status(ozm::modules::kStatusConnected);
  // A status alone is not enough: with no endpoint attached the send fails.
  EXPECT_FALSE(session.Send("abc", 3));  // no endpoint
  session.Attach(&endpoint);
  EXPECT_EQ(session.status(), ozm::modules::kStatusConnected);
  EXPECT_EQ(session.GetRemark(), "[127.0.0.1:9000]");

  // Of these statuses only 4 and 7 let a send through, so exactly two copies of "abc" reach the
  // endpoint.
  const struct {
    uint16_t status;
    bool sent;
  } cases[] = {{0, false}, {2, false}, {3, false}, {4, true}, {7, true}, {5, false}};
  for (const auto& c : cases) {
    session.set_status(c.status);
    EXPECT_EQ(session.Send("abc", 3), c.sent) << c.status;
  }
  EXPECT_EQ(endpoint.sent, (std::vector<std::string>{"abc", "abc"}));

  session.set_status(ozm::modules::kStatusLoggedOn);
  endpoint.refuse = true;
  EXPECT_FALSE(session.Send("xy", 2));
  EXPECT_EQ(endpoint.deleted, 1);  // a refused message goes back to the endpoint

  // Counters include only sends the endpoint took: two sends of 3 bytes give 6 bytes and 2
  // messages, and the refused 2-byte send adds nothing.
  const ozm::modules::SessionSnapshot snapshot = session.Snapshot();
  EXPECT_EQ(snapshot.send_bytes, 6u);
  EXPECT_EQ(snapshot.send_msgs, 2u);
  EXPECT_EQ(snapshot.remote_ip, "127.0.0.1");
  EXPECT_EQ(snapshot.remote_port, 9000);
  EXPECT_EQ(snapshot.local_ip, "127.0.0.2");
  EXPECT_EQ(snapshot.local_port, 40000);
  EXPECT_NE(snapshot.connect_time, 0u);
}

TEST(ModuleSessionTest, CloseTakesTheEndpointOutOnceAndDetachClearsTheConnection) {
  Session session;
  // With no endpoint, Close has nothing to do and still reports success.
  EXPECT_TRUE(session.Close());  // nothing to close

  FakeEndpoint endpoint;
  session.Attach(&endpoint);
  EXPECT_TRUE(session.EnterLogon());
  EXPECT_EQ(session.status(), ozm::modules::kStatusLoggedOn);
  EXPECT_FALSE(session.EnterLogon());  // only from status 4
  EXPECT_TRUE(session.Send("abc", 3));
  session.AddRecvBytes(100);
  session.AddRecvMsg();

  // A second Close returns true again, but the endpoint's Close runs only once.
  EXPECT_TRUE(session.Close());
  EXPECT_TRUE(session.Close());
  EXPECT_EQ(endpoint.closes, 1);
  EXPECT_FALSE(session.Send("abc", 3));                        // the endpoint is gone
  EXPECT_EQ(session.status(), ozm::modules::kStatusLoggedOn);  // until the close event

  // Detaching the attached endpoint returns true, marks the session disconnected, zeroes the
  // counters and clears the remote address, while local ip, connect time and logon time remain.
  EXPECT_TRUE(session.Detach(&endpoint));
  const ozm::modules::SessionSnapshot snapshot = session.Snapshot();
  EXPECT_EQ(snapshot.status, ozm::modules::kStatusDisconnected);
  EXPECT_EQ(snapshot.recv_bytes, 0u);
  EXPECT_EQ(snapshot.recv_msgs, 0u);
  EXPECT_EQ(snapshot.send_bytes, 0u);
  EXPECT_EQ(snapshot.send_msgs, 0u);
  EXPECT_EQ(snapshot.remote_ip, "");
  EXPECT_EQ(snapshot.remote_port, 0);
  EXPECT_EQ(session.GetRemark(), "");
  EXPECT_EQ(snapshot.local_ip, "127.0.0.2");
  EXPECT_NE(snapshot.connect_time, 0u);
  EXPECT_NE(snapshot.logon_time, 0u);
}

TEST(ModuleSessionTest, LateCloseOfAnOlderEndpointLeavesTheCurrentOne) {
  Session session;
  FakeEndpoint old_endpoint;
  FakeEndpoint current;
  session.Attach(&current);
  // Detaching an endpoint other than the attached one returns false and leaves status and sending
  // as they were.
  EXPECT_FALSE(session.Detach(&old_endpoint));
  EXPECT_EQ(session.status(), ozm::modules::kStatusConnected);
  EXPECT_TRUE(session.Send("a", 1));
}

TEST(ModuleSessionTest, EndpointListIsWalkedRoundRobin) {
  Session session;
  wug::Property entry;
  EXPECT_FALSE(session.NextEndpointProperty(&entry));
  for (const char* ip : {"10.0.0.1", "10.0.0.2"}) {
    wug::Property property;
    property.SetValue("RemoteIp", ip);
    session.AddEndpointProperty(property);
  }
  std::vector<std::string> order;
  // Three calls over two entries wrap around: first, second, then first again.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(session.NextEndpointProperty(&entry));
    order.push_back(entry.GetValue("RemoteIp", ""));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.1"}));
}

}  // namespace
