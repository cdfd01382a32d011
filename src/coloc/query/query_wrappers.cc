/*
 * Converts the query module's result arrays and final statuses into the colocation client's record
 * types and pool, then hands them to the application's callback object. Each per-task wrapper
 * method goes through HandedOn. HandedOn either passes the module's array through, when the
 * callback object carries the TakesModuleRecords marker, or copies it into a new colocation block
 * and gives the module's array back at once. Status records are rebuilt by ConvertStatus and are
 * always given back after forwarding. Factor and third-party info records carry a text pointer, so
 * they get their own loops that copy each text as well. QueryOldInterfaceWrapper chooses the
 * record type from a numeric callback type instead of from the method called.
 */
#include "coloc/query/query_wrappers.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <type_traits>

#include "coloc/core/memory_pool.h"
#include "coloc/core/utils.h"
#include "coloc/query/takes_module_records.h"
#include "common/log_call.h"
#include "common/text_field.h"
#include "ozm/modules/query/query_api.h"

namespace ozm::wjp {
namespace {

using mq::QueryApi;

// A zeroed colocation block for `count` records of `size` bytes (1 byte for
// none); null, logged, when the pool has none.
void* NewBlock(const std::string& module, const char* title, const char* function, uint32_t count,
               size_t size) {
  // The product is taken in 64 bits: 100000 records of 48 bytes ask for 4800000 bytes with no
  // 32-bit wrap. A count of 0 still asks for one byte, so a caller always receives a block of the
  // colocation pool.
  const uint64_t bytes = count == 0 ? 1 : uint64_t{count} * size;
  void* block = MemoryPool::NewMemory(bytes);
  if (block == nullptr) {
    OZM_LOG_FOR(module, wug::log::kError, 246700, title, "NewMemory failed, size = {1}", bytes);
  }
  return block;
}

// Copies the module's records into a new colocation block and gives the
// module's array back; null when there was no block (the module's records
// are given back all the same).
template <typename Col, typename Mod>
Col* Converted(const std::string& module, const char* title, const char* function, Mod* data,
               uint32_t count) {
  // The module's array is given back at 41 even when no block was made, so nothing leaks on the
  // failure path. The caller only has to test the returned pointer.
  auto* block = static_cast<Col*>(NewBlock(module, title, function, count, sizeof(Col)));
  if (block != nullptr && count > 0) Utils::CopyData(data, block, count);
  QueryApi::FreeMemory(data);
  return block;
}

// What a wrapper hands on to `spi`: the module's array itself when `spi`
// takes the module's arrays, else a colocation copy as above.
template <typename Col, typename Mod, typename Spi>
Col* HandedOn(const std::string& module, const char* title, const char* function, Spi* spi,
              Mod* data, uint32_t count) {
  // The static_assert guarantees that passing `data` straight through at 51 needs no conversion.
  static_assert(std::is_same_v<Col, Mod>, "the module's records are the colocation types");
  // A null array never takes the pass-through branch. It is converted instead, so the application
  // still receives a block of its own pool, or nothing.
  if (data != nullptr && dynamic_cast<const TakesModuleRecords*>(spi) != nullptr) return data;
  return Converted<Col>(module, title, function, data, count);
}

// The record and its message text share one block, with the record first and the text right after
// it. `error_msg` points into that same block. A msg_len of 40000 is clamped to 32767, so it still
// fits the 16-bit `msg_len`. The extra byte at 58 leaves room after the text.
template <typename Col, typename Mod>
Col* StatusBlock(const Mod* in) {
  const size_t length = std::min<size_t>(in->msg_len, 32767);
  auto* block = static_cast<char*>(MemoryPool::NewMemory(sizeof(Col) + length + 1));
  if (block == nullptr) return nullptr;
  auto* out = reinterpret_cast<Col*>(block);
  char* text = block + sizeof(Col);
  if (in->error_msg != nullptr && length > 0) std::memcpy(text, in->error_msg, length);
  out->msg_len = static_cast<uint16_t>(length);
  out->error_msg = text;
  return out;
}

}  // namespace

// Copies the fields the status carries besides the message, which StatusBlock already placed.
RspQueryStatus* ConvertStatus(const mq::RspQueryStatus* in) {
  if (in == nullptr) return nullptr;
  RspQueryStatus* out = StatusBlock<RspQueryStatus>(in);
  if (out == nullptr) return nullptr;
  out->data_type = in->data_type;
  common::CopyText(out->security_code, in->security_code);
  out->error_code = in->error_code;
  return out;
}

RspFactorStatus* ConvertStatus(const mq::RspFactorStatus* in) {
  if (in == nullptr) return nullptr;
  RspFactorStatus* out = StatusBlock<RspFactorStatus>(in);
  if (out == nullptr) return nullptr;
  common::CopyText(out->factor_type, in->factor_type);
  common::CopyText(out->factor_sub_type, in->factor_sub_type);
  common::CopyText(out->factor_name, in->factor_name);
  out->error_code = in->error_code;
  return out;
}

RspThirdInfoStatus* ConvertStatus(const mq::RspThirdInfoStatus* in) {
  if (in == nullptr) return nullptr;
  RspThirdInfoStatus* out = StatusBlock<RspThirdInfoStatus>(in);
  if (out == nullptr) return nullptr;
  // The module's `third_task_id` becomes the colocation record's `task_id`.
  out->task_id = in->third_task_id;
  out->error_code = in->error_code;
  return out;
}

namespace {

// Hands a converted status on, or logs that it could not be built; the
// module's record goes back either way.
template <typename Spi, typename ModStatus>
void ForwardStatus(const std::string& module, Spi* spi, ModStatus* status) {
  // The status goes back to the module at 112 only after `OnStatus` returns, so the converted copy
  // never points into it.
  auto* converted = ConvertStatus(status);
  if (converted != nullptr) {
    spi->OnStatus(converted);
  } else {
    OZM_LOG_FOR(module, wug::log::kError, 246701, "OnStatus", "NewMemory failed for a status");
  }
  QueryApi::FreeMemory(status);
}

}  // namespace

// Defines each wrapper's static `_module_name` as its own class name in text. That text is the
// module passed to every OZM_LOG_FOR call in this file.
#define ZYL_WRAPPER_NAME(cls) const std::string cls::_module_name = #cls;
ZYL_WRAPPER_NAME(QueryKlineSpiWrapper)
ZYL_WRAPPER_NAME(QuerySnapshotSpiWrapper)
ZYL_WRAPPER_NAME(QueryTickOrderSpiWrapper)
ZYL_WRAPPER_NAME(QueryTickExecutionSpiWrapper)
ZYL_WRAPPER_NAME(QueryOrderQueueSpiWrapper)
ZYL_WRAPPER_NAME(QueryCodeTableSpiWrapper)
ZYL_WRAPPER_NAME(QueryStockInfoSpiWrapper)
ZYL_WRAPPER_NAME(QueryExFactorSpiWrapper)
ZYL_WRAPPER_NAME(QueryFactorSpiWrapper)
ZYL_WRAPPER_NAME(QueryThirdInfoSpiWrapper)
ZYL_WRAPPER_NAME(QueryOldInterfaceWrapper)
#undef ZYL_WRAPPER_NAME

void QueryKlineSpiWrapper::OnMDKLine(mq::MDQueryKline* data, const uint32_t& count,
                                     const uint16_t& type) {
  // A null result means no block could be made. The module's array has already been given back, so
  // the application hears nothing of this batch. The same holds for every wrapper method below
  // that uses HandedOn. With the marker, `out` is the module's own array, and the callback object
  // gives it back.
  if (auto* out =
          HandedOn<MDQueryKline>(_module_name, "OnMDKline Error", __func__, spi_, data, count)) {
    spi_->OnMDKLine(out, count, type);
  }
}
void QueryKlineSpiWrapper::OnStatus(mq::RspQueryStatus* s) { ForwardStatus(_module_name, spi_, s); }

void QuerySnapshotSpiWrapper::OnMDSnapshot(mq::MDQuerySnapshot* data, const uint32_t& count) {
  if (auto* out = HandedOn<MDQuerySnapshot>(_module_name, "OnMDSnapshot Error", __func__, spi_,
                                            data, count)) {
    spi_->OnMDSnapshot(out, count);
  }
}
void QuerySnapshotSpiWrapper::OnMDIndexSnapshot(mq::MDQueryIndexSnapshot* data,
                                                const uint32_t& count) {
  if (auto* out = HandedOn<MDQueryIndexSnapshot>(_module_name, "OnMDIndexSnapshot Error", __func__,
                                                 spi_, data, count)) {
    spi_->OnMDIndexSnapshot(out, count);
  }
}
void QuerySnapshotSpiWrapper::OnMDHKTSnapshot(mq::MDQueryHKTSnapshot* data, const uint32_t& count) {
  if (auto* out = HandedOn<MDQueryHKTSnapshot>(_module_name, "OnMDHKTSnapshot Error", __func__,
                                               spi_, data, count)) {
    spi_->OnMDHKTSnapshot(out, count);
  }
}
void QuerySnapshotSpiWrapper::OnMDOptionSnapshot(mq::MDQueryOptionSnapshot* data,
                                                 const uint32_t& count) {
  if (auto* out = HandedOn<MDQueryOptionSnapshot>(_module_name, "OnMDOptionSnapshot Error",
                                                  __func__, spi_, data, count)) {
    spi_->OnMDOptionSnapshot(out, count);
  }
}
void QuerySnapshotSpiWrapper::OnMDFutureTick(mq::MDQueryFutureSnapshot* data, uint32_t& count) {
  if (auto* out = HandedOn<MDQueryFutureSnapshot>(_module_name, "OnMDFutureTick Error", __func__,
                                                  spi_, data, count)) {
    spi_->OnMDFutureTick(out, count);
  }
}
void QuerySnapshotSpiWrapper::OnStatus(mq::RspQueryStatus* s) {
  ForwardStatus(_module_name, spi_, s);
}

void QueryTickOrderSpiWrapper::OnMDTickOrder(mq::MDTickOrder* data, const uint32_t& count) {
  if (auto* out =
          HandedOn<MDTickOrder>(_module_name, "OnMDTickOrder Error", __func__, spi_, data, count)) {
    spi_->OnMDTickOrder(out, count);
  }
}
void QueryTickOrderSpiWrapper::OnStatus(mq::RspQueryStatus* s) {
  ForwardStatus(_module_name, spi_, s);
}

void QueryTickExecutionSpiWrapper::OnMDTickExecution(mq::MDTickExecution* data,
                                                     const uint32_t& count) {
  if (auto* out = HandedOn<MDTickExecution>(_module_name, "OnMDTickExecution Error", __func__, spi_,
                                            data, count)) {
    spi_->OnMDTickExecution(out, count);
  }
}
void QueryTickExecutionSpiWrapper::OnStatus(mq::RspQueryStatus* s) {
  ForwardStatus(_module_name, spi_, s);
}

void QueryOrderQueueSpiWrapper::OnMDOrderQueue(mq::MDOrderQueue* data, const uint32_t& count) {
  if (auto* out = HandedOn<MDOrderQueue>(_module_name, "OnMDOrderQueue Error", __func__, spi_, data,
                                         count)) {
    spi_->OnMDOrderQueue(out, count);
  }
}
void QueryOrderQueueSpiWrapper::OnStatus(mq::RspQueryStatus* s) {
  ForwardStatus(_module_name, spi_, s);
}

void QueryCodeTableSpiWrapper::OnMDCodeTable(mq::MDCodeTable* data, const uint32_t& count) {
  if (auto* out =
          HandedOn<MDCodeTable>(_module_name, "OnMDCodeTable Error", __func__, spi_, data, count)) {
    spi_->OnMDCodeTable(out, count);
  }
}
void QueryCodeTableSpiWrapper::OnStatus(mq::RspQueryStatus* s) {
  ForwardStatus(_module_name, spi_, s);
}

void QueryStockInfoSpiWrapper::OnMDStockInfo(mq::MDStockInfo* data, const uint32_t& count) {
  if (auto* out =
          HandedOn<MDStockInfo>(_module_name, "OnMDStockInfo Error", __func__, spi_, data, count)) {
    spi_->OnMDStockInfo(out, count);
  }
}
void QueryStockInfoSpiWrapper::OnStatus(mq::RspQueryStatus* s) {
  ForwardStatus(_module_name, spi_, s);
}

void QueryExFactorSpiWrapper::OnMDExFactor(mq::MDExFactorTable* data, const uint32_t& count) {
  if (auto* out = HandedOn<MDExFactorTable>(_module_name, "OnMDExFactor Error", __func__, spi_,
                                            data, count)) {
    spi_->OnMDExFactor(out, count);
  }
}
void QueryExFactorSpiWrapper::OnStatus(mq::RspQueryStatus* s) {
  ForwardStatus(_module_name, spi_, s);
}

void QueryFactorSpiWrapper::OnFactor(mq::Factor* data, const uint32_t& count) {
  // One row is reserved per input record. Rows are packed from the front, and only `kept` of them
  // are handed on.
  auto* rows =
      static_cast<char*>(NewBlock(_module_name, "OnFactor Error", __func__, count, sizeof(Factor)));
  uint32_t kept = 0;
  bool complete = rows != nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    mq::Factor in;
    // Each record is read through a local copy. The row at 258 is written the same way, so the
    // code never forms a typed pointer into the char block.
    std::memcpy(&in, &data[i], sizeof(in));
    const size_t length = in.json_data != nullptr ? std::strlen(in.json_data) : 0;
    // Example: with count 3 and a 70000-byte second text, rows 0 and 1 hold the first and third
    // texts, and the application is told 2.
    if (complete && length > UINT16_MAX) {
      // The colocation record's length has 16 bits: such a text cannot be
      // described, so it is left out.
      OZM_LOG(wug::log::kError, 246702, "OnFactor Error",
              "factor text of {1} bytes does not fit, left out", length);
    } else if (complete) {
      auto* text = static_cast<char*>(MemoryPool::NewMemory(length + 1));
      if (text == nullptr) {
        // After the first failed text block, no further rows are built. The loop still runs to the
        // end so that every module text is given back at 262.
        complete = false;
      } else {
        std::memcpy(text, in.json_data, length);
        const Factor out{static_cast<uint16_t>(length), text};
        std::memcpy(rows + uint64_t{kept} * sizeof(Factor), &out, sizeof(out));
        ++kept;
      }
    }
    // Each module text is given back whether or not it was copied, and even after a failure.
    QueryApi::FreeMemory(in.json_data);
  }
  QueryApi::FreeMemory(data);
  // Rows 0..kept-1 each own a text block from 252. Those blocks are freed before the row block
  // itself. When `rows` is null, `kept` is 0, so only the null row block reaches DeleteMemory.
  if (!complete) {
    // Nothing half-built reaches the application.
    for (uint32_t i = 0; rows != nullptr && i < kept; ++i) {
      Factor taken;
      std::memcpy(&taken, rows + uint64_t{i} * sizeof(Factor), sizeof(taken));
      MemoryPool::DeleteMemory(taken.data);
    }
    MemoryPool::DeleteMemory(rows);
    OZM_LOG(wug::log::kError, 246700, "OnFactor Error", "NewMemory failed, size = {1}", count);
    return;
  }
  spi_->OnFactor(reinterpret_cast<Factor*>(rows), kept);
}
void QueryFactorSpiWrapper::OnStatus(mq::RspFactorStatus* s) {
  ForwardStatus(_module_name, spi_, s);
}

void QueryThirdInfoSpiWrapper::OnThirdInfo(mq::ThirdInfoData* data, const uint32_t& count) {
  // Only the first record is converted, yet `count` is passed on unchanged at 297. The copied text
  // sits in the same block, right after the header, as in StatusBlock.
  mq::ThirdInfoData in;
  std::memcpy(&in, data, sizeof(in));
  // Example: data_size 500 gives a block of sizeof(ThirdInfoData) + 500 bytes. No terminator byte
  // is added, so readers must rely on data_size.
  const uint64_t bytes = sizeof(ThirdInfoData) + in.data_size;
  auto* block = static_cast<char*>(MemoryPool::NewMemory(bytes));
  if (block == nullptr) {
    OZM_LOG(wug::log::kError, 246700, "OnFactor Error", "NewMemory failed, size = {1}", bytes);
    QueryApi::FreeMemory(data);
    return;
  }
  char* text = block + sizeof(ThirdInfoData);
  if (in.data_size > 0) std::memcpy(text, in.json_data, in.data_size);
  const ThirdInfoData out{in.task_id, in.data_size, text};
  std::memcpy(block, &out, sizeof(out));
  QueryApi::FreeMemory(data);
  spi_->OnThirdInfo(reinterpret_cast<ThirdInfoData*>(block), count);
}
void QueryThirdInfoSpiWrapper::OnStatus(mq::RspThirdInfoStatus* s) {
  ForwardStatus(_module_name, spi_, s);
}

void QueryOldInterfaceWrapper::OnQueryData(void* records, uint32_t count, uint16_t type) {
  // Without a data callback, the records are simply given back.
  if (!data_callback_) {
    QueryApi::FreeMemory(records);
    return;
  }
  void* out = nullptr;
  // Types 10000 through 10013, except 10005, all go through the kline conversion. For example,
  // 10013 converts as klines, while 10005 falls through to the switch and reaches the default.
  const bool kline = type >= 10000 && type <= 10013 && type != 10005;
  if (kline) {
    out = Converted<MDQueryKline>(_module_name, "MDQueryKline Error", "OnQueryData",
                                  static_cast<mq::MDQueryKline*>(records), count);
  } else {
    switch (type) {
      case 10200:
        out = Converted<MDTickOrder>(_module_name, "MDTickOrder Error", "OnQueryData",
                                     static_cast<mq::MDTickOrder*>(records), count);
        break;
      case 10201:
        out = Converted<MDTickExecution>(_module_name, "MDTickExecution Error", "OnQueryData",
                                         static_cast<mq::MDTickExecution*>(records), count);
        break;
      case 10202:
        out = Converted<MDOrderQueue>(_module_name, "MDOrderQueue Error", "OnQueryData",
                                      static_cast<mq::MDOrderQueue*>(records), count);
        break;
      case 10206:
      case 10207:
        out = Converted<MDQueryFutureSnapshot>(
            _module_name, "MDQueryFutureSnapshot Error", "OnQueryData",
            static_cast<mq::MDQueryFutureSnapshot*>(records), count);
        break;
      case 10208:
        out = Converted<MDCodeTable>(_module_name, "MDCodeTable Error", "OnQueryData",
                                     static_cast<mq::MDCodeTable*>(records), count);
        break;
      case 10211:
        out = Converted<MDStockInfo>(_module_name, "MDStockInfo Error", "OnQueryData",
                                     static_cast<mq::MDStockInfo*>(records), count);
        break;
      case 10212:
        out = Converted<MDExFactorTable>(_module_name, "MDExFactorTable Error", "OnQueryData",
                                         static_cast<mq::MDExFactorTable*>(records), count);
        break;
      // Each snapshot record begins with a 16-bit kind. CopyData converts one record at a time by
      // that kind, so a batch may mix kinds. The module's records are given back even when no
      // block was made.
      case 10203: {
        auto* block = static_cast<SnapshotQueryUnion*>(
            NewBlock(_module_name, "SnapshotQueryUnion Error", "OnQueryData", count,
                     sizeof(SnapshotQueryUnion)));
        auto* in = static_cast<mq::SnapshotQueryUnion*>(records);
        if (block != nullptr) {
          for (uint32_t i = 0; i < count; ++i) {
            uint16_t kind = 0;
            std::memcpy(&kind, reinterpret_cast<const char*>(&in[i]), sizeof(kind));
            Utils::CopyData(&in[i], &block[i], 1, kind);
          }
        }
        QueryApi::FreeMemory(records);
        out = block;
        break;
      }
      default:
        // A type outside the table: the module's records are handed on as
        // they are; the caller gives them back with QueryApi::FreeMemory.
        data_callback_(records, count, type);
        return;
    }
  }
  // A null `out` means the block failed and the module's records are already gone. The callback is
  // then skipped, and the failure is logged.
  if (out != nullptr) data_callback_(out, count, type);
}

void QueryOldInterfaceWrapper::OnFactor(std::vector<std::string>& texts) {
  // Without a factor callback, the texts are dropped here and stay with the caller.
  if (factor_callback_) factor_callback_(texts);
}

}  // namespace ozm::wjp
