#include "coloc/core/output_impl.h"

#include <memory>
#include <utility>

#include "coloc/core/spi_impl.h"
#include "common/exit_stop.h"

namespace ozm {
namespace wjp {
namespace {

// The worker of asynchronous mode; only Init, Join and Release touch it.
// Never destroyed: a process that exits without Release stops the client
// first, and the holder is not to go before that.
std::unique_ptr<SpiImpl>& AsyncOutput() {
  static auto* const async_output = new std::unique_ptr<SpiImpl>();
  return *async_output;
}

// Null once the process has begun to exit: the application's object may be
// gone, and what is handed in goes back to the pool.
IOZMSpi* Target() { return common::ExitStarted() ? nullptr : OutputImpl::spi(); }

}  // namespace

std::atomic<IOZMSpi*> OutputImpl::spi_{nullptr};

bool OutputImpl::Init(IOZMSpi* spi, bool async) {
  Release();
  if (async) {
    AsyncOutput() = std::make_unique<SpiImpl>(spi);
    spi_.store(AsyncOutput().get(), std::memory_order_release);
  } else {
    spi_.store(spi, std::memory_order_release);
  }
  return true;
}

void OutputImpl::Join() {
  if (AsyncOutput() != nullptr) AsyncOutput()->Join();
}

bool OutputImpl::Release() {
  // Cleared first so that nothing picks up the worker while it goes away.
  spi_.store(nullptr, std::memory_order_release);
  AsyncOutput().reset();
  return true;
}

void OutputImpl::OutputMDData(LogonResponse rsp) {
  IOZMSpi* target = Target();
  if (target != nullptr) target->OnLogon(std::move(rsp));
}

void OutputImpl::OutputKLine(KLine* data, uint32_t count, uint16_t kline_type) {
  IOZMSpi* target = Target();
  if (target != nullptr) {
    target->OnKLine(data, count, kline_type);
  } else {
    IOZMApi::FreeMemory(data);
  }
}

void OutputImpl::OutputSnapshotDerive(MDSnapshotDerive* data, uint32_t count) {
  IOZMSpi* target = Target();
  if (target != nullptr) {
    target->OnSnapshotDerive(data, count);
  } else {
    IOZMApi::FreeMemory(data);
  }
}

void OutputImpl::OutputFactor(Factor* factor) {
  IOZMSpi* target = Target();
  if (target != nullptr) {
    target->OnFactor(factor);
  } else {
    IOZMApi::FreeMemory(factor);
  }
}

}  // namespace wjp
}  // namespace ozm
