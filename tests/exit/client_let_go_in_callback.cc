// A TLS WebSocket client whose last owner lets go inside one of the client's
// own callbacks: the client cannot stop its I/O thread from that thread, so a
// helper thread stops it afterwards. The process returns from main as soon as
// the callback has let go and must still end with 0 and no sanitizer report:
// nothing of the client may still be running, or half torn down, while the
// process's statics and OpenSSL go away.
//
// The gateway is a function static made before the client, so it outlives it
// as a separate process would; websocketpp's error categories, which its
// thread uses as it sees the client's connection end, are built before it.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "internet/core/wss_client.h"
#include "sim/temp_home.h"
#include "sim/test_pki.h"
#include "sim/wss_gateway.h"

namespace {

using ozm::tevn::WssClient;
using ozm::tevn::WssConnectConn;

constexpr auto kWait = std::chrono::seconds(30);

// Holds the client's last reference and drops it in the first message.
class LettingGoHandler : public ozm::tevn::WssConnectConnHandler {
 public:
  explicit LettingGoHandler(std::shared_ptr<WssClient> client) : client_(std::move(client)) {}

  void OnMessage(const std::string& /*payload*/) override {
    std::shared_ptr<WssClient> last;
    {
      std::lock_guard<std::mutex> lock(mu_);
      last = std::move(client_);
    }
    last.reset();  // the client's destructor runs here, on its own I/O thread
    std::lock_guard<std::mutex> lock(mu_);
    let_go_ = true;
    cv_.notify_all();
  }
  void OnClose() override {}
  void HandleHeartbeat(const std::string& /*payload*/) override {}

  bool WaitLetGo() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kWait, [this] { return let_go_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::shared_ptr<WssClient> client_;
  bool let_go_ = false;
};

}  // namespace

int main() {
  ozm::tevn::BuildWssStatics();
  static sim::TempHome home{sim::TestPki::Shared().ca_pem};
  static sim::WssGateway gateway;
  const uint16_t port = gateway.Listen("127.0.0.1");
  if (port == 0) {
    std::fprintf(stderr, "the gateway did not listen\n");
    return 1;
  }
  auto client = std::make_shared<WssClient>();
  if (!client->Start(home.CaFile())) {
    std::fprintf(stderr, "the client did not start\n");
    return 1;
  }
  const std::string url = "wss://127.0.0.1:" + std::to_string(port) + "/ozm/raz/push";
  std::shared_ptr<WssConnectConn> conn = client->Connect(url, 30000);
  if (conn == nullptr || !gateway.WaitForOpen(1, kWait)) {
    std::fprintf(stderr, "the client did not connect\n");
    return 1;
  }
  auto handler = std::make_shared<LettingGoHandler>(std::move(client));
  conn->SetConnectConnHandler(handler);
  const auto connections = gateway.Connections();
  if (connections.empty() || !gateway.SendText(connections.back().id, "x") ||
      !handler->WaitLetGo()) {
    std::fprintf(stderr, "the handler never let the client go\n");
    return 1;
  }
  return 0;
}
