// Feeds arbitrary bytes, as received from the securities-information
// service, through the client's framing and its worker's handling of whole
// frames: item walking, the record-length and count checks, the copy into
// pool records and the delivery by task id.
#include <cstddef>
#include <cstdint>

#include "coloc/core/memory_pool.h"
#include "coloc/wjs/wjs_cache_impl.h"
#include "coloc/wjs/wjs_frame.h"
#include "coloc/wjs/wjs_query_client.h"
#include "ozm/wjp/ozm_spi.h"
#include "wug/log.h"

namespace {

// Reads every delivered byte, so a short block shows under the sanitizers,
// then frees it.
class TouchingSpi : public ozm::wjp::ISecuritiesInfoSpi {
 public:
  void OnMDSecuritiesInfo(ozm::wjp::MDCodeTableRecord* data, uint32_t count) override {
    const auto* bytes = reinterpret_cast<const volatile unsigned char*>(data);
    unsigned sum = 0;
    const size_t size = count == 0 ? 1 : size_t{count} * sizeof(*data);
    for (size_t i = 0; i < size; ++i) sum += bytes[i];
    sink_ += sum;
    ozm::wjp::IOZMApi::FreeMemory(data);
  }

 private:
  unsigned sink_ = 0;
};

bool Setup() {
  ozm::wjp::MemoryPool::Init();
  // Malformed input logs on every run; the console would drown the fuzzer.
  wug::log::g_log_min_level->store(wug::log::kFatal + 1);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  static TouchingSpi spi;
  static ozm::wjp::WjsQueryClient client;  // never started: only its worker's decoding runs
  (void)ready;

  auto& tasks = ozm::wjp::WjsCacheImpl::GetInstance();
  for (uint64_t id = 0; id < 4; ++id) tasks.AddSecurInfoTask(&spi, nullptr, 0, id);

  const char* bytes = reinterpret_cast<const char*>(data);
  const ozm::protocol::wjs::WjsFrameScan scan = ozm::protocol::wjs::ScanAnswerFrames(bytes, size);
  if (scan.whole_bytes > size) __builtin_trap();
  client.DoHandleMessage(bytes, scan.whole_bytes);
  // The worker must also stay inside a buffer that ends mid-frame.
  client.DoHandleMessage(bytes, size);

  for (uint64_t id = 0; id < 4; ++id) tasks.DeleteQueryTask(id);
  return 0;
}
