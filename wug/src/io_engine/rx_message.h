// The view of received bytes handed to MessageHandler::OnMessage: it points
// into the endpoint's receive buffer, from the current frame boundary to the
// last byte received. It lives on the stack of the engine thread for the
// duration of one OnMessage call; a handler must not keep the pointer or the
// bytes' address.
#pragma once

#include <cstdint>

#include "wug/io_engine/tcp_engine.h"

namespace wug {
namespace io_engine {

class TcpEndpoint;

class RxMessage final : public Message {
 public:
  // `owner` takes the buffer over in TakeBuffer; null: not supported.
  RxMessage(Endpoint* endpoint, char* data, uint32_t len, TcpEndpoint* owner = nullptr);

  char* data() override;
  const char* const_data() const override;
  uint32_t data_len() const override;
  // Shortens the view (never lengthens it); consumption is decided by the
  // follow-up and the handler's result alone.
  void set_data_len(uint32_t len) override;
  void set_follow_up(uint32_t done, int32_t more) override;
  Endpoint* endpoint() const override;
  char* TakeBuffer(uint32_t consumed, int32_t more, char* replacement, size_t replacement_capacity,
                   size_t* capacity) override;

  bool has_follow_up() const { return has_follow_up_; }
  // Bytes consumed by the follow-up, at most the length of the view.
  uint32_t follow_up_done() const { return done_; }
  int32_t follow_up_more() const { return more_; }
  // The buffer was taken: the endpoint has already moved on.
  bool buffer_taken() const { return buffer_taken_; }

 private:
  Endpoint* endpoint_;
  char* data_;
  uint32_t full_len_;
  uint32_t len_;
  bool has_follow_up_ = false;
  uint32_t done_ = 0;
  int32_t more_ = -1;
  TcpEndpoint* owner_ = nullptr;
  bool buffer_taken_ = false;
};

}  // namespace io_engine
}  // namespace wug
