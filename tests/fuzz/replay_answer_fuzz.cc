// Feeds arbitrary bytes, as received from the replay service, through the
// replay connection's framing and control handling (the logon answer
// included), and every task frame it cuts through the row decoder of its
// message type; the same bytes also go straight into the decoder chosen by
// the first byte.
#include <cstddef>
#include <cstdint>

#include "common/little_endian.h"
#include "modules/replay/memory_pool.h"
#include "modules/replay/replay_frame_sink.h"
#include "modules/replay/replay_row_decoders.h"
#include "modules/replay/tcp_replay_client.h"
#include "ozm/modules/replay/replay_records.h"
#include "wug/log.h"

namespace {

using namespace ozm::modules::replay;

// Reads every decoded byte, so a short block shows under the sanitizers.
void Touch(const DecodedPacket& packet) {
  if (packet.records == nullptr) return;
  size_t size = 1;
  switch (packet.data_type) {
    case kReplayStockSnapshot:
      size = sizeof(MDReplaySnapshot);
      break;
    case kReplayIndexSnapshot:
      size = sizeof(MDReplayIndexSnapshot);
      break;
    case kReplayHKTSnapshot:
      size = sizeof(MDReplayHKTSnapshot);
      break;
    case kReplayOptionSnapshot:
      size = sizeof(MDReplayOptionSnapshot);
      break;
    case kReplayTickExecution:
      size = sizeof(MDReplayTickExecution);
      break;
    default:
      size = sizeof(MDReplayKline);
      break;
  }
  const auto* bytes = static_cast<const volatile unsigned char*>(packet.records);
  unsigned sum = 0;
  for (size_t i = 0; i < size * packet.count; ++i) sum += bytes[i];
  (void)sum;
  MemoryPool::DeleteMemory(packet.records);
}

class DecodingSink : public ReplayFrameSink {
 public:
  void OnTaskFrame(char* frame, uint64_t length) override {
    const uint16_t type = ozm::protocol::LoadLe16(frame + kRspTypeOffset);
    const uint8_t auto_complete = static_cast<uint8_t>(frame[kRspPacketNumOffset] & 1);
    Touch(ReplayRowDecoders::DoHandleReplayBody(frame + kRspHeaderSize,
                                                static_cast<uint32_t>(length - kRspHeaderSize),
                                                type, auto_complete));
    MemoryPool::DeleteMemory(frame);
  }
};

bool Setup() {
  MemoryPool::Init();
  // Malformed input logs on every run; the console would drown the fuzzer.
  wug::log::g_log_min_level->store(wug::log::kFatal + 1);
  return true;
}

const uint16_t kTypes[] = {10203, 10201, 10000, 10009, 10005};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  static DecodingSink sink;
  // Never started: only the receive path runs, into the decoding sink.
  static TcpReplayClient client;
  const char* bytes = reinterpret_cast<const char*>(data);
  int32_t more = 0;
  bool close = false;
  client.HandleReceived(bytes, size, &sink, &more, &close);

  if (size > 0) {
    const uint16_t type = kTypes[data[0] % (sizeof(kTypes) / sizeof(kTypes[0]))];
    Touch(ReplayRowDecoders::DoHandleReplayBody(bytes + 1, static_cast<uint32_t>(size - 1), type,
                                                static_cast<uint8_t>(data[0] >> 7)));
  }
  return 0;
}
