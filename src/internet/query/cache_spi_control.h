// The callback objects of asynchronous internet queries, by request id.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "internet/query/query_types.h"
#include "ozm/tevn/tevn_records.h"

namespace ozm {
namespace tevn {

// Any thread. mutex_ guards spis_ and the writing of async_, which IsAsync
// reads without it. No callback is called with mutex_ held: OnStatus takes
// the entry's copy under it and calls after.
class CacheSpiControl {
 public:
  static const std::string _module_name;

  // Sets the entry's kind (creating it if absent) and, for the five query
  // kinds, its callback object; an entry of another kind keeps the object it
  // had (none for a new entry). A kind other than kQueryThirdInfo sets the
  // asynchronous mode for good.
  void AddSpi(uint64_t id, const CacheSpi& spi);
  bool IsAsync();
  bool GetSpi(uint64_t id, CacheSpi& out);
  // Always true; an id without an entry changes nothing.
  bool SubSpi(uint64_t id);
  // Forgets every entry; always true. The asynchronous mode stays.
  bool Release();
  // GetSpi and SubSpi in one step: the entry is the caller's alone.
  bool TakeSpi(uint64_t id, CacheSpi& out);

  // Hands `status` to the OnStatus slot of the id's callback object when its
  // kind takes that record (kinds 0, 1, 5 for RspQueryStatus; 2 for
  // RspFactorStatus; 3 for RspThirdInfoStatus). A record that reaches no
  // callback (no entry, another kind) goes back to the pool. The entry stays.
  void OnStatus(uint64_t id, RspQueryStatus* status);
  void OnStatus(uint64_t id, RspFactorStatus* status);
  void OnStatus(uint64_t id, RspThirdInfoStatus* status);

  // As OnStatus, for an entry the caller holds already (taken with TakeSpi).
  // `status` is the block BuildStatusRecord made for `spi.kind`.
  static void DeliverStatus(const CacheSpi& spi, void* status);

 private:
  std::mutex mutex_;
  std::atomic<bool> async_{false};
  std::unordered_map<uint64_t, CacheSpi> spis_;
};

}  // namespace tevn
}  // namespace ozm
