// ozm::wjp::Tools: item arrays, indexed access, release, names and text
// dumps. The CSV dumps are in ozm_csv.cc.
#include "ozm/wjp/ozm_tools.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "coloc/core/events.h"
#include "ozm/wjp/ozm_api.h"
#include "tools/block_release.h"
#include "tools/field_table.h"
#include "tools/ozm_tables.h"

namespace ozm::wjp {
namespace {

// Address of element `index`, the offset formed in 64 bits.
template <typename T>
T* Element(T* items, uint32_t index) {
  using Byte = std::conditional_t<std::is_const_v<T>, const char, char>;
  // The index is widened to 64 bits before it is multiplied by sizeof(T), so the byte offset
  // cannot wrap at 32 bits; index 3 with a 40-byte T gives offset 120. Byte carries the constness
  // of T, so a const array stays const. The index is not checked, so it must be below the array's
  // length.
  return reinterpret_cast<T*>(reinterpret_cast<Byte*>(items) +
                              static_cast<uint64_t>(index) * sizeof(T));
}

template <typename T>
void CopyItem(T* items, uint32_t index, const T& item) {
  // The item is copied byte for byte over the slot. No assignment operator or destructor runs on
  // the old element.
  std::memcpy(Element(items, index), &item, sizeof(T));
}

// Every block goes back as IOZMApi::FreeMemory returns it.
void ReleaseBlock(void* block) {
  // The block is reported to ObserveRelease first and only then handed to IOZMApi::FreeMemory.
  ozm::tools::ObserveRelease(block);
  IOZMApi::FreeMemory(block);
}

std::string DumpOf(const void* record, ozm::tools::FieldList list) {
  try {
    // Any exception from Dump becomes an empty string, so the caller sees a failed dump and an
    // empty one the same way.
    return ozm::tools::Dump(record, list);
  } catch (...) {
    return std::string();  // out of memory: no exception leaves the kit
  }
}

}  // namespace

// The array comes from new[], so it must go back through DestroySubscribeItem and never through
// FreeMemory. A count of zero still gives an array that must be destroyed. The two item kinds
// below follow the same pattern.
SubscribeItem* Tools::CreateSubscribeItem(uint32_t count) { return new SubscribeItem[count]; }
void Tools::SetSubscribeItem(SubscribeItem* items, uint32_t index, const SubscribeItem& item) {
  CopyItem(items, index, item);
}
// Returns a pointer into the caller's array, not a copy; the pointer stays valid only while that
// array does.
const SubscribeItem* Tools::GetSubscribeItemByIndex(const SubscribeItem* items, uint32_t index) {
  return Element(items, index);
}
void Tools::DestroySubscribeItem(SubscribeItem* items) { delete[] items; }

SubFactorItem* Tools::CreateSubFactorItem(uint32_t count) { return new SubFactorItem[count]; }
void Tools::SetSubFactorItem(SubFactorItem* items, uint32_t index, const SubFactorItem& item) {
  CopyItem(items, index, item);
}
const SubFactorItem* Tools::GetSubFactorItemByIndex(const SubFactorItem* items, uint32_t index) {
  return Element(items, index);
}
void Tools::DestroySubFactorItem(SubFactorItem* items) { delete[] items; }

ReqHistoryItem* Tools::CreateReqHistoryItem(uint32_t count) { return new ReqHistoryItem[count]; }
void Tools::SetReqHistoryItem(ReqHistoryItem* items, uint32_t index, const ReqHistoryItem& item) {
  CopyItem(items, index, item);
}
const ReqHistoryItem* Tools::GetReqHistoryItemByIndex(const ReqHistoryItem* items, uint32_t index) {
  return Element(items, index);
}
void Tools::DestroyReqHistoryItem(ReqHistoryItem* items) { delete[] items; }

// Expands to one GetDataByIndex overload for each record type listed below, each using the same
// 64-bit offset step as Element.
#define ZYL_GET_BY_INDEX(Record)                                               \
  const Record* Tools::GetDataByIndex(const Record* records, uint32_t index) { \
    return Element(records, index);                                            \
  }
ZYL_GET_BY_INDEX(KLine)
ZYL_GET_BY_INDEX(MDSnapshotDerive)
ZYL_GET_BY_INDEX(MDQuerySnapshot)
ZYL_GET_BY_INDEX(MDQueryIndexSnapshot)
ZYL_GET_BY_INDEX(MDQueryHKTSnapshot)
ZYL_GET_BY_INDEX(MDQueryOptionSnapshot)
ZYL_GET_BY_INDEX(MDQueryFutureSnapshot)
ZYL_GET_BY_INDEX(MDQueryKline)
ZYL_GET_BY_INDEX(MDOrderQueue)
ZYL_GET_BY_INDEX(MDTickExecution)
ZYL_GET_BY_INDEX(MDTickOrder)
ZYL_GET_BY_INDEX(MDCodeTable)
ZYL_GET_BY_INDEX(MDStockInfo)
ZYL_GET_BY_INDEX(MD30AvgVolume)
ZYL_GET_BY_INDEX(MDExFactorTable)
ZYL_GET_BY_INDEX(Factor)
#undef ZYL_GET_BY_INDEX

const int64_t* Tools::GetInt64DataByIndex(const int64_t* values, uint32_t index) {
  return Element(values, index);
}

// Expands to one FreeMemory overload for each record type, each routed through ReleaseBlock.
// Arrays made by the Create functions above come from new[] and must not be passed here.
#define ZYL_FREE(Record) \
  void Tools::FreeMemory(Record* data) { ReleaseBlock(data); }
ZYL_FREE(KLine)
ZYL_FREE(MDSnapshotDerive)
ZYL_FREE(MDQueryKline)
ZYL_FREE(MDOrderQueue)
ZYL_FREE(MDTickExecution)
ZYL_FREE(MDTickOrder)
ZYL_FREE(MDCodeTable)
ZYL_FREE(MDStockInfo)
ZYL_FREE(MD30AvgVolume)
ZYL_FREE(MDExFactorTable)
ZYL_FREE(MDQueryFutureSnapshot)
ZYL_FREE(MDQuerySnapshot)
ZYL_FREE(MDQueryIndexSnapshot)
ZYL_FREE(MDQueryOptionSnapshot)
ZYL_FREE(MDQueryHKTSnapshot)
ZYL_FREE(RspTaskStatus)
ZYL_FREE(RspQueryStatus)
ZYL_FREE(RspFactorStatus)
ZYL_FREE(Factor)
#undef ZYL_FREE

void Tools::FreeMemory(Factor* factors, uint32_t count) {
  // The texts are read from the array, so they go first; a null array has no
  // texts to read.
  if (factors != nullptr) {
    // Each factor's data text is released one by one. count must not exceed the array's length,
    // since Element does not check it.
    for (uint32_t i = 0; i < count; ++i) ReleaseBlock(Element(factors, i)->data);
  }
  ReleaseBlock(factors);
}

std::string Tools::GetEventLevelString(uint32_t level) { return EventLevelName(level); }

std::string Tools::GetEventCodeString(uint32_t code) {
  // 13, the heartbeat time-out of a push or securities-information
  // connection, has no name here.
  if (code == static_cast<uint32_t>(EventCode::kChannelTCPHeartbeatTimeout)) return "kNone";
  return EventCodeName(code);
}

// Only 0 to 3 have names. Every other value, negatives included, falls to the default, so -1 gives
// "kNone".
std::string Tools::GetTaskStatusString(int16_t status) {
  switch (status) {
    case 0:
      return "kSuccess";
    case 1:
      return "kFailed";
    case 2:
      return "kTaskCancel";
    case 3:
      return "kTaskWaiting";
    default:
      return "kNone";
  }
}

std::string Tools::Serialize(const KLine& data) { return DumpOf(&data, tools::kKLineDump); }
std::string Tools::Serialize(const MDSnapshotDerive& data) {
  return DumpOf(&data, tools::kSnapshotDeriveDump);
}
std::string Tools::Serialize(const MDQuerySnapshot& data) {
  return DumpOf(&data, tools::kQuerySnapshotDump);
}
std::string Tools::Serialize(const MDQueryIndexSnapshot& data) {
  return DumpOf(&data, tools::kQueryIndexSnapshotDump);
}
std::string Tools::Serialize(const MDQueryHKTSnapshot& data) {
  return DumpOf(&data, tools::kQueryHKTSnapshotDump);
}
std::string Tools::Serialize(const MDQueryOptionSnapshot& data) {
  return DumpOf(&data, tools::kQueryOptionSnapshotDump);
}
std::string Tools::Serialize(const MDQueryFutureSnapshot& data) {
  return DumpOf(&data, tools::kQueryFutureSnapshotDump);
}
std::string Tools::Serialize(const MDQueryKline& data) {
  return DumpOf(&data, tools::kQueryKlineDump);
}
std::string Tools::Serialize(const MDOrderQueue& data) {
  return DumpOf(&data, tools::kOrderQueueDump);
}
std::string Tools::Serialize(const MDTickExecution& data) {
  return DumpOf(&data, tools::kTickExecutionDump);
}
std::string Tools::Serialize(const MDTickOrder& data) {
  return DumpOf(&data, tools::kTickOrderDump);
}
std::string Tools::Serialize(const MDCodeTable& data) {
  return DumpOf(&data, tools::kCodeTableDump);
}
std::string Tools::Serialize(const MDStockInfo& data) {
  return DumpOf(&data, tools::kStockInfoDump);
}
std::string Tools::Serialize(const MD30AvgVolume& data) {
  return DumpOf(&data, tools::k30AvgVolumeDump);
}
std::string Tools::Serialize(const MDExFactorTable& data) {
  return DumpOf(&data, tools::kExFactorDump);
}

std::string Tools::Serialize(const Factor& data) {
  try {
    const char* text = data.data;
    // A null text yields an empty string rather than building a std::string from a null pointer.
    // Otherwise the text is copied up to its terminating zero.
    return text != nullptr ? std::string(text) : std::string();
  } catch (...) {
    return std::string();
  }
}

std::string Tools::SerializeReplayKline(const KLine& data) {
  try {
    // Uses the same K-line dump as Serialize(const KLine&) and adds one trailing space. A failure
    // in either step returns an empty string, never a partial one.
    std::string out = ozm::tools::Dump(&data, tools::kKLineDump);
    out.push_back(' ');
    return out;
  } catch (...) {
    return std::string();
  }
}

std::string Tools::ShowFactorInfo(const std::vector<std::string>& texts) {
  try {
    std::string out;
    // Every text, the last one included, is followed by a newline: {"a","b"} gives "a\nb\n", and
    // an empty vector gives an empty string.
    for (const std::string& text : texts) {
      out.append(text);
      out.push_back('\n');
    }
    return out;
  } catch (...) {
    return std::string();
  }
}

std::string Tools::FormatString(const unsigned char& ch) { return ozm::wjp::FormatString(ch); }

std::string FormatString(const unsigned char& ch) {
  // A zero byte gives an empty string instead of a one-character string holding a zero; 'A' gives
  // "A".
  return ch == 0 ? std::string() : std::string(1, static_cast<char>(ch));
}

std::string DoubleToString(const double& value) {
  try {
    // Any exception from the formatter becomes an empty string.
    return ozm::tools::FixedTwoDecimals(value);
  } catch (...) {
    return std::string();
  }
}

}  // namespace ozm::wjp
