// Feeds arbitrary bytes, as received on a query connection, through the
// session client's framing (OnMessage with the engine's follow-up contract)
// and, as a logon answer body, through the reading of its "code". The first
// byte says where the stream is cut into two deliveries; the rest is the
// stream. The client is started against a port where nothing listens, so
// only the frames fed here reach it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "modules/query/memory_pool.h"
#include "modules/query/tcp_query_client.h"
#include "wug/log.h"

namespace {

class QuietLogger : public wug::log::Logger {
 public:
  QuietLogger() { set_min_log_level(wug::log::kFatal + 1); }
  void Log(uint32_t, uint32_t, const std::string&, const std::string&, uint32_t, const std::string&,
           const std::string&) override {}
};

class Delivery : public wug::io_engine::Message {
 public:
  explicit Delivery(std::string bytes) : bytes_(std::move(bytes)) {}
  char* data() override { return &bytes_[0]; }
  const char* const_data() const override { return bytes_.data(); }
  uint32_t data_len() const override { return static_cast<uint32_t>(bytes_.size()); }
  void set_data_len(uint32_t len) override { bytes_.resize(len); }
  void set_follow_up(uint32_t done, int32_t more) override {
    follow_up = true;
    this->done = done;
    this->more = more;
  }
  wug::io_engine::Endpoint* endpoint() const override { return nullptr; }

  std::string bytes_;
  bool follow_up = false;
  uint32_t done = 0;
  int32_t more = 0;
};

// Stopped at exit, before the logger goes.
struct Released {
  void operator()(ozm::modules::query::TcpQueryClient* client) const {
    client->Release();
    delete client;
  }
};

ozm::modules::query::TcpQueryClient& Client() {
  static QuietLogger logger;
  static std::unique_ptr<ozm::modules::query::TcpQueryClient, Released> client = [] {
    wug::log::Logger::InstallLogger(&logger);
    ozm::modules::query::MemoryPool::Init();
    std::unique_ptr<ozm::modules::query::TcpQueryClient, Released> made(
        new ozm::modules::query::TcpQueryClient());
    ozm::modules::query::QueryService service;
    std::strcpy(service.ip, "127.0.0.1");
    service.port = 1;
    if (!made->Init(service, nullptr)) __builtin_trap();
    return made;
  }();
  return *client;
}

// What the engine does with one delivery: keeps what the client did not
// consume, as its result and follow-up say.
void Deliver(std::string& pending) {
  Delivery msg(pending);
  const int32_t result = Client().OnMessage(&msg);
  if (!msg.follow_up) {
    if (result == 0) pending.clear();
    return;
  }
  if (msg.done > pending.size()) __builtin_trap();
  const size_t rest = pending.size() - msg.done;
  if (rest == 0) __builtin_trap();  // nothing left, nothing to wait for
  if (msg.more == 0 || msg.more < -1) __builtin_trap();
  if (msg.more > 0 && rest < 15) __builtin_trap();  // a count needs the header
  pending.erase(0, msg.done);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* stream = reinterpret_cast<const char*>(data) + 1;
  const size_t length = size - 1;
  const size_t cut = length == 0 ? 0 : data[0] % (length + 1);

  std::string pending(stream, cut);
  Deliver(pending);
  pending.append(stream + cut, length - cut);
  Deliver(pending);

  std::string code;
  std::string error;
  ozm::modules::query::TcpQueryClient::ParseLogonAnswer(stream, static_cast<uint32_t>(length),
                                                        &code, &error);
  return 0;
}
