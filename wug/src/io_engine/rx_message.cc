/*
 * Presents one delivery of received bytes to a message handler and records its answer: a shorter
 * view, a follow-up naming bytes consumed and bytes still awaited, or a takeover of the buffer
 * passed to the owning endpoint.
 */
#include "rx_message.h"

#include "tcp_endpoint.h"

namespace wug {
namespace io_engine {

RxMessage::RxMessage(Endpoint* endpoint, char* data, uint32_t len, TcpEndpoint* owner)
    : endpoint_(endpoint), data_(data), full_len_(len), len_(len), owner_(owner) {}

char* RxMessage::data() { return data_; }

const char* RxMessage::const_data() const { return data_; }

uint32_t RxMessage::data_len() const { return len_; }

void RxMessage::set_data_len(uint32_t len) {
  if (len < len_) len_ = len;
}

void RxMessage::set_follow_up(uint32_t done, int32_t more) {
  has_follow_up_ = true;
  // Clamped to the full length: a done of 500 on a 300-byte view records 300.
  done_ = done < full_len_ ? done : full_len_;
  more_ = more;
}

Endpoint* RxMessage::endpoint() const { return endpoint_; }

char* RxMessage::TakeBuffer(uint32_t consumed, int32_t more, char* replacement,
                            size_t replacement_capacity, size_t* capacity) {
  // Allows one takeover only, never after a follow-up, and never consuming more than was received.
  if (owner_ == nullptr || buffer_taken_ || has_follow_up_ || consumed > full_len_) return nullptr;
  char* taken =
      owner_->HandOverReceiveBuffer(consumed, more, replacement, replacement_capacity, capacity);
  buffer_taken_ = taken != nullptr;
  return taken;
}

}  // namespace io_engine
}  // namespace wug
