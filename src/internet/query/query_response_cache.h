// The answer packs of the internet query channel, collected by request id
// until the whole answer is in, then joined in pack order.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ozm/tevn/tevn_records.h"

namespace ozm {
namespace tevn {

// The packs of one request. The first pack fixes the kind, the pack count N
// and, for records, the data type and record size; a pack that disagrees, or
// whose number is outside 1..N, is refused.
struct TotalQueryData {
  int16_t kind = 0;  // 1 records, 2 factor texts, 3 tripartite text
  uint32_t all_pack_num = 0;
  uint32_t data_type = 0;
  uint32_t record_size = 0;
  std::map<uint32_t, QueryData> packs;  // each record block owned by the cache
  std::map<uint32_t, std::vector<std::string>> factor_packs;
  std::map<uint32_t, std::string> third_info_packs;
};

// Any thread; mutex_ guards responses_ and is held for each whole operation
// (GetResponse takes its block and copies under it). Nothing here takes
// another lock of the channel.
class QueryResponseCache {
 public:
  static constexpr uint32_t kMaxPacks = 100000;

  QueryResponseCache() = default;
  ~QueryResponseCache();
  QueryResponseCache(const QueryResponseCache&) = delete;
  QueryResponseCache& operator=(const QueryResponseCache&) = delete;

  // Stores a record pack; on true the cache owns `pack.data` (a replaced
  // pack of the same number goes back to the pool). False, the block still
  // the caller's, when the pack is refused.
  bool AddResponse(uint64_t id, uint32_t pack_num, uint32_t all_pack_num, const QueryData& pack);
  bool AddFactorResponse(uint64_t id, uint32_t pack_num, uint32_t all_pack_num,
                         std::vector<std::string> texts);
  bool AddThirdInfoResponse(uint64_t id, uint32_t pack_num, uint32_t all_pack_num,
                            std::string text);

  // True when every pack 1..N is held; also true for an id without packs.
  bool IsComplete(uint64_t id);
  // 0: nothing received; -1: the missing numbers joined by ","; -2: none.
  int32_t GetRecoveryInfo(uint64_t id, std::string& missing);

  // Joins the held record packs in pack order into one new zero-filled pool
  // block sized from them. False when the id has no record packs or no block
  // can be had; the packs stay until SubResponse.
  bool GetResponse(uint64_t id, QueryData& out);
  bool GetFactorResponse(uint64_t id, std::vector<std::string>& out);
  bool GetThirdInfoResponse(uint64_t id, std::string& out);

  // Drops the id's packs and their blocks. Always true.
  bool SubResponse(uint64_t id);
  bool Release();
  size_t size();

 private:
  // The entry for a new pack, or null when the pack disagrees with it.
  TotalQueryData* Accept(uint64_t id, int16_t kind, uint32_t pack_num, uint32_t all_pack_num);
  static void Drop(TotalQueryData& entry);
  static size_t Held(const TotalQueryData& entry);

  std::mutex mutex_;
  std::unordered_map<uint64_t, TotalQueryData> responses_;
};

}  // namespace tevn
}  // namespace ozm
