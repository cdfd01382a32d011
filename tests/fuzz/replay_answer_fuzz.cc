// Feeds arbitrary bytes, as received from the replay service, through the
// replay connection's framing and control handling (the logon answer
// included), and every task frame it cuts through the row decoder of its
// message type; the same bytes also go straight into the decoder chosen by
// the first byte, once as it decodes them (a plain body in one pass) and
// once through the parsed document only: any difference in result, records
// or log lines traps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

size_t RecordSize(uint16_t data_type) {
  switch (data_type) {
    case kReplayStockSnapshot:
      return sizeof(MDReplaySnapshot);
    case kReplayIndexSnapshot:
      return sizeof(MDReplayIndexSnapshot);
    case kReplayHKTSnapshot:
      return sizeof(MDReplayHKTSnapshot);
    case kReplayOptionSnapshot:
      return sizeof(MDReplayOptionSnapshot);
    case kReplayTickExecution:
      return sizeof(MDReplayTickExecution);
    default:
      return sizeof(MDReplayKline);
  }
}

// Keeps the lines of one decode; the fuzzer's console stays quiet.
class LineLogger : public wug::log::Logger {
 public:
  void Log(uint32_t level, uint32_t code, const std::string& module, const std::string& function,
           uint32_t, const std::string& title, const std::string& text) override {
    lines.push_back(std::to_string(level) + " " + std::to_string(code) + " " + module + " " +
                    function + " " + title + " | " + text);
  }
  std::vector<std::string> lines;
};

struct Decoded {
  DecodedPacket packet;
  std::vector<std::string> lines;
};

Decoded DecodeLogged(LineLogger& logger, const char* body, uint32_t length, uint16_t type,
                     uint8_t auto_complete, bool plain_allowed) {
  logger.lines.clear();
  Decoded out;
  out.packet =
      ReplayRowDecoders::DoHandleReplayBody(body, length, type, auto_complete, plain_allowed);
  out.lines.swap(logger.lines);
  return out;
}

// Both ways must give the same packet and lines; the records are compared
// byte for byte.
void CompareWays(const char* body, uint32_t length, uint16_t type, uint8_t auto_complete) {
  static LineLogger logger;
  wug::log::Logger::InstallLogger(&logger);
  const Decoded scanned = DecodeLogged(logger, body, length, type, auto_complete, true);
  const Decoded parsed = DecodeLogged(logger, body, length, type, auto_complete, false);
  wug::log::Logger::InstallLogger(nullptr);
  const DecodedPacket& a = scanned.packet;
  const DecodedPacket& b = parsed.packet;
  if (a.result != b.result || a.count != b.count || a.data_type != b.data_type ||
      (a.records == nullptr) != (b.records == nullptr) || scanned.lines != parsed.lines) {
    std::abort();
  }
  if (a.records != nullptr &&
      std::memcmp(a.records, b.records, RecordSize(a.data_type) * a.count) != 0) {
    std::abort();
  }
  Touch(a);
  Touch(b);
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
    CompareWays(bytes + 1, static_cast<uint32_t>(size - 1), type,
                static_cast<uint8_t>(data[0] >> 7));
  }
  return 0;
}
