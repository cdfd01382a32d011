// Feeds arbitrary bytes, as one received WebSocket message, through the frame
// unpacking both internet links run and through the header reading of every
// document it yields. The first byte picks the link (odd: push, even: query);
// the rest is the message.
#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "internet/core/wire_conventions.h"
#include "wug/log.h"

namespace {

// Drops every line before it is formatted.
class QuietLogger : public wug::log::Logger {
 public:
  QuietLogger() { set_min_log_level(wug::log::kFatal + 1); }
  void Log(uint32_t, uint32_t, const std::string&, const std::string&, uint32_t, const std::string&,
           const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietLogger logger;
  static const bool installed = [] {
    wug::log::Logger::InstallLogger(&logger);
    return true;
  }();
  (void)installed;
  if (size == 0) return 0;
  const bool push = (data[0] & 1) != 0;
  const char* message = reinterpret_cast<const char*>(data + 1);
  const size_t message_size = size - 1;
  size_t total = 0;
  ozm::tevn::UnpackFrame(message, message_size, push, [&](const char* doc, size_t doc_size) {
    total += doc_size;
    if (total > ozm::tevn::kMaxFrameContentBytes + message_size) __builtin_trap();
    rapidjson::Document parsed;
    ozm::tevn::DocumentHeader header;
    if (ozm::tevn::ReadDocumentHeader(doc, doc_size, &parsed, &header) &&
        header.tag.size() > doc_size) {
      __builtin_trap();
    }
  });
  return 0;
}
