// Feeds code-table answer packs to CodeTablelistHandle::HandleCodeList with
// an asynchronous request (id 1) outstanding. The input is one pack per
// line; a line whose "status" is not 0 goes to HandleFailure instead. A new
// request is registered whenever none is outstanding, and whatever is still
// outstanding at the end is ended, so every input starts from nothing.
#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/json_nesting.h"
#include "internet/core/indicator_collect.h"
#include "internet/core/memory_pool.h"
#include "internet/core/session.h"
#include "internet/push/codelist_handle.h"
#include "ozm/tevn/tevn_api.h"
#include "ozm/tevn/tevn_spi.h"
#include "wug/log.h"

namespace {

namespace tevn = ::ozm::tevn;

// Returns every block it gets; the default bodies do the same.
class FreeingSpi : public tevn::ICodeTableSpi {};

struct Harness {
  Harness() {
    wug::log::g_log_min_level->store(wug::log::kFatal + 1);
    tevn::MemoryPool::Init();
    auto session = std::make_shared<tevn::Session>();  // never connected: sends fail quietly
    handle.Init(session, std::make_shared<tevn::IndicatorCollect>(session));
  }
  tevn::CodeTablelistHandle handle;
  FreeingSpi spi;
};

Harness& harness() {
  static Harness* instance = new Harness();  // lives for the whole run
  return *instance;
}

void FeedPack(Harness& h, const char* text, size_t size) {
  h.handle.RegisterRequestForTesting(1, "600000|101,000001|102", &h.spi);
  // As the push link reads a document: refused when nested too deeply,
  // parsed by the iterative parser.
  if (!ozm::common::JsonNestingWithinLimit(text, size)) return;
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag>(text, size);
  if (doc.HasParseError() || !doc.IsObject()) return;
  const auto status = doc.FindMember("status");
  if (status != doc.MemberEnd() && status->value.IsInt() && status->value.GetInt() != 0) {
    h.handle.HandleFailure(status->value.GetInt());
    return;
  }
  h.handle.HandleCodeList(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness& h = harness();
  const char* text = reinterpret_cast<const char*>(data);
  size_t begin = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || text[i] == '\n') {
      if (i > begin) FeedPack(h, text + begin, i - begin);
      begin = i + 1;
    }
  }
  h.handle.HandleFailure(-1);  // ends an unfinished request: its status is delivered and freed
  return 0;
}
