// Conversions between the public types of the facade (hrv_types.h,
// hrv_records.h) and those of the colocation client (ozm/wjp): configuration,
// password change, query requests and subscription items on the way down;
// market-data records, status records and the logon summary on the way up.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "facade/pooled_block.h"
#include "orvane/zyl/hrv_records.h"
#include "orvane/zyl/hrv_types.h"
#include "ozm/tevn/tevn_records.h"
#include "ozm/wjp/ozm_api.h"
#include "ozm/wjp/ozm_records.h"

namespace orvane::zyl {

// True where ConvertData writes every byte of each public record from the
// lower record (texts padded out, no field left alone), so that the public
// block needs no zero-fill first. Each pair named here is checked byte for
// byte by the record conversion tests.
template <typename Lower, typename Public>
struct ConvertsWhole : std::false_type {};
template <>
struct ConvertsWhole<ozm::wjp::MDQueryKline, MDKLine> : std::true_type {};
template <>
struct ConvertsWhole<ozm::wjp::MDCodeTable, MDCodeTable> : std::true_type {};
template <>
struct ConvertsWhole<ozm::wjp::MDQuerySnapshot, MDSnapshotL2> : std::true_type {};
template <>
struct ConvertsWhole<ozm::wjp::MDQueryIndexSnapshot, MDIndexSnapshot> : std::true_type {};
template <>
struct ConvertsWhole<ozm::wjp::MDTickOrder, MDTickOrder> : std::true_type {};
template <>
struct ConvertsWhole<ozm::wjp::MDTickExecution, MDTickExecution> : std::true_type {};
template <>
struct ConvertsWhole<ozm::wjp::MDOrderQueue, MDOrderQueue> : std::true_type {};
template <>
struct ConvertsWhole<ozm::wjp::MDExFactorTable, MDExFactorTable> : std::true_type {};

// Static functions only, with no state and no lock: the facade core calls the
// request conversions on the application's threads while the adapters call the
// record and status conversions on the colocation client's threads. They read
// only the constant tables of code_tables.h and take blocks from the facade's
// record pool, which is safe from any thread. Nothing here throws but
// std::bad_alloc, which the callers on the lower clients' threads catch.
//
// Text fields are copied bounded by both widths (see CopyText); numeric fields
// bit for bit unless a function says otherwise. Record conversions write into a
// zero-filled destination, so public fields without a colocation counterpart
// stay 0.
class ZylUtils {
 public:
  static const std::string _module_name;

  ZylUtils() = delete;

  // Query kinds of ConvertStatus(RspQueryStatus): how the status's code text
  // is read.
  enum QueryKind : uint16_t {
    kKindKline = 1,
    kKindTickOrder = 2,
    kKindTickExecution = 3,
    kKindOrderQueue = 4,
    kKindSnapshot = 5,
    kKindCodeTable = 7,
    kKindSecuritiesInfo = 8,
    kKindExFactor = 9,
  };

  // ---- Down: configuration, password change, requests, items ----

  // Writes address, port, user name, password, channel mask and the three
  // query settings of `out`; every other field keeps what the caller set.
  static void ConvertColocCfg(const Cfg& in, ozm::wjp::Cfg& out);
  // All 160 bytes unchanged.
  static void ConvertColocPasswordReq(const UpdatePassWordReq& in,
                                      ozm::wjp::UpdatePassWordItem& out);

  static ozm::wjp::ReqQueryDefault ConvertReq(const ReqDefault& req);
  static ozm::wjp::ReqQueryFactor ConvertReq(const ReqFactor& req);
  // The K-line type becomes the colocation cycle byte; the caller checks it
  // with CheckWjpQueryType first (an unknown type would become cycle 0).
  static ozm::wjp::ReqKline ConvertReq(const ReqKline& req);
  // The low 32 bits of `flag` become the colocation data-type bit; the caller
  // checks them with CheckSubScribeType first. The category is not passed on.
  static void ConvertReq(const SubscribeItem& in, ozm::wjp::SubscribeItem& out);
  static void ConvertReq(const SubFactorItem& in, ozm::wjp::SubFactorItem& out);

  // Internet mode: the same configuration, password change and items; the
  // address, port, user name and password of the configuration, the rest
  // unchanged (data types and categories included).
  static void ConvertInternetCfg(const Cfg& in, ozm::tevn::Cfg& out);
  static void ConvertInternetPasswordReq(const UpdatePassWordReq& in,
                                         ozm::tevn::UpdatePassWordReq& out);
  static void ConvertReq(const SubscribeItem& in, ozm::tevn::SubscribeItem& out);
  static void ConvertReq(const SubFactorItem& in, ozm::tevn::SubFactorItem& out);

  // Whether colocation mode accepts a public K-line type / subscription type.
  static bool CheckWjpQueryType(uint32_t kline_type);
  static bool CheckSubScribeType(uint32_t data_type);
  // to_public: colocation K-line data type -> public KlineType; otherwise
  // public KlineType -> colocation cycle byte. 0 for a type the table lacks.
  static uint32_t KlineTypeConvert(uint32_t type, bool to_public);

  // Splits "600000.sh" into the code before the first '.' and the market of
  // the token after it (0 for a suffix the table lacks). A text without '.'
  // is all code, with market 0. Always true.
  static bool ConvertCodeAndMarket(std::string text, std::string& code, uint8_t& market);

  // ---- Up: market-data records ----
  // Convert records 0 to n-1 of `in` into `out`, each side advancing by its
  // own record size. Neither array is allocated or released here.

  static void ConvertData(const ozm::wjp::MDTickOrder* in, MDTickOrder* out, uint32_t n);
  // orig_time 0; volume and value parsed from the decimal texts, dropping the
  // last 2 (volume) and 5 (value) digits.
  static void ConvertData(const ozm::wjp::MDQueryKline* in, MDKLine* out, uint32_t n);
  // volume_trade / 100 and value_trade / 100000, truncating toward zero.
  static void ConvertData(const ozm::wjp::KLine* in, MDKLine* out, uint32_t n);
  static void ConvertData(const ozm::wjp::MDSnapshotDerive* in, MDSnapshotDerive* out, uint32_t n);
  static void ConvertData(const ozm::wjp::MDQuerySnapshot* in, MDSnapshotL2* out, uint32_t n);
  static void ConvertData(const ozm::wjp::MDQueryIndexSnapshot* in, MDIndexSnapshot* out,
                          uint32_t n);
  static void ConvertData(const ozm::wjp::MDQueryHKTSnapshot* in, MDHKTSnapshot* out, uint32_t n);
  static void ConvertData(const ozm::wjp::MDQueryOptionSnapshot* in, MDOptionSnapshot* out,
                          uint32_t n);
  static void ConvertData(const ozm::wjp::MDQueryFutureSnapshot* in, MDFutureSnapshot* out,
                          uint32_t n);
  static void ConvertData(const ozm::wjp::MDTickExecution* in, MDTickExecution* out, uint32_t n);
  static void ConvertData(const ozm::wjp::MDOrderQueue* in, MDOrderQueue* out, uint32_t n);
  static void ConvertData(const ozm::wjp::MDCodeTable* in, MDCodeTable* out, uint32_t n);
  // The two factors go from x87 extended precision to double.
  static void ConvertData(const ozm::wjp::MDExFactorTable* in, MDExFactorTable* out, uint32_t n);
  static void ConvertData(const ozm::wjp::MDCodeTableRecord* in, MDCodeTableRecord* out,
                          uint32_t n);

  // One queried K-line volume (digits_dropped 2) or value (5) text of at most
  // `width` bytes: "0", "", "null" and "NULL" give 0; otherwise the text
  // without its last `digits_dropped` characters read as a signed decimal
  // (leading white space and a sign accepted, reading stops at the first
  // non-digit). No digits, or a number beyond 64 bits, gives 0.
  static int64_t ParseQueriedAmount(const char* text, size_t width, size_t digits_dropped);

  // Converts `count` colocation records into a new pool block of public
  // records and hands the block to `deliver(block)`, which passes it to the
  // application (who then owns it). Without a block the failure is logged for
  // `site` and `deliver` is not called, so nothing half-filled reaches the
  // application. The colocation records go back to the colocation pool after
  // `deliver` returns, or at once without a block. A block whose conversion
  // writes every byte of each public record is not zero-filled first
  // (ConvertsWhole).
  template <typename Public, typename Lower, typename Deliver>
  static void ConvertAndDeliver(Lower* records, uint32_t count, const AllocSite& site,
                                Deliver&& deliver) {
    LowerBlockRelease release_records(records);
    const uint64_t size = uint64_t{count} * sizeof(Public);
    auto* block = static_cast<Public*>(
        ConvertsWhole<Lower, Public>::value ? NewBlockUncleared(size, site) : NewBlock(size, site));
    if (block == nullptr) return;
    ConvertData(records, block, count);
    std::forward<Deliver>(deliver)(block);
  }

  // A pushed factor as one block: the 12-byte record, its text at byte 12 and
  // a NUL. data_size is the colocation length; the text is copied up to that
  // length or its first NUL. Null (logged for `site`) without a block. The
  // colocation record is not released here.
  static Factor* NewPushedFactor(const ozm::wjp::Factor& in, const AllocSite& site);

  // ---- Up: status records ----
  // Each returns a new zero-filled pool block (fixed part, then the message
  // text and its NUL; error_msg points at the text), or null after an error
  // log line when the pool has none. The result code goes through the
  // translation of code_tables.h, so a lower failure never reads as success.
  // Texts are bounded by the colocation msg_len and cut at 32767 bytes, the
  // most a 16-bit public length holds; msg_len is the length copied. The
  // input is not released here.

  static RspQueryStatus* ConvertStatus(const ozm::wjp::RspQueryStatus* in, uint16_t kind);
  static RspFactorStatus* ConvertStatus(const ozm::wjp::RspFactorStatus* in);
  static RspThirdInfoStatus* ConvertStatus(const ozm::wjp::RspThirdInfoStatus* in);
  static RspTaskStatus* ConvertStatus(const ozm::wjp::RspTaskStatus* in);

  // ---- Up: logon summary ----

  // The compact JSON summary of what the colocation account may do, assigned
  // to `out`: "push_permission", "query_permission" and "replay_permission"
  // (arrays of data-type names) and "factor_permission" (factor type -> sub
  // type -> names, in no defined order).
  static void ConvertColocLogonToJson(const ozm::wjp::LogonResponse& in, std::string& out);

  // The public logon block: the 14-byte head (mode, document length, pointer
  // to byte 14), the document at byte 14 and a NUL. Null (logged for `site`)
  // without a block.
  static LogonResponse* NewLogonBlock(uint16_t mode, const std::string& document,
                                      const AllocSite& site);
};

}  // namespace orvane::zyl
