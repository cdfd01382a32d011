#include "coloc/wjs/wjs_cache_impl.h"

#include <cstring>
#include <utility>

namespace ozm::wjp {

WjsCacheImpl& WjsCacheImpl::GetInstance() {
  static WjsCacheImpl* const instance = new WjsCacheImpl();
  return *instance;
}

void WjsCacheImpl::AddSecurInfoTask(ISecuritiesInfoSpi* spi, const SubCodeTableItem* items,
                                    uint32_t count, uint64_t task_id) {
  std::vector<SubCodeTableItem> copy(items != nullptr ? count : 0);
  for (size_t i = 0; i < copy.size(); ++i) {
    copy[i].market = items[i].market;
    const size_t length = strnlen(items[i].security_code, sizeof(items[i].security_code));
    std::memset(copy[i].security_code, 0, sizeof(copy[i].security_code));
    std::memcpy(copy[i].security_code, items[i].security_code, length);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  QuerySecuritiesInfoReqCache& entry = tasks_[task_id];
  entry.spi = spi;
  entry.items = std::move(copy);
}

ISecuritiesInfoSpi* WjsCacheImpl::GetSpi(uint64_t task_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = tasks_.find(task_id);
  return found != tasks_.end() ? found->second.spi : nullptr;
}

void WjsCacheImpl::DeleteQueryTask(uint64_t task_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  tasks_.erase(task_id);
}

ISecuritiesInfoSpi* WjsCacheImpl::TakeQueryTask(uint64_t task_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = tasks_.find(task_id);
  if (found == tasks_.end()) return nullptr;
  ISecuritiesInfoSpi* spi = found->second.spi;
  tasks_.erase(found);
  return spi;
}

std::vector<SubCodeTableItem> WjsCacheImpl::GetItems(uint64_t task_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = tasks_.find(task_id);
  return found != tasks_.end() ? found->second.items : std::vector<SubCodeTableItem>();
}

size_t WjsCacheImpl::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.size();
}

}  // namespace ozm::wjp
