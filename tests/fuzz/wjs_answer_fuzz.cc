// Feeds bytes, as received from the securities-information service, through
// the client's framing and its worker's handling of whole frames: item
// walking, the record-length and count checks, the copy into pool records,
// the delivery by task id and the failure status of a refused answer.
//
// The first byte picks the form of the rest. Even: the whole input is taken
// as received, that byte being the first of a frame header (a byte the
// client does not read). Odd: the rest is a run of frames the target builds
// around fuzzed bodies, so that mutations reach the items rather than
// breaking the header's length: each frame is one byte choosing the task id
// (its value modulo 6: 0 to 3 are registered, 4 and 5 are not), a 16-bit
// little-endian body length (cut to what is left) and the body. Bit 1 of the
// first byte has the log lines built (and dropped), so that their
// formatting of the service's values runs too; with bit 2 set the built
// frames are also handed over one byte short, ending mid-frame.
//
// tests/fuzz/wjs_answer.dict holds the item and record tokens.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "coloc/core/memory_pool.h"
#include "coloc/wjs/wjs_cache_impl.h"
#include "coloc/wjs/wjs_frame.h"
#include "coloc/wjs/wjs_query_client.h"
#include "ozm/wjp/ozm_spi.h"
#include "wug/log.h"

namespace {

namespace wire = ozm::protocol::wjs;

constexpr uint64_t kRegisteredTasks = 4;
constexpr uint64_t kTaskChoices = 6;

// Builds every line it is given and drops it; the level is switched per
// input.
class DroppingLogger : public wug::log::Logger {
 public:
  void Log(uint32_t, uint32_t, const std::string& module, const std::string& function, uint32_t,
           const std::string& title, const std::string& text) override {
    sink_ += module.size() + function.size() + title.size() + text.size();
  }

 private:
  size_t sink_ = 0;
};

// Reads every delivered byte, so a short block shows under the sanitizers,
// then frees it; a status is read up to its text's length.
class TouchingSpi : public ozm::wjp::ISecuritiesInfoSpi {
 public:
  void OnMDSecuritiesInfo(ozm::wjp::MDCodeTableRecord* data, uint32_t count) override {
    const size_t size = count == 0 ? 1 : size_t{count} * sizeof(*data);
    Touch(data, size);
    ozm::wjp::IOZMApi::FreeMemory(data);
  }
  void OnStatus(ozm::wjp::RspQueryStatus* status) override {
    Touch(status, sizeof(*status));
    ozm::wjp::RspQueryStatus head;
    std::memcpy(&head, status, sizeof(head));
    if (head.error_msg == nullptr) __builtin_trap();
    Touch(head.error_msg, size_t{head.msg_len} + 1);  // the text and its NUL
    ozm::wjp::IOZMApi::FreeMemory(status);
  }

 private:
  void Touch(const void* data, size_t size) {
    const auto* bytes = static_cast<const volatile unsigned char*>(data);
    unsigned sum = 0;
    for (size_t i = 0; i < size; ++i) sum += bytes[i];
    sink_ += sum;
  }
  unsigned sink_ = 0;
};

// The frames of the odd form, built around their bodies.
std::string BuildFrames(const uint8_t* data, size_t size) {
  std::string frames;
  size_t cursor = 0;
  while (size - cursor >= 3) {
    const uint64_t task_id = data[cursor] % kTaskChoices;
    size_t length = size_t{data[cursor + 1]} | (size_t{data[cursor + 2]} << 8);
    cursor += 3;
    if (length > size - cursor) length = size - cursor;
    char header[wire::kRspHeaderSize] = {};
    wire::StoreLe32(header + wire::kRspBodyLengthOffset, static_cast<uint32_t>(length));
    wire::StoreLe64(header + wire::kRspTaskIdOffset, task_id);
    frames.append(header, sizeof(header));
    frames.append(reinterpret_cast<const char*>(data + cursor), length);
    cursor += length;
  }
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DroppingLogger logger;
  static const bool ready = [] {
    ozm::wjp::MemoryPool::Init();
    wug::log::Logger::InstallLogger(&logger);
    return true;
  }();
  static TouchingSpi spi;
  static ozm::wjp::WjsQueryClient client;  // never started: only its worker's decoding runs
  (void)ready;
  if (size == 0) return 0;

  const uint8_t mode = data[0];
  logger.set_min_log_level((mode & 2) != 0 ? wug::log::kDebug : wug::log::kFatal + 1);
  auto& tasks = ozm::wjp::WjsCacheImpl::GetInstance();
  for (uint64_t id = 0; id < kRegisteredTasks; ++id) tasks.AddSecurInfoTask(&spi, nullptr, 0, id);

  if ((mode & 1) == 0) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const wire::WjsFrameScan scan = wire::ScanAnswerFrames(bytes, size);
    if (scan.whole_bytes > size) __builtin_trap();
    client.DoHandleMessage(bytes, scan.whole_bytes);
    // The worker must also stay inside a buffer that ends mid-frame.
    client.DoHandleMessage(bytes, size);
  } else {
    const std::string frames = BuildFrames(data + 1, size - 1);
    // Exactly as long as the built frames: the scan takes them all.
    std::vector<char> exact(frames.begin(), frames.end());
    const wire::WjsFrameScan scan = wire::ScanAnswerFrames(exact.data(), exact.size());
    if (scan.whole_bytes != exact.size()) __builtin_trap();
    client.DoHandleMessage(exact.data(), exact.size());
    if ((mode & 4) != 0 && !exact.empty()) {
      for (uint64_t id = 0; id < kRegisteredTasks; ++id) {
        tasks.AddSecurInfoTask(&spi, nullptr, 0, id);
      }
      // A block of its own, so that a read of the missing byte shows.
      const std::vector<char> cut(exact.begin(), exact.end() - 1);
      client.DoHandleMessage(cut.data(), cut.size());
    }
  }

  for (uint64_t id = 0; id < kRegisteredTasks; ++id) tasks.DeleteQueryTask(id);
  return 0;
}
