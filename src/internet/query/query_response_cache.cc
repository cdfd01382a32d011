/*
 * Collects the packs of multi-pack answers by request id until all have arrived, then joins them
 * for the reader. Each answer has one kind, fixed by its first accepted pack: record packs (kind
 * 1) holding MemoryPool blocks, factor text lists (2) or tripartite text (3). Every Add method
 * passes the pack through Accept. IsComplete and GetRecoveryInfo report which pack numbers are
 * still missing, the Get methods build the joined answer, and SubResponse or Release free what is
 * held. One mutex guards the table.
 */
#include "internet/query/query_response_cache.h"

#include <cstring>

#include "internet/core/memory_pool.h"

namespace ozm {
namespace tevn {

// Frees any pool blocks still held.
QueryResponseCache::~QueryResponseCache() { Release(); }

size_t QueryResponseCache::Held(const TotalQueryData& entry) {
  switch (entry.kind) {
    case 1:
      return entry.packs.size();
    case 2:
      return entry.factor_packs.size();
    case 3:
      return entry.third_info_packs.size();
    default:
      return 0;
  }
}

// Only record packs own pool memory; the text packs of the other kinds free themselves with the
// entry.
void QueryResponseCache::Drop(TotalQueryData& entry) {
  for (auto& pack : entry.packs) MemoryPool::DeleteMemory(pack.second.data);
  entry.packs.clear();
}

// Called with mutex_ held. Pack numbers must run 1..all_pack_num with all_pack_num at most
// kMaxPacks; the first pack creates the entry and later packs must match its kind and total. With
// 5 announced, pack 6 of 5 and pack 1 of 4 are both refused.
TotalQueryData* QueryResponseCache::Accept(uint64_t id, int16_t kind, uint32_t pack_num,
                                           uint32_t all_pack_num) {
  if (all_pack_num == 0 || all_pack_num > kMaxPacks || pack_num == 0 || pack_num > all_pack_num) {
    return nullptr;
  }
  auto it = responses_.find(id);
  if (it == responses_.end()) {
    TotalQueryData& entry = responses_[id];
    entry.kind = kind;
    entry.all_pack_num = all_pack_num;
    return &entry;
  }
  TotalQueryData& entry = it->second;
  if (entry.kind != kind || entry.all_pack_num != all_pack_num) return nullptr;
  return &entry;
}

bool QueryResponseCache::AddResponse(uint64_t id, uint32_t pack_num, uint32_t all_pack_num,
                                     const QueryData& pack) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked before Accept, which creates the entry, so the first pack can fix the record layout
  // that later packs must match.
  const bool fresh = responses_.count(id) == 0;
  TotalQueryData* entry = Accept(id, 1, pack_num, all_pack_num);
  if (entry == nullptr) return false;
  if (fresh) {
    entry->data_type = pack.data_type;
    entry->record_size = pack.record_size;
  } else if (entry->data_type != pack.data_type || entry->record_size != pack.record_size) {
    return false;
  }
  auto held = entry->packs.find(pack_num);
  // A repeated pack number frees the held block and takes the new one, so a resent pack is counted
  // once and the old block is not left held.
  if (held != entry->packs.end()) {
    MemoryPool::DeleteMemory(held->second.data);
    held->second = pack;
  } else {
    entry->packs.emplace(pack_num, pack);
  }
  return true;
}

bool QueryResponseCache::AddFactorResponse(uint64_t id, uint32_t pack_num, uint32_t all_pack_num,
                                           std::vector<std::string> texts) {
  std::lock_guard<std::mutex> lock(mutex_);
  TotalQueryData* entry = Accept(id, 2, pack_num, all_pack_num);
  if (entry == nullptr) return false;
  entry->factor_packs[pack_num] = std::move(texts);
  return true;
}

bool QueryResponseCache::AddThirdInfoResponse(uint64_t id, uint32_t pack_num, uint32_t all_pack_num,
                                              std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  TotalQueryData* entry = Accept(id, 3, pack_num, all_pack_num);
  if (entry == nullptr) return false;
  entry->third_info_packs[pack_num] = std::move(text);
  return true;
}

bool QueryResponseCache::IsComplete(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = responses_.find(id);
  // An id with nothing held counts as complete.
  if (it == responses_.end()) return true;
  // Pack numbers are held only within 1..N, so N held means all of them.
  return Held(it->second) == it->second.all_pack_num;
}

// 0 when nothing is held; -2 when every pack is held; otherwise -1 with the missing numbers, e.g.
// 5 announced with 1, 2 and 4 held gives "3,5".
int32_t QueryResponseCache::GetRecoveryInfo(uint64_t id, std::string& missing) {
  missing.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = responses_.find(id);
  if (it == responses_.end() || Held(it->second) == 0) return 0;
  const TotalQueryData& entry = it->second;
  for (uint32_t i = 1; i <= entry.all_pack_num; ++i) {
    bool held = false;
    switch (entry.kind) {
      case 1:
        held = entry.packs.count(i) != 0;
        break;
      case 2:
        held = entry.factor_packs.count(i) != 0;
        break;
      default:
        held = entry.third_info_packs.count(i) != 0;
        break;
    }
    if (!held) {
      missing += std::to_string(i);
      missing += ',';
    }
  }
  if (missing.empty()) return -2;
  missing.pop_back();
  return -1;
}

// The joined block is newly allocated from MemoryPool and handed to `out`, while the cached packs
// stay held until SubResponse or Release. Two packs of 100 and 50 records of 64 bytes give a
// 9600-byte block and count 150.
bool QueryResponseCache::GetResponse(uint64_t id, QueryData& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = responses_.find(id);
  if (it == responses_.end() || it->second.kind != 1 || it->second.packs.empty()) return false;
  const TotalQueryData& entry = it->second;
  uint64_t total = 0;
  uint64_t count = 0;
  for (const auto& pack : entry.packs) {
    total += uint64_t{pack.second.count} * entry.record_size;
    count += pack.second.count;
  }
  // The count is cast to 32 bits below, so a larger total is refused.
  if (count > UINT32_MAX) return false;
  // A block of at least one byte, so an answer of no records still has one.
  void* block = MemoryPool::NewMemory(total == 0 ? 1 : total);
  if (block == nullptr) return false;
  uint64_t offset = 0;
  for (const auto& pack : entry.packs) {
    const uint64_t bytes = uint64_t{pack.second.count} * entry.record_size;
    if (bytes != 0) std::memcpy(static_cast<char*>(block) + offset, pack.second.data, bytes);
    offset += bytes;
  }
  out.data_type = entry.data_type;
  out.record_size = entry.record_size;
  out.count = static_cast<uint32_t>(count);
  out.data = block;
  return true;
}

bool QueryResponseCache::GetFactorResponse(uint64_t id, std::vector<std::string>& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = responses_.find(id);
  if (it == responses_.end() || it->second.kind != 2) return false;
  out.clear();
  for (const auto& pack : it->second.factor_packs) {
    out.insert(out.end(), pack.second.begin(), pack.second.end());
  }
  return true;
}

bool QueryResponseCache::GetThirdInfoResponse(uint64_t id, std::string& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = responses_.find(id);
  if (it == responses_.end() || it->second.kind != 3) return false;
  out.clear();
  for (const auto& pack : it->second.third_info_packs) out += pack.second;
  return true;
}

// True even for an unknown id, so removing twice changes nothing.
bool QueryResponseCache::SubResponse(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = responses_.find(id);
  if (it == responses_.end()) return true;
  Drop(it->second);
  responses_.erase(it);
  return true;
}

bool QueryResponseCache::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& entry : responses_) Drop(entry.second);
  responses_.clear();
  return true;
}

size_t QueryResponseCache::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return responses_.size();
}

}  // namespace tevn
}  // namespace ozm
