// Feeds arbitrary bytes, as received from UMS, through the client's frame
// scanning, answer decoding and service-information reading: the same
// functions OBXClientImpl::OnMessage runs on every received byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "coloc/ums/ums_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const ozm::ums::FrameScan scan = ozm::ums::ScanFrame(bytes + done, size - done);
    if (scan.status != ozm::ums::FrameStatus::kComplete) break;
    if (scan.frame_len < ozm::ums::kPayloadOffset || scan.frame_len > size - done) __builtin_trap();
    if (scan.msg_type == 12) {
      ozm::ums::AuthAnswer answer;
      std::string problem;
      if (ozm::ums::DecodeAuthAnswer(bytes + done, scan.frame_len, &answer, &problem)) {
        ozm::ums::ReadServiceInfo(answer.service_info);
      }
    }
    done += scan.frame_len;
  }
  // The service-information reader also sees the raw bytes as a JSON text.
  ozm::ums::ReadServiceInfo(std::string(bytes, size));
  return 0;
}
