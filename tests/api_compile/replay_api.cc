// The replay module's exported interface as an application uses it.
#include "ozm/modules/replay/replay_api.h"

#include <cstdint>
#include <cstring>

#include "ozm/modules/replay/replay_records.h"
#include "ozm/modules/replay/replay_service.h"
#include "ozm/modules/replay/replay_types.h"

namespace {

using namespace ozm::modules::replay;

// OnResponseStatus reads status->status, so it relies on receiving a non-null pointer; the socket
// check accepts either 7 or kLoggedOn.
class Application : public ReplaySpi {
 public:
  void OnResponseStatus(TaskStatus const* status) override { last_status_ = status->status; }
  void OnSocketStatus(SocketStatus const& status) override {
    logged_on_ = status == 7 || status == kLoggedOn;
  }

  int16_t last_status_ = 0;
  bool logged_on_ = false;
};

// Treats records as index snapshots only when data_type says so and count is above 0, then frees
// the buffer whatever the type.
void OnRecords(void* records, uint32_t count, uint64_t task_id, uint16_t data_type) {
  if (data_type == kReplayIndexSnapshot && count > 0) {
    const auto* first = static_cast<const MDReplayIndexSnapshot*>(records);
    (void)first->last_index;
  }
  (void)task_id;
  ReplayApi::FreeMemory(records);
}

int UseEverything() {
  Application app;
  ReplayService service;
  service.sourceFrom = 1;
  service.port = 1;
  std::strcpy(service.ip, "127.0.0.1");
  // The results of Init, both requests and Release are added together, and UseEverything returns
  // the sum.
  int result = ReplayApi::Init(&app, service);

  uint8_t item[kReplayItemSize] = {101, '6', '0', '0', '0', '0', '0'};
  ReqReplay req{};
  req.md_data_type = 10203;
  req.task_id = 1;
  req.req_items = item;
  req.item_cnt = 1;
  req.replay_handler = OnRecords;
  result += ReplayApi::ReplayRequest(req);

  ReqReplayKline kline{};
  kline.cyc_type = 1;
  kline.task_id = 2;
  kline.req_items = item;
  kline.item_cnt = 1;
  kline.replay_handler = OnRecords;
  result += ReplayApi::ReplayKline(kline);

  ReplayApi::CancelReplayTask(0);
  ReplayApi::FreeMemory(nullptr);
  result += ReplayApi::Release();
  return result;
}

}  // namespace

int main(int argc, char** /*argv*/) {
  // With no argument main returns 0 at once, so the binary only has to link. With an argument, it
  // exits 0 only if the summed results are 0.
  if (argc > 1) return UseEverything() == 0 ? 0 : 1;
  return 0;
}
