// orvane::zyl::Tools: item arrays, indexed access, release and text dumps.
// The CSV recorder is in hrv_recorder.cc.
#include "orvane/zyl/hrv_tools.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "orvane/zyl/hrv_api.h"
#include "tools/block_release.h"
#include "tools/field_table.h"
#include "tools/hrv_tables.h"

namespace orvane::zyl {
namespace {

// Address of element `index`, the offset formed in 64 bits.
template <typename T>
T* Element(T* items, uint32_t index) {
  using Byte = std::conditional_t<std::is_const_v<T>, const char, char>;
  // The offset is formed as a 64-bit byte count, so index 3 of an 8-byte type lands 24 bytes past
  // items. Byte carries the constness of T, so a const array gives a const pointer. The index is
  // not checked, so the caller must keep it below the array's length.
  return reinterpret_cast<T*>(reinterpret_cast<Byte*>(items) +
                              static_cast<uint64_t>(index) * sizeof(T));
}

// Copies the item byte for byte into slot index, overwriting it without running any assignment
// operator. The unchecked index rule of Element applies.
template <typename T>
void CopyItem(T* items, uint32_t index, const T& item) {
  std::memcpy(Element(items, index), &item, sizeof(T));
}

// Every block goes through the rule of IHRVApi::FreeMemory.
void ReleaseBlock(void* block) {
  // The block goes to ObserveRelease first, before it is released, and only then to
  // IHRVApi::FreeMemory. A null pointer is handed to both unchanged.
  ozm::tools::ObserveRelease(block);
  IHRVApi::FreeMemory(block);
}

// A dump; the text is lost (empty) only when memory runs out, so that no
// exception leaves the kit.
std::string DumpOf(const void* record, ozm::tools::FieldList list, bool trailing_blank) {
  // The text is built in a local string and returned whole, so a throw part-way through returns an
  // empty string rather than a partial dump.
  try {
    std::string out;
    ozm::tools::AppendDump(out, record, list);
    // The blank comes after the last field; only the seven Serialize overloads that pass true get
    // it.
    if (trailing_blank) out.push_back(' ');
    return out;
  } catch (...) {
    return std::string();
  }
}

}  // namespace

// new[] default-constructs count items; a count of 0 still returns an array that must be released.
// DestroySubscribeItem's delete[] is the matching release, not FreeMemory, which goes through
// IHRVApi. The same create, set, get and destroy set repeats for the next two item types.
SubscribeItem* Tools::CreateSubscribeItem(uint32_t count) { return new SubscribeItem[count]; }
void Tools::SetSubscribeItem(SubscribeItem* items, uint32_t index, const SubscribeItem& item) {
  // Writes into slot index of an array from CreateSubscribeItem; index must be below the count
  // given there.
  CopyItem(items, index, item);
}
const SubscribeItem* Tools::GetSubscribeItemByIndex(const SubscribeItem* items, uint32_t index) {
  // Returns a pointer into the caller's array, not a copy, so it is usable only while that array
  // lives.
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

// Read-only access; these tools neither create nor release this array.
const SubCodeTableItem* Tools::GetSubCodeTableItemByIndex(const SubCodeTableItem* items,
                                                          uint32_t index) {
  return Element(items, index);
}

// Each use defines one GetDataByIndex overload, and the compiler picks it by the record pointer
// type. A new record type therefore needs its own line in the list below.
#define ZYL_GET_BY_INDEX(Record)                                               \
  const Record* Tools::GetDataByIndex(const Record* records, uint32_t index) { \
    return Element(records, index);                                            \
  }
ZYL_GET_BY_INDEX(MDKLine)
ZYL_GET_BY_INDEX(MDSnapshotDerive)
ZYL_GET_BY_INDEX(MDSnapshotL1)
ZYL_GET_BY_INDEX(MDSnapshotL2)
ZYL_GET_BY_INDEX(MDIndexSnapshot)
ZYL_GET_BY_INDEX(MDHKTSnapshot)
ZYL_GET_BY_INDEX(MDOptionSnapshot)
ZYL_GET_BY_INDEX(MDOrderQueue)
ZYL_GET_BY_INDEX(MDTickExecution)
ZYL_GET_BY_INDEX(MDTickOrder)
ZYL_GET_BY_INDEX(MDCodeTable)
ZYL_GET_BY_INDEX(MDStockInfo)
ZYL_GET_BY_INDEX(MDExFactorTable)
ZYL_GET_BY_INDEX(MDFutureSnapshot)
ZYL_GET_BY_INDEX(Factor)
ZYL_GET_BY_INDEX(MDAfterHourFixedPriceSnapshot)
ZYL_GET_BY_INDEX(MDCSIIndexSnapshot)
ZYL_GET_BY_INDEX(MDCnIndexSnapshot)
ZYL_GET_BY_INDEX(MDHKTRealtimeLimit)
ZYL_GET_BY_INDEX(MDHKTProductStatus)
ZYL_GET_BY_INDEX(MDHKTVCM)
ZYL_GET_BY_INDEX(MDCodeTableRecord)
#undef ZYL_GET_BY_INDEX

const int64_t* Tools::GetInt64DataByIndex(const int64_t* values, uint32_t index) {
  // The same addressing applies to a plain int64 array: index 2 is 16 bytes in.
  return Element(values, index);
}

// These overloads release through ReleaseBlock and IHRVApi::FreeMemory, never delete[]. They must
// not be given arrays from the Create functions.
#define ZYL_FREE(Record) \
  void Tools::FreeMemory(Record* data) { ReleaseBlock(data); }
ZYL_FREE(MDKLine)
ZYL_FREE(MDSnapshotDerive)
ZYL_FREE(MDOrderQueue)
ZYL_FREE(MDTickExecution)
ZYL_FREE(MDTickOrder)
ZYL_FREE(MDCodeTable)
ZYL_FREE(MDStockInfo)
ZYL_FREE(MDExFactorTable)
ZYL_FREE(MDFutureSnapshot)
ZYL_FREE(MDSnapshotL2)
ZYL_FREE(MDSnapshotL1)
ZYL_FREE(MDIndexSnapshot)
ZYL_FREE(MDOptionSnapshot)
ZYL_FREE(MDHKTSnapshot)
ZYL_FREE(RspTaskStatus)
ZYL_FREE(RspQueryStatus)
ZYL_FREE(RspFactorStatus)
ZYL_FREE(Factor)
#undef ZYL_FREE

void Tools::FreeMemory(Factor* factors, uint32_t count) {
  // The texts are read from the array, so they go first; a null array has no
  // texts to read.
  if (factors != nullptr) {
    // count must not exceed the array's length. With count 0, only the array itself is released.
    for (uint32_t i = 0; i < count; ++i) ReleaseBlock(Element(factors, i)->json_data);
  }
  // Reached for a null array too, so ReleaseBlock then receives null.
  ReleaseBlock(factors);
}

std::string Tools::Serialize(const MDKLine& data) {
  // Each Serialize picks the field list for its record type, and that list fixes which members
  // appear and in what order.
  return DumpOf(&data, tools::kKLineDump, false);
}
std::string Tools::Serialize(const MDSnapshotDerive& data) {
  return DumpOf(&data, tools::kSnapshotDeriveDump, false);
}
std::string Tools::Serialize(const MDSnapshotL2& data) {
  return DumpOf(&data, tools::kSnapshotL2Dump, false);
}
std::string Tools::Serialize(const MDSnapshotL1& data) {
  return DumpOf(&data, tools::kSnapshotL1Dump, false);
}
std::string Tools::Serialize(const MDIndexSnapshot& data) {
  return DumpOf(&data, tools::kIndexSnapshotDump, false);
}
std::string Tools::Serialize(const MDHKTSnapshot& data) {
  return DumpOf(&data, tools::kHKTSnapshotDump, false);
}
std::string Tools::Serialize(const MDOptionSnapshot& data) {
  return DumpOf(&data, tools::kOptionSnapshotDump, false);
}
std::string Tools::Serialize(const MDFutureSnapshot& data) {
  return DumpOf(&data, tools::kFutureSnapshotDump, false);
}
std::string Tools::Serialize(const MDOrderQueue& data) {
  return DumpOf(&data, tools::kOrderQueueDump, false);
}
std::string Tools::Serialize(const MDTickExecution& data) {
  return DumpOf(&data, tools::kTickExecutionDump, false);
}
std::string Tools::Serialize(const MDTickOrder& data) {
  return DumpOf(&data, tools::kTickOrderDump, false);
}
std::string Tools::Serialize(const MDCodeTable& data) {
  return DumpOf(&data, tools::kCodeTableDump, false);
}
std::string Tools::Serialize(const MDStockInfo& data) {
  return DumpOf(&data, tools::kStockInfoDump, false);
}
std::string Tools::Serialize(const MDExFactorTable& data) {
  return DumpOf(&data, tools::kExFactorDump, false);
}
// These seven dumps end with one blank.
std::string Tools::Serialize(const MDCodeTableRecord& data) {
  return DumpOf(&data, tools::kCodeTableRecordDump, true);
}
std::string Tools::Serialize(const MDAfterHourFixedPriceSnapshot& data) {
  return DumpOf(&data, tools::kAfterHourDump, true);
}
std::string Tools::Serialize(const MDCSIIndexSnapshot& data) {
  return DumpOf(&data, tools::kCSIIndexDump, true);
}
std::string Tools::Serialize(const MDCnIndexSnapshot& data) {
  return DumpOf(&data, tools::kIndexSnapshotDump, true);
}
std::string Tools::Serialize(const MDHKTRealtimeLimit& data) {
  return DumpOf(&data, tools::kHKTRealtimeLimitDump, true);
}
std::string Tools::Serialize(const MDHKTProductStatus& data) {
  return DumpOf(&data, tools::kHKTProductStatusDump, true);
}
std::string Tools::Serialize(const MDHKTVCM& data) {
  return DumpOf(&data, tools::kHKTVCMDump, true);
}

std::string Tools::Serialize(const Factor& data) {
  try {
    // A null json_data gives an empty string; otherwise the text is copied up to its first zero
    // byte.
    const char* text = data.json_data;
    return text != nullptr ? std::string(text) : std::string();
  } catch (...) {
    return std::string();
  }
}

// Each text is followed by a newline, so {"a","b"} gives "a\nb\n" and an empty vector gives an
// empty string.
std::string Tools::ShowFactorInfo(const std::vector<std::string>& texts) {
  try {
    std::string out;
    for (const std::string& text : texts) {
      out.append(text);
      out.push_back('\n');
    }
    return out;
  } catch (...) {
    return std::string();
  }
}

std::string FormatString(const unsigned char& ch) {
  // A zero byte gives an empty string and any other byte a one-character string, so 'B' gives "B".
  return ch == 0 ? std::string() : std::string(1, static_cast<char>(ch));
}

std::string DoubleToString(const double& value) {
  try {
    // Any exception from the formatter yields an empty string instead of leaving the kit.
    return ozm::tools::FixedTwoDecimals(value);
  } catch (...) {
    return std::string();
  }
}

}  // namespace orvane::zyl
