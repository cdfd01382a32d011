/*
 * Maps query ids to the application's callback object and its query kind. DeliverStatus casts the
 * stored pointer to the interface matching the kind and calls its OnStatus. The OnStatus overloads
 * deliver a status only when the id's kind fits the status type; each path either hands the status
 * to a callback or returns it to MemoryPool. async_ turns true once any spi other than
 * kQueryThirdInfo is added, and nothing here clears it.
 */
#include "internet/query/cache_spi_control.h"

#include "common/exit_stop.h"
#include "internet/core/memory_pool.h"
#include "ozm/tevn/tevn_spi.h"

namespace ozm {
namespace tevn {

const std::string CacheSpiControl::_module_name = "CacheSpiControl";

void CacheSpiControl::AddSpi(uint64_t id, const CacheSpi& spi) {
  std::lock_guard<std::mutex> lock(mutex_);
  // async_ is never reset, not even by Release.
  if (spi.kind != kQueryThirdInfo) async_.store(true, std::memory_order_relaxed);
  // try_emplace keeps an existing entry. The kind is always overwritten, but the pointer is copied
  // only for the five listed kinds, so any other kind keeps the earlier pointer, or null on a new
  // entry.
  CacheSpi& entry = spis_.try_emplace(id, CacheSpi{0, nullptr}).first->second;
  entry.kind = spi.kind;
  switch (spi.kind) {
    case kQueryKline:
    case kQuerySnapshot:
    case kQueryFactor:
    case kQueryThirdInfo:
    case kQueryExFactor:
      entry.spi = spi.spi;
      break;
    default:
      break;
  }
}

bool CacheSpiControl::IsAsync() { return async_.load(std::memory_order_relaxed); }

bool CacheSpiControl::GetSpi(uint64_t id, CacheSpi& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = spis_.find(id);
  if (it == spis_.end()) return false;
  out = it->second;
  return true;
}

bool CacheSpiControl::SubSpi(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  spis_.erase(id);
  return true;
}

bool CacheSpiControl::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  spis_.clear();
  return true;
}

bool CacheSpiControl::TakeSpi(uint64_t id, CacheSpi& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Finding and erasing under one lock means only one caller can take a given id.
  auto it = spis_.find(id);
  if (it == spis_.end()) return false;
  out = it->second;
  spis_.erase(it);
  return true;
}

void CacheSpiControl::DeliverStatus(const CacheSpi& spi, void* status) {
  if (status == nullptr) return;
  // Once the process exits, the application's object may be gone.
  if (spi.spi == nullptr || common::ExitStarted()) {
    MemoryPool::DeleteMemory(status);
    return;
  }
  switch (spi.kind) {
    case kQueryKline:
      static_cast<IKlineSpi*>(spi.spi)->OnStatus(static_cast<RspQueryStatus*>(status));
      return;
    case kQuerySnapshot:
      static_cast<ISnapshotSpi*>(spi.spi)->OnStatus(static_cast<RspQueryStatus*>(status));
      return;
    case kQueryExFactor:
      static_cast<IExFactorSpi*>(spi.spi)->OnStatus(static_cast<RspQueryStatus*>(status));
      return;
    case kQueryFactor:
      static_cast<IFactorSpi*>(spi.spi)->OnStatus(static_cast<RspFactorStatus*>(status));
      return;
    case kQueryThirdInfo:
      static_cast<IThirdInfoSpi*>(spi.spi)->OnStatus(static_cast<RspThirdInfoStatus*>(status));
      return;
    default:
      MemoryPool::DeleteMemory(status);
      return;
  }
}

void CacheSpiControl::OnStatus(uint64_t id, RspQueryStatus* status) {
  CacheSpi spi{};
  const bool found = GetSpi(id, spi);
  // A wrong kind or an unknown id frees the status. Example: a RspQueryStatus arriving for a
  // kQueryFactor id is freed and never delivered. GetSpi leaves the entry in place for later
  // statuses.
  if (found &&
      (spi.kind == kQueryKline || spi.kind == kQuerySnapshot || spi.kind == kQueryExFactor)) {
    DeliverStatus(spi, status);
  } else {
    MemoryPool::DeleteMemory(status);
  }
}

void CacheSpiControl::OnStatus(uint64_t id, RspFactorStatus* status) {
  CacheSpi spi{};
  if (GetSpi(id, spi) && spi.kind == kQueryFactor) {
    DeliverStatus(spi, status);
  } else {
    MemoryPool::DeleteMemory(status);
  }
}

void CacheSpiControl::OnStatus(uint64_t id, RspThirdInfoStatus* status) {
  CacheSpi spi{};
  if (GetSpi(id, spi) && spi.kind == kQueryThirdInfo) {
    DeliverStatus(spi, status);
  } else {
    MemoryPool::DeleteMemory(status);
  }
}

}  // namespace tevn
}  // namespace ozm
