// Feeds arbitrary bytes, as received on a push connection, through the frame
// scanning the channel's OnMessage runs and the frame layer its worker runs
// (version check, item walk, K-line, derived-snapshot and factor decoders).
// The first byte says where the stream is cut into two deliveries; the rest
// is the stream. The same bytes then go once more through the item walk as
// the body of one well-formed frame, so the decoders see them even when the
// frame headers are nonsense. Every record block must be back in the pool
// afterwards.
#include <cstddef>
#include <cstdint>
#include <string>

#include "coloc/channels/push_frame.h"
#include "coloc/channels/tcp_protocol_decode.h"
#include "coloc/core/memory_pool.h"
#include "wug/log.h"

namespace {

// Drops every line before it is formatted.
class QuietLogger : public wug::log::Logger {
 public:
  QuietLogger() { set_min_log_level(wug::log::kFatal + 1); }
  void Log(uint32_t, uint32_t, const std::string&, const std::string&, uint32_t, const std::string&,
           const std::string&) override {}
};

ozm::wjp::TcpProtocolDecode& Channel() {
  static QuietLogger logger;
  static const bool ready = [] {
    wug::log::Logger::InstallLogger(&logger);
    return ozm::wjp::MemoryPool::Init();
  }();
  if (!ready) __builtin_trap();
  // Never started: only the frame layer and the decoders are used. With no
  // output target installed every decoded block goes straight back.
  static ozm::wjp::TcpProtocolDecode channel;
  return channel;
}

// What the engine and OnMessage do with one delivery: hand over the whole
// frames at the front, keep the rest. False once a frame is too long (the
// channel closes the connection then).
bool Deliver(ozm::wjp::TcpProtocolDecode& channel, std::string& pending) {
  const ozm::protocol::wjp::PushFrameScan scan =
      ozm::protocol::wjp::ScanPushFrames(pending.data(), pending.size());
  if (scan.whole_bytes > pending.size()) __builtin_trap();
  const uint64_t rest = pending.size() - scan.whole_bytes;
  if (scan.more == 0 || (scan.more > 0 && rest < ozm::protocol::wjp::kPushFrameHeaderSize)) {
    __builtin_trap();
  }
  if (scan.whole_bytes > 0) channel.DoHandleMessage(pending.data(), scan.whole_bytes);
  pending.erase(0, scan.whole_bytes);
  return !scan.oversize;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ozm::wjp::TcpProtocolDecode& channel = Channel();
  if (size == 0) return 0;
  const uint64_t outstanding = ozm::wjp::MemoryPool::Stats().outstanding;
  const char* stream = reinterpret_cast<const char*>(data) + 1;
  const size_t length = size - 1;
  const size_t cut = length == 0 ? 0 : data[0] % (length + 1);

  std::string pending(stream, cut);
  if (Deliver(channel, pending)) {
    pending.append(stream + cut, length - cut);
    Deliver(channel, pending);
  }

  if (length <= ozm::protocol::wjp::kMaxPushFrameSize - ozm::protocol::wjp::kPushFrameHeaderSize) {
    std::string frame(ozm::protocol::wjp::kPushFrameHeaderSize, '\0');
    ozm::protocol::wjp::WritePushFrameHeader(&frame[0], static_cast<uint32_t>(length), 0);
    frame.append(stream, length);
    channel.DoHandleMessage(frame.data(), frame.size());
  }

  if (ozm::wjp::MemoryPool::Stats().outstanding != outstanding) __builtin_trap();
  return 0;
}
