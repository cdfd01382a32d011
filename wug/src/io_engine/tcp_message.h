// A message made by Endpoint::NewMessage for sending. It owns its bytes.
// Whoever holds it owns it: the caller until SendMsgBlock returns 0, the
// engine after that (it frees the message once written or when the endpoint
// closes).
#pragma once

#include <cstdint>
#include <memory>

#include "wug/io_engine/tcp_engine.h"

namespace wug {
namespace io_engine {

class TcpMessage final : public Message {
 public:
  // Room for `capacity` bytes, data_len() == capacity. The bytes are not
  // initialised: the caller fills all it sends.
  explicit TcpMessage(uint32_t capacity);
  ~TcpMessage() override;

  char* data() override;
  const char* const_data() const override;
  uint32_t data_len() const override;
  // Clamped to the capacity.
  void set_data_len(uint32_t len) override;
  // Meaningless for an outgoing message; ignored.
  void set_follow_up(uint32_t done, int32_t more) override;
  Endpoint* endpoint() const override;

 private:
  std::unique_ptr<char[]> data_;
  uint32_t capacity_;
  uint32_t len_;
};

}  // namespace io_engine
}  // namespace wug
