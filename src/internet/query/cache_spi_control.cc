#include "internet/query/cache_spi_control.h"

#include "internet/core/memory_pool.h"
#include "ozm/tevn/tevn_spi.h"

namespace ozm {
namespace tevn {

const std::string CacheSpiControl::_module_name = "CacheSpiControl";

void CacheSpiControl::AddSpi(uint64_t id, const CacheSpi& spi) {
  std::lock_guard<std::mutex> lock(mutex_);
  spis_[id] = spi;
  if (spi.type != kQueryThirdInfo) async_ = true;
}

bool CacheSpiControl::IsAsync() {
  std::lock_guard<std::mutex> lock(mutex_);
  return async_;
}

bool CacheSpiControl::GetSpi(uint64_t id, CacheSpi& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = spis_.find(id);
  if (it == spis_.end()) return false;
  out = it->second;
  return true;
}

void CacheSpiControl::SubSpi(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  spis_.erase(id);
}

bool CacheSpiControl::TakeSpi(uint64_t id, CacheSpi& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = spis_.find(id);
  if (it == spis_.end()) return false;
  out = it->second;
  spis_.erase(it);
  return true;
}

void CacheSpiControl::DeliverStatus(const CacheSpi& spi, void* status) {
  if (status == nullptr) return;
  if (spi.spi == nullptr) {
    MemoryPool::DeleteMemory(status);
    return;
  }
  switch (spi.type) {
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
  if (found &&
      (spi.type == kQueryKline || spi.type == kQuerySnapshot || spi.type == kQueryExFactor)) {
    DeliverStatus(spi, status);
  } else {
    MemoryPool::DeleteMemory(status);
  }
}

void CacheSpiControl::OnStatus(uint64_t id, RspFactorStatus* status) {
  CacheSpi spi{};
  if (GetSpi(id, spi) && spi.type == kQueryFactor) {
    DeliverStatus(spi, status);
  } else {
    MemoryPool::DeleteMemory(status);
  }
}

void CacheSpiControl::OnStatus(uint64_t id, RspThirdInfoStatus* status) {
  CacheSpi spi{};
  if (GetSpi(id, spi) && spi.type == kQueryThirdInfo) {
    DeliverStatus(spi, status);
  } else {
    MemoryPool::DeleteMemory(status);
  }
}

}  // namespace tevn
}  // namespace ozm
