// Constant tables of the internet client, built when the library is loaded
// and only read afterwards: any thread, no lock.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

namespace ozm {
namespace tevn {

// Subscription data type of an item (0 to 20) -> data type on the wire and in
// the permission tables. Its key set is the set of valid subscription types.
const std::unordered_map<uint32_t, uint32_t>& SubscribeTypeToWireType();
// Pushed-message tag (a wire data type as decimal text, or a notice tag) ->
// its name.
const std::unordered_map<std::string, std::string>& PushTagNames();
// Market number -> "kSSE" and the like.
const std::unordered_map<uint8_t, std::string>& MarketNames();
// Category number -> "kStock" and the like; its key set is the set of valid
// categories.
const std::unordered_map<uint8_t, std::string>& CategoryNames();
// K-line periods a query may ask for.
const std::set<uint16_t>& KlineQueryTypes();
// Wire data type -> permission index.
const std::unordered_map<uint32_t, uint32_t>& WireTypeToPermission();
// Query type (K-line period, 11000..11004 snapshots, 11006 ex-factor table) ->
// its log name and its permission index.
const std::map<uint16_t, std::string>& QueryTypeNames();
const std::unordered_map<uint16_t, uint16_t>& QueryTypeToPermission();

}  // namespace tevn
}  // namespace ozm
