#include "tcp_message.h"

#include <string.h>

namespace wug {
namespace io_engine {

TcpMessage::TcpMessage(uint32_t capacity)
    : data_(new char[capacity == 0 ? 1 : capacity]), capacity_(capacity), len_(capacity) {}

// Sent messages carry logons and password changes: clear them before the
// memory goes back to the heap.
TcpMessage::~TcpMessage() { explicit_bzero(data_.get(), capacity_ == 0 ? 1 : capacity_); }

char* TcpMessage::data() { return data_.get(); }

const char* TcpMessage::const_data() const { return data_.get(); }

uint32_t TcpMessage::data_len() const { return len_; }

void TcpMessage::set_data_len(uint32_t len) { len_ = len < capacity_ ? len : capacity_; }

void TcpMessage::set_follow_up(uint32_t, int32_t) {}

Endpoint* TcpMessage::endpoint() const { return nullptr; }

}  // namespace io_engine
}  // namespace wug
