// Feeds arbitrary bytes, as one document received on the push link, through
// the header reading and PushDecoder::HandleMessage: logon answers (odd
// "factor_type", "virtual_ip", token and number kinds), subscription and
// password answers, notices, code-table packs, pushed records of every tag
// and factor pushes.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "internet/core/check_permission.h"
#include "internet/core/hide_cfg.h"
#include "internet/core/indicator_collect.h"
#include "internet/core/memory_pool.h"
#include "internet/core/session.h"
#include "internet/core/wire_conventions.h"
#include "internet/push/codelist_handle.h"
#include "internet/push/push_decoder.h"
#include "internet/push/push_request_cache.h"
#include "ozm/tevn/tevn_spi.h"
#include "wug/log.h"

namespace {

namespace tevn = ::ozm::tevn;

struct Harness {
  Harness() {
    wug::log::g_log_min_level->store(wug::log::kFatal + 1);
    tevn::MemoryPool::Init();
    session = std::make_shared<tevn::Session>();
    auto indicator = std::make_shared<tevn::IndicatorCollect>(session);
    decoder = std::make_unique<tevn::PushDecoder>(
        session, std::make_shared<tevn::PushRequestCache>(),
        std::make_shared<tevn::CheckPermission>(), std::make_shared<tevn::CodeTablelistHandle>(),
        indicator, std::make_shared<AutoResetEvent>(), std::make_shared<tevn::OtherRequestCache>());
    tevn::HideCfg cfg;
    cfg.groups[1] = tevn::GroupConfig{1, 1024};
    cfg.data_type_groups["Other"] = 1;
    decoder->Init(&spi, "127.0.0.1", cfg);
  }
  tevn::ITEVNspi spi;  // default bodies free every block
  std::shared_ptr<tevn::Session> session;
  std::unique_ptr<tevn::PushDecoder> decoder;
};

Harness& harness() {
  static Harness* instance = new Harness();  // lives for the whole run
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness& h = harness();
  tevn::PushDocument document;
  if (!tevn::ReadDocumentHeader(reinterpret_cast<const char*>(data), size, &document.doc,
                                &document.header)) {
    return 0;
  }
  // Each input sees the same session: logged on, so that records reach their
  // handlers whatever an earlier input did (a flow limit or a refused token
  // ends the logon), and connected only for a logon answer, so that both its
  // refusal and its success run.
  h.session->SetStatus(document.header.tag == "OnRspLogon" ? tevn::kSessionConnected
                                                           : tevn::kSessionLogon);
  h.decoder->HandleMessage(document);
  return 0;
}
