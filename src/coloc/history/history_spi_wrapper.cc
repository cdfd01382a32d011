/*
 * Converts the replay module's data packets into colocation records for one task and passes them,
 * along with task statuses, to the application's IHistorySpi. OnReplayData first picks the
 * colocation record size and the log code and title from the data type. It then takes one block
 * from the colocation memory pool, converts every record into it and returns the replay array to
 * the replay pool. Only after that does it call the application, which then owns the new block.
 * Once process exit has begun, both handlers free what they were given and call nothing.
 */
#include "coloc/history/history_spi_wrapper.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "coloc/core/memory_pool.h"
#include "common/exit_stop.h"
#include "common/log_call.h"
#include "ozm/modules/replay/replay_api.h"
#include "ozm/modules/replay/replay_records.h"

namespace ozm::wjp {
namespace {

namespace replay = ozm::modules::replay;

// Offsets of the int64 run behind the snapshot heads: code, market, time,
// phase (replay: market as int32, colocation: as uint8).
constexpr size_t kReplaySnapshotHead = 36;
// Three bytes shorter than the replay head: 36 - 33 = 3, the difference between the int32 market
// field and the uint8 one.
constexpr size_t kColocSnapshotHead = 33;

// Copies the head and `values` int64 fields of each snapshot record.
void ConvertSnapshots(const char* in, size_t in_size, char* out, size_t out_size, uint32_t count,
                      size_t values) {
  // Records are fixed-size on both sides, so record i starts at i * in_size in the source and i *
  // out_size in the output; for i = 2 the source is in + 2 * in_size. The size_t widening keeps
  // the product out of 32-bit arithmetic.
  for (uint32_t i = 0; i < count; ++i) {
    const char* src = in + size_t{i} * in_size;
    char* dst = out + size_t{i} * out_size;
    std::memcpy(dst, src, 16);  // security_code
    int32_t market = 0;
    std::memcpy(&market, src + 16, sizeof(market));
    // Only the low byte of the int32 market survives: 101 stays 101, while a value such as 300
    // would become 44.
    dst[16] = static_cast<char>(static_cast<uint8_t>(market));
    std::memcpy(dst + 17, src + 20, 8);  // orig_time
    std::memcpy(dst + 25, src + 28, 8);  // trading_phase_code
    // The value run is copied as raw bytes. For the stock snapshot, values = 61 moves 61 * 8 = 488
    // bytes from offset 36 to offset 33, so the run shifts three bytes with nothing reordered.
    std::memcpy(dst + kColocSnapshotHead, src + kReplaySnapshotHead, values * sizeof(int64_t));
  }
}

// Copies field by field, narrowing the market to uint8 as ConvertSnapshots does.
void ConvertKlines(const replay::MDReplayKline* in, KLine* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    // Built in a local and then copied as bytes because `out` is raw pool memory with no KLine
    // constructed in it; fields left unset keep their zero value.
    KLine line{};
    std::memcpy(line.security_code, in[i].security_code, sizeof(line.security_code));
    line.market_type = static_cast<uint8_t>(in[i].market_type);
    line.kline_time = in[i].kline_time;
    line.open_price = in[i].open_price;
    line.high_price = in[i].high_price;
    line.low_price = in[i].low_price;
    line.close_price = in[i].close_price;
    line.total_volume_trade = in[i].total_volume_trade;
    line.volume_trade = in[i].volume_trade;
    line.value_trade = in[i].value_trade;
    // orig_time and total_value_trade stay 0.
    std::memcpy(&out[i], &line, sizeof(line));
  }
}

}  // namespace

const std::string HistorySpiWrapper::_module_name = "HistorySpiWrapper";

void HistorySpiWrapper::OnReplayData(void* records, uint32_t count, uint64_t task_id,
                                     uint16_t data_type) {
  if (common::ExitStarted()) {
    // The application's object may be gone.
    replay::ReplayApi::FreeMemory(records);
    return;
  }
  // The replay id is reinterpreted as int64 for the colocation callbacks, so ids above INT64_MAX
  // arrive negative.
  const int64_t id = static_cast<int64_t>(task_id);
  const char* in = static_cast<const char*>(records);
  size_t out_size = 0;
  uint32_t code = 0;
  const char* title = nullptr;
  // This first switch only sizes the output and picks the log code and title used if allocation
  // fails; out_size stays 0 for any type not listed.
  switch (data_type) {
    case replay::kReplayStockSnapshot:
      out_size = sizeof(MDQuerySnapshot), code = 200203, title = "OnMDSnapshot Error";
      break;
    case replay::kReplayIndexSnapshot:
      out_size = sizeof(MDQueryIndexSnapshot), code = 200204, title = "OnMDIndexSnapshot Error";
      break;
    case replay::kReplayHKTSnapshot:
      out_size = sizeof(MDQueryHKTSnapshot), code = 200205, title = "OnMDHKSnapshot Error";
      break;
    case replay::kReplayOptionSnapshot:
      out_size = sizeof(MDQueryOptionSnapshot), code = 200206, title = "OnMDOptionSnapshot Error";
      break;
    case replay::kReplayTickExecution:
      out_size = sizeof(MDTickExecution), code = 200207, title = "OnMDTickExecution Error";
      break;
    default:
      // Kline types are the ranges 10000-10004 and 10006-10009; 10005 and every other unlisted
      // value leave out_size at 0.
      if ((data_type >= 10000 && data_type <= 10004) ||
          (data_type >= 10006 && data_type <= 10009)) {
        out_size = sizeof(KLine), code = 200208, title = "OnMDKline Error";
      }
      break;
  }
  if (out_size == 0) {
    OZM_LOG_GATED(interval_logger_, wug::log::kWarn, 200202, "OnReplayData",
                  "Unknown replay data tyepe received. data_type:{1}", data_type);
    replay::ReplayApi::FreeMemory(records);
    return;
  }
  // A packet with count 0 still asks the pool for one byte, so the application receives a block
  // with count 0. The uint64 arithmetic keeps count * out_size from wrapping.
  const uint64_t size = std::max<uint64_t>(uint64_t{count} * out_size, 1);
  char* out = static_cast<char*>(MemoryPool::NewMemory(size));
  if (out == nullptr) {
    OZM_LOG(wug::log::kError, code, title, "NewMemory failed, size = {1}", size);
    replay::ReplayApi::FreeMemory(records);
    return;
  }
  // Each branch converts first and returns the replay array before calling the application, so the
  // replay pool gets its memory back however long the application keeps its block.
  switch (data_type) {
    case replay::kReplayStockSnapshot:
      ConvertSnapshots(in, sizeof(replay::MDReplaySnapshot), out, out_size, count, 61);
      replay::ReplayApi::FreeMemory(records);
      history_spi_->OnMDSnapshot(id, reinterpret_cast<MDQuerySnapshot*>(out), count);
      return;
    case replay::kReplayIndexSnapshot:
      ConvertSnapshots(in, sizeof(replay::MDReplayIndexSnapshot), out, out_size, count, 8);
      replay::ReplayApi::FreeMemory(records);
      history_spi_->OnMDIndexSnapshot(id, reinterpret_cast<MDQueryIndexSnapshot*>(out), count);
      return;
    case replay::kReplayHKTSnapshot:
      ConvertSnapshots(in, sizeof(replay::MDReplayHKTSnapshot), out, out_size, count, 27);
      replay::ReplayApi::FreeMemory(records);
      history_spi_->OnMDHKSnapshot(id, reinterpret_cast<MDQueryHKTSnapshot*>(out), count);
      return;
    case replay::kReplayOptionSnapshot:
      ConvertSnapshots(in, sizeof(replay::MDReplayOptionSnapshot), out, out_size, count, 35);
      replay::ReplayApi::FreeMemory(records);
      history_spi_->OnMDOptionSnapshot(id, reinterpret_cast<MDQueryOptionSnapshot*>(out), count);
      return;
    case replay::kReplayTickExecution:
      // The same layout.
      std::memcpy(out, in, size_t{count} * out_size);
      replay::ReplayApi::FreeMemory(records);
      history_spi_->OnMDTickExecution(id, reinterpret_cast<MDTickExecution*>(out), count);
      return;
    // Reached only for the kline ranges, since every other unlisted type already returned above
    // with out_size 0.
    default:
      ConvertKlines(static_cast<const replay::MDReplayKline*>(records),
                    reinterpret_cast<KLine*>(out), count);
      replay::ReplayApi::FreeMemory(records);
      history_spi_->OnMDKline(id, reinterpret_cast<KLine*>(out), count, data_type);
      return;
  }
}

// At exit the status block goes back to the colocation pool here; otherwise its ownership passes
// to the application with the call.
void HistorySpiWrapper::OnRspTaskStatus(const int64_t& task_id, RspTaskStatus* status) {
  if (common::ExitStarted()) {
    MemoryPool::DeleteMemory(status);
    return;
  }
  history_spi_->OnRspTaskStatus(task_id, status);
}

}  // namespace ozm::wjp
