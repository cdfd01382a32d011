/*
 * Copies a code-table answer item out of the received body into a pool block of fixed-size records
 * and hands it to the callback object of its task, or ends that task with a failure status when
 * the item cannot be read. DoHandleCodeTable checks the item against the body, copies it, and then
 * takes the task out of WjsCacheImpl's table with owner_ so the answer is delivered once. Refuse
 * and EndWithFailure serve the refusal paths. Every path moves offset past the item, or to the
 * body's end when the item's length cannot be trusted, so the caller can go on walking the body.
 */
#include "coloc/wjs/wjs_query_protocol_deocder.h"

#include <cstring>

#include "coloc/core/memory_pool.h"
#include "coloc/wjs/wjs_cache_impl.h"
#include "common/exit_stop.h"
#include "common/item_header.h"
#include "common/log_call.h"
#include "ozm/wjp/ozm_records.h"
#include "ozm/wjp/ozm_spi.h"

namespace ozm::wjp {
namespace {

namespace wire = ozm::protocol::wjs;

}  // namespace

const std::string WjsQueryProtocolDeocder::_module_name = "WjsQueryProtocolDeocder";

void WjsQueryProtocolDeocder::DoHandleCodeTable(const wire::WjsItemHeader& header, const char* body,
                                                uint64_t& offset, uint64_t body_length,
                                                uint64_t task_id) const {
  const uint64_t count = header.msg_cnt;
  const uint64_t payload = wire::ItemPayloadLength(header);
  // Written as a subtraction so offset + payload cannot overflow. Example: body_length 1000,
  // offset 990, payload 20 gives 20 > 10, so the item is refused.
  if (offset > body_length || payload > body_length - offset) {
    // The records run past what arrived: the rest of the body cannot be
    // walked either.
    OZM_LOG(wug::log::kError, 246653, "DoHandleCodeTable Error", "code msg {1} size {2},cnt {3}",
            header.msg_type, header.msg_len, header.msg_cnt);
    offset = body_length;
    Refuse(task_id);
    return;
  }
  // With a shorter record stride, each 555-byte copy would run into the next record or past the
  // item.
  if (count > 0 && header.msg_len < wire::kRecordSize) {
    OZM_LOG(wug::log::kError, 246653, "DoHandleCodeTable Error", "code msg {1} size {2},cnt {3}",
            header.msg_type, header.msg_len, header.msg_cnt);
    offset += payload;
    Refuse(task_id);
    return;
  }

  // Bounded by the body, which is at most 64 MiB.
  const uint64_t size = count == 0 ? wire::kRecordSize : count * wire::kRecordSize;
  // A count of 0 still gets one record's size, so a real block is handed over.
  char* records = static_cast<char*>(MemoryPool::NewMemory(size));
  if (records == nullptr) {
    OZM_LOG(wug::log::kError, 246652, "DoHandleCodeTable Error", "NewMemory failed, size = {1}",
            size);
    offset += payload;
    Refuse(task_id);
    return;
  }
  for (uint64_t i = 0; i < count; ++i) {
    // Records are read at stride msg_len but stored at stride kRecordSize, so each wider record
    // keeps only its first kRecordSize bytes; with msg_len 600, bytes 0 to 554 of each record are
    // kept.
    std::memcpy(records + i * wire::kRecordSize, body + offset + i * header.msg_len,
                wire::kRecordSize);
  }
  offset += payload;

  // Taking the task removes it from the table, so a repeated answer for the same task finds no
  // callback object and its block goes back to the pool.
  ISecuritiesInfoSpi* spi = WjsCacheImpl::GetInstance().TakeQueryTask(task_id, owner_);
  if (spi == nullptr) {
    OZM_LOG(wug::log::kWarn, 246654, "DoHandleCodeTable Error",
            " Code table query spi is nullptr.");
    MemoryPool::DeleteMemory(records);
    return;
  }
  if (common::ExitStarted()) {
    // The application's object may be gone.
    MemoryPool::DeleteMemory(records);
    return;
  }
  // The callback object owns the block from here and frees it with
  // IOZMApi::FreeMemory.
  spi->OnMDSecuritiesInfo(reinterpret_cast<MDCodeTableRecord*>(records),
                          static_cast<uint32_t>(count));
}

void WjsQueryProtocolDeocder::Refuse(uint64_t task_id) const {
  ISecuritiesInfoSpi* spi = WjsCacheImpl::GetInstance().TakeQueryTask(task_id, owner_);
  if (spi != nullptr) EndWithFailure(spi, task_id, "Query answer refused");
}

void WjsQueryProtocolDeocder::EndWithFailure(ISecuritiesInfoSpi* spi, uint64_t task_id,
                                             const std::string& reason) {
  OZM_LOG(wug::log::kError, 246655, "Query end",
          "Securities info query ended without its answer, task_id = {1}, code = {2}, "
          "reason = {3}",
          task_id, kTaskFailed, reason);
  // The log line above is written even when no status can be delivered.
  if (spi == nullptr || common::ExitStarted()) return;
  // The status and its text share one block, and the +1 is room for the terminator: the 20-byte
  // "Query answer refused" needs sizeof(RspQueryStatus) + 21.
  const uint64_t size = sizeof(RspQueryStatus) + reason.size() + 1;
  auto* status = static_cast<RspQueryStatus*>(MemoryPool::NewMemory(size));
  if (status == nullptr) {
    OZM_LOG(wug::log::kError, 246652, "DoHandleCodeTable Error", "NewMemory failed, size = {1}",
            size);
    return;
  }
  // The block is zero-filled: the text's NUL is already there.
  char* text = reinterpret_cast<char*>(status) + sizeof(RspQueryStatus);
  std::memcpy(text, reason.data(), reason.size());
  status->data_type = datatype::kCodeTable;
  status->error_code = kTaskFailed;
  status->msg_len = static_cast<uint16_t>(reason.size());
  // error_msg points into the same block, so freeing the status frees the text with it.
  status->error_msg = text;
  spi->OnStatus(status);
}

}  // namespace ozm::wjp
