/*
 * Turns the internet client's real-time callbacks into the application's IHRVSpi calls. Each
 * record slot, most of them stamped out by one macro, drops null input and then, inside Guarded,
 * hands the internet records to DeliverConverted together with a per-kind converter and a lambda
 * that calls the application with the original count. The converter is either an InternetConvert
 * function or a plain byte copy. OnKLine also maps the period to the public K-line type. OnFactor
 * builds its own block holding the Factor and its text. An exception thrown by the application is
 * caught here, so none unwinds into the client's threads.
 */
#include "facade/internet_push_spi.h"

#include <cstring>
#include <exception>

#include "common/log_call.h"
#include "facade/internet_convert.h"
#include "facade/internet_records.h"
#include "facade/pooled_block.h"

namespace orvane::zyl {
namespace {

namespace tevn = ::ozm::tevn;

// Log code carried by Site, for lines about a pool block that could not be had.
constexpr uint32_t kAllocCode = 345302;
// Log code of the line Guarded writes when an application callback throws.
constexpr uint32_t kCallbackThrewCode = 345303;

// Names this adapter and the calling slot, so that a failed block request can be logged against
// the right function.
constexpr AllocSite Site(const char* function) {
  return AllocSite{"InternetPushSpi", function, kAllocCode, "InternetPushSpi NewMemory"};
}

// Nothing may unwind into the internet client's threads: a throwing
// application callback costs that one delivery and a log line.
template <typename Body>
void Guarded(const char* function, Body&& body) noexcept {
  // Both arms log under kCallbackThrewCode with the slot's name; only a std::exception adds its
  // what() text.
  try {
    body();
  } catch (const std::exception& e) {
    OZM_LOG_FOR(InternetPushSpi::_module_name, wug::log::kError, kCallbackThrewCode, function,
                "delivery ended by an exception: {1}", e.what());
  } catch (...) {
    OZM_LOG_FOR(InternetPushSpi::_module_name, wug::log::kError, kCallbackThrewCode, function,
                "delivery ended by an exception");
  }
}

// Byte copy for the kinds whose layouts are the same on both sides.
template <typename Public, typename Internet>
bool CopyRecords(const Internet* in, Public* out, uint32_t count) {
  // The byte copy is sound only when both records have one size, so any other pair fails to
  // compile.
  static_assert(sizeof(Public) == sizeof(Internet), "layouts differ");
  // A count of 0 copies nothing. The count is widened so that the byte total is worked out in 64
  // bits.
  if (count != 0) std::memcpy(out, in, sizeof(Public) * uint64_t{count});
  return true;
}

}  // namespace

// Module name under which Guarded logs.
const std::string InternetPushSpi::_module_name = "InternetPushSpi";

// Passes the client's log text on to the application as it stands. Here any exception is dropped,
// not logged.
void InternetPushSpi::OnLog(const int32_t& level, const char* text, uint32_t len) {
  try {
    spi_->OnLog(level, text, len);
  } catch (...) {
    // No line about it: it would only come back here.
  }
}

// The return value of LogonConvert is not consulted. The application is called only when a logon
// block came back.
void InternetPushSpi::OnLogon(tevn::LogonResponse rsp) {
  Guarded("OnLogon", [&] {
    LogonResponse* block = nullptr;
    InternetConvert::LogonConvert(rsp, block);
    if (block != nullptr) spi_->OnLogon(block);
  });
}

// The slot's name is stringified for the log lines and the alloc site. The typed, captureless
// lambda lets overload resolution pick the SnapshotConvert overload for InType and OutType, or
// deduce CopyRecords' types.
#define ZYL_PUSH_SLOT(Slot, InType, OutType, Convert, AppCall)                                  \
  void InternetPushSpi::Slot(tevn::InType* data, uint32_t count) {                              \
    if (data == nullptr) return;                                                                \
    Guarded(#Slot, [&] {                                                                        \
      DeliverConverted<OutType>(                                                                \
          data, count, Site(#Slot),                                                             \
          [](const tevn::InType* in, OutType* out, uint32_t n) { return Convert(in, out, n); }, \
          [&](OutType* block) { spi_->AppCall(block, count); });                                \
    });                                                                                         \
  }

// The four snapshot kinds and the futures snapshot go through InternetConvert, with OnMDSnapshot
// delivered as OnMDSnapshotL1. The other kinds are byte-copied, which rests on CopyRecords' size
// check.
ZYL_PUSH_SLOT(OnMDSnapshot, MDSnapshot, MDSnapshotL1, InternetConvert::SnapshotConvert,
              OnMDSnapshotL1)
ZYL_PUSH_SLOT(OnMDIndexSnapshot, MDIndexSnapshot, MDIndexSnapshot, InternetConvert::SnapshotConvert,
              OnMDIndexSnapshot)
ZYL_PUSH_SLOT(OnMDOptionSnapshot, MDOptionSnapshot, MDOptionSnapshot,
              InternetConvert::SnapshotConvert, OnMDOptionSnapshot)
ZYL_PUSH_SLOT(OnMDHKTSnapshot, MDHKTSnapshot, MDHKTSnapshot, InternetConvert::SnapshotConvert,
              OnMDHKTSnapshot)
ZYL_PUSH_SLOT(OnMDAfterHourFixedPriceSnapshot, MDAfterHourFixedPriceSnapshot,
              MDAfterHourFixedPriceSnapshot, CopyRecords, OnMDAfterHourFixedPriceSnapshot)
ZYL_PUSH_SLOT(OnMDCSIIndexSnapshot, MDCSIIndexSnapshot, MDCSIIndexSnapshot, CopyRecords,
              OnMDCSIIndexSnapshot)
ZYL_PUSH_SLOT(OnMDCnIndexSnapshot, MDCnIndexSnapshot, MDCnIndexSnapshot, CopyRecords,
              OnMDCnIndexSnapshot)
ZYL_PUSH_SLOT(OnMDHKTRealtimeLimit, MDHKTRealtimeLimit, MDHKTRealtimeLimit, CopyRecords,
              OnMDHKTRealtimeLimit)
ZYL_PUSH_SLOT(OnMDHKTProductStatus, MDHKTProductStatus, MDHKTProductStatus, CopyRecords,
              OnMDHKTProductStatus)
ZYL_PUSH_SLOT(OnMDHKTVCM, MDHKTVCM, MDHKTVCM, CopyRecords, OnMDHKTVCM)
ZYL_PUSH_SLOT(OnMDFutureSnapshot, MDFutureSnapshot, MDFutureSnapshot,
              InternetConvert::SnapshotConvert, OnMDFutureSnapshot)
ZYL_PUSH_SLOT(OnSnapshotDerive, MDSnapshotDerive, MDSnapshotDerive, CopyRecords, OnSnapshotDerive)

#undef ZYL_PUSH_SLOT

void InternetPushSpi::OnKLine(tevn::KLine* data, uint32_t count, uint32_t period) {
  // Null input returns at once, before Guarded, with no log line.
  if (data == nullptr) return;
  Guarded("OnKLine", [&] {
    // A period the table lacks becomes 0 and is still passed to the application.
    const uint32_t kline_type = InternetConvert::KlineTypeConvert(period, true);
    DeliverConverted<MDKLine>(
        data, count, Site("OnKLine"),
        [](const tevn::KLine* in, MDKLine* out, uint32_t n) {
          return InternetConvert::KlineConvert(in, out, n);
        },
        [&](MDKLine* block) { spi_->OnKLine(block, count, kline_type); });
  });
}

// The Factor header and its text share one pool block, with the text right behind the header.
void InternetPushSpi::OnFactor(tevn::Factor* factor) {
  if (factor == nullptr) return;
  Guarded("OnFactor", [&] {
    const uint32_t length = factor->length;
    const char* text = factor->data;
    // Header, text and one spare byte after the text for its end. For a 100-byte text and a
    // 12-byte header this is 113 bytes.
    const uint64_t size = uint64_t{length} + sizeof(Factor) + 1;
    auto* block = static_cast<char*>(NewBlock(size, Site("OnFactor")));
    // Without a block the input still goes back to the client's pool, and the application hears
    // nothing.
    if (block == nullptr) {
      ReleaseInternetBlock(factor);
      return;
    }
    auto* out = reinterpret_cast<Factor*>(block);
    // The text is copied before the input is released, since it is read from the input.
    if (length != 0 && text != nullptr) std::memcpy(block + sizeof(Factor), text, length);
    out->data_size = length;
    out->json_data = block + sizeof(Factor);
    // The input is returned before the application gets the block, the same order the record slots
    // use.
    ReleaseInternetBlock(factor);
    spi_->OnFactor(out);
  });
}

}  // namespace orvane::zyl
