// Feeds arbitrary rows to every Utils::QueryConvert overload. The first byte
// picks the K-line period and auto-complete flag; the rest, split at '\n',
// are the rows of one "data" array (strings), so the splitter and the field
// parsers see any bytes. Each overload writes into a block sized for the
// rows, as the decoder does.
#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "internet/convert/utils.h"
#include "wug/log.h"

namespace {

class QuietLogger : public wug::log::Logger {
 public:
  QuietLogger() { set_min_log_level(wug::log::kFatal + 1); }
  void Log(uint32_t, uint32_t, const std::string&, const std::string&, uint32_t, const std::string&,
           const std::string&) override {}
};

template <typename T>
void Convert(const rapidjson::Value& data) {
  std::vector<T> block(data.Size() + 1);
  ozm::tevn::Utils::QueryConvert(block.data(), data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietLogger logger;
  static const bool installed = (wug::log::Logger::InstallLogger(&logger), true);
  (void)installed;
  if (size == 0) return 0;
  static const uint32_t kPeriods[] = {10000, 10007, 10100, 10101, 10104};
  const uint32_t period = kPeriods[data[0] % 5];
  const uint16_t auto_complete = (data[0] >> 4) & 1;

  rapidjson::Document doc;
  doc.SetArray();
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  size_t start = 0;
  for (size_t i = 0; i <= length; ++i) {
    if (i == length || text[i] == '\n') {
      rapidjson::Value row;
      row.SetString(text + start, static_cast<rapidjson::SizeType>(i - start), doc.GetAllocator());
      doc.PushBack(row, doc.GetAllocator());
      start = i + 1;
    }
  }
  if ((data[0] & 0x20) != 0) doc.PushBack(rapidjson::Value(7), doc.GetAllocator());

  Convert<ozm::tevn::MDSnapshot>(doc);
  Convert<ozm::tevn::MDIndexSnapshot>(doc);
  Convert<ozm::tevn::MDOptionSnapshot>(doc);
  Convert<ozm::tevn::MDHKTSnapshot>(doc);
  Convert<ozm::tevn::MDFutureSnapshot>(doc);
  Convert<ozm::tevn::MDExFactorTable>(doc);
  std::vector<ozm::tevn::KLine> klines(doc.Size() + 1);
  uint32_t count = 0;
  ozm::tevn::Utils::QueryConvert(klines.data(), doc, period, auto_complete, count);
  if (count > doc.Size()) __builtin_trap();
  return 0;
}
