/*
 * Writes the request header, one item header and the entry list into frames: a stack buffer for
 * the heartbeat and a pool block for the securities request. SendSecurInfoReq checks count, sizes
 * the block with RequestFrameSize, fills it with WriteRequestFrame, logs each entry, sends it, and
 * returns the block to the pool whatever the send's outcome. The only member state is the
 * read-only version_, so the two sends can run on different threads with no locking here.
 */
#include "coloc/wjs/wjs_query_req_sender.h"

#include <cstring>

#include "coloc/core/memory_pool.h"
#include "coloc/wjs/wjs_frame.h"
#include "common/item_header.h"
#include "common/log_call.h"

namespace ozm::wjp {
namespace {

namespace wire = ozm::protocol::wjs;

// The code's text for the log: a full 32-byte field has no terminator.
std::string CodeText(const SubCodeTableItem& item) {
  return std::string(item.security_code, strnlen(item.security_code, sizeof(item.security_code)));
}

}  // namespace

const std::string WjsQueryReqSender::_module_name = "WjsQueryReqSender";

bool WjsQueryReqSender::SendHBMsg(Session& session) {
  // The heartbeat's item header has no payload, so the request header's length is just the item
  // header's size.
  char frame[wire::kHeartbeatFrameSize];
  wire::WriteReqHeader(frame, version_, wire::kItemHeaderSize, 0);
  wire::WriteItemHeader(frame + wire::kReqHeaderSize, datatype::kHeartbeat, 0, 1);
  if (session.Send(frame, sizeof(frame))) {
    OZM_LOG(wug::log::kDebug, 246500, "Heartbeat",
            "Wjs query client send heartbeat successfully, session = {1}", session.GetRemark());
    return true;
  }
  OZM_LOG(wug::log::kError, 246501, "Heartbeat",
          "Wjs query client fail to send heartbeat, session = {1}", session.GetRemark());
  return false;
}

uint64_t WjsQueryReqSender::RequestFrameSize(uint32_t count) {
  // The uint64_t widening keeps the product from wrapping for any uint32_t count. Example: 3
  // entries take both headers plus 3 * kEntrySize bytes.
  return wire::kReqHeaderSize + wire::kItemHeaderSize + uint64_t{count} * wire::kEntrySize;
}

void WjsQueryReqSender::WriteRequestFrame(char* out, const SubCodeTableItem* items, uint32_t count,
                                          uint64_t task_id) const {
  const uint64_t entries_length = uint64_t{count} * wire::kEntrySize;
  // The narrowing casts hold only because count is at most kMaxRequestEntries, which keeps
  // entries_length within the 16-bit record length.
  wire::WriteReqHeader(out, version_, static_cast<uint32_t>(wire::kItemHeaderSize + entries_length),
                       task_id);
  // The whole entry list travels as one record.
  wire::WriteItemHeader(out + wire::kReqHeaderSize, datatype::kCodeTable,
                        static_cast<uint16_t>(entries_length), 1);
  char* entry = out + wire::kReqHeaderSize + wire::kItemHeaderSize;
  for (uint32_t i = 0; i < count; ++i, entry += wire::kEntrySize) {
    wire::StoreLe32(entry, items[i].market);
    // Each code is cut to kEntryCodeWidth bytes and zero-padded, so an unterminated security_code
    // is never read past that width.
    const size_t length = strnlen(items[i].security_code, wire::kEntryCodeWidth);
    std::memset(entry + wire::kEntryCodeOffset, 0, wire::kEntryCodeWidth);
    std::memcpy(entry + wire::kEntryCodeOffset, items[i].security_code, length);
  }
}

int WjsQueryReqSender::SendSecurInfoReq(const SubCodeTableItem* items, uint32_t count,
                                        Session& session, uint64_t task_id) {
  // Same value as WjsQueryImpl::kSendFailed.
  constexpr int kSendFailed = -95;
  // Repeats the count and null checks of WjsQueryImpl, so a direct call cannot build an oversized
  // frame or read null items.
  if (count > wire::kMaxRequestEntries || (count > 0 && items == nullptr)) {
    OZM_LOG(wug::log::kError, 246504, "SendSecurInfoReq",
            "Failure to send wjs query request, session = {1}", session.GetRemark());
    return kSendFailed;
  }
  const uint64_t size = RequestFrameSize(count);
  // The receiver of the block is this function: it goes back on every path.
  char* frame = static_cast<char*>(MemoryPool::NewMemory(size));
  if (frame == nullptr) {
    OZM_LOG(wug::log::kError, 246504, "SendSecurInfoReq",
            "Failure to send wjs query request, session = {1}", session.GetRemark());
    return kSendFailed;
  }
  WriteRequestFrame(frame, items, count, task_id);
  for (uint32_t i = 0; i < count; ++i) {
    OZM_LOG(wug::log::kInfo, 246502, "SendSecurInfoReq", "The market is {1}, security_code is {2}",
            items[i].market, CodeText(items[i]));
  }
  const bool sent = session.Send(frame, size);
  // The frame is not used after Send returns, so it goes back to the pool before the result is
  // examined, on both outcomes.
  MemoryPool::DeleteMemory(frame);
  if (!sent) {
    OZM_LOG(wug::log::kError, 246504, "SendSecurInfoReq",
            "Failure to send wjs query request, session = {1}", session.GetRemark());
    return kSendFailed;
  }
  OZM_LOG(wug::log::kInfo, 246503, "SendSecurInfoReq",
          "send wjs query request successfully, session = {1}", session.GetRemark());
  return 0;
}

}  // namespace ozm::wjp
