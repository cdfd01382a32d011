// The one point through which pushed data and the logon summary reach the
// application's real-time callback object.
#pragma once

#include <atomic>
#include <cstdint>

#include "ozm/wjp/ozm_records.h"
#include "ozm/wjp/ozm_spi.h"

namespace ozm {
namespace wjp {

// Static members only. Init, Join and Release run on the client core's start
// and stop path while no producer is active (Join excepted: the push
// channels may still call in, and what they hand over is then released).
// The Output* functions run on any producer thread.
//
// Direct mode delivers on the producer's thread; asynchronous mode hands
// K-lines and derived snapshots to a SpiImpl worker and delivers factors and
// the logon summary at once. spi_ is the object delivered to (the
// application's, or the SpiImpl); it is read without a lock. After Release
// it is null and every array handed in is released to the pool.
class OutputImpl {
 public:
  // Always true. With `async` set, starts the output worker around `spi`.
  static bool Init(IOZMSpi* spi, bool async);
  // Stops the output worker, releasing what it still held; nothing in
  // direct mode.
  static void Join();
  // Always true. Destroys the output worker and forgets the target.
  static bool Release();

  // The logon summary, by copy, on the calling thread.
  static void OutputMDData(LogonResponse rsp);
  // Pushed data; the target takes over the arrays (see IOZMSpi).
  static void OutputKLine(KLine* data, uint32_t count, uint16_t kline_type);
  static void OutputSnapshotDerive(MDSnapshotDerive* data, uint32_t count);
  static void OutputFactor(Factor* factor);

  // The current target, null outside Init..Release.
  static IOZMSpi* spi() { return spi_.load(std::memory_order_acquire); }

 private:
  static std::atomic<IOZMSpi*> spi_;
};

}  // namespace wjp
}  // namespace ozm
