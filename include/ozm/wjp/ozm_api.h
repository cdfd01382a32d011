// Exported interface of the colocation client: its configuration record and the
// static entry class IOZMApi.
#pragma once

#include <cstdint>
#include <string>

#include "ozm/wjp/ozm_records.h"
#include "zyl_export.h"

namespace ozm::wjp {

class IOZMSpi;
class IKlineSpi;
class ISnapshotSpi;
class IOrderQueueSpi;
class ITickExecutionSpi;
class ITickOrderSpi;
class ICodeTableSpi;
class IStockInfoSpi;
class IExFactorSpi;
class I30AvgVolumeSpi;
class IFactorSpi;
class IThirdInfoSpi;
class ISecuritiesInfoSpi;
class IHistorySpi;

// Channel bits of Cfg::channel_mode; the other bits are ignored.
inline constexpr uint64_t kChannelModeTcp = uint64_t{1} << 33;   // push ("TCP")
inline constexpr uint64_t kChannelModeQtcp = uint64_t{1} << 35;  // query ("QTCP")
inline constexpr uint64_t kChannelModeRtcp = uint64_t{1} << 36;  // replay ("RTCP")

#pragma pack(push, 1)

// Configuration handed to IOZMApi::Init; the client copies it whole at the start
// of Init. Fields the caller must fill (channel_mode, compress, ip, port,
// username, password) start zeroed so that a forgotten field reads as empty
// rather than as stack garbage.
struct Cfg {
  // Channels asked for (kChannelMode* bits). Which services start is decided by
  // the service list; Init waits for the replay channel only when kChannelModeRtcp
  // is set.
  uint64_t channel_mode = 0;
  uint32_t reserved = 2;       // read by nothing
  uint8_t enable_monitor = 0;  // non-zero: register with the base library's monitor
  uint8_t async_output = 0;    // non-zero: pushed records go through the output worker
  // Low byte goes into the compress byte of every push frame; all four bytes go
  // into the push logon.
  uint32_t compress = 0;
  uint8_t write_log = 1;          // non-zero: write the daily log file
  uint16_t query_thread_num = 3;  // decoder threads of the query client
  uint16_t query_timeout = 10;    // query client time-out, minutes
  uint16_t query_flow = 1000;     // first limit of the query client's request counter
  char ip[24] = {};               // relay address, NUL-terminated
  uint16_t port = 0;              // relay port
  char username[32] = {};         // NUL-terminated
  char password[64] = {};         // plain text, NUL-terminated; sent hashed to UMS
};
static_assert(sizeof(Cfg) == 147, "Cfg is 147 bytes on the interface");

#pragma pack(pop)

// Static entry of the colocation client; no data, no instances. Every function
// except GetVersion, FreeMemory and Query30AvgVolume forwards to the process-wide
// client core, which does every state check.
//
// Threads: any function may be called from any thread, except that Init and
// Release are called from one application thread, never concurrently with each
// other and never from inside a callback of this client; nothing is called from
// inside IOZMSpi::OnLog or OnEvent (the core delivers those under its log and
// event mutexes). Subscription, password and query calls are serialised by one
// mutex of the core, replay calls by a second.
//
// Result codes (every int result; 0 success):
//   -96  callback object of a query is null
//   -97  Init got a null callback object
//   -98  query, SetThirdInfoParam or QueryThirdInfo before the client started,
//        or once Release has begun
//   -99  Init while initialised or initialising
//   -100 any other failure: start-up failed, the client is not started
//        (subscriptions, password change, securities information), the channel
//        or engine needed does not exist, or the operation is not supported
// Other negative codes come unchanged from the component that handled the
// request (request managers, securities-information service, query engine and
// client, history engine and replay client).
//
// Ownership: callback objects are passed as pointers to const; the objects of
// queries, replays and Init must outlive their final status (queries, replays)
// or Release (Init). Request records and item arrays are only borrowed for the
// call. Every record array and status record delivered is returned with
// FreeMemory.
class ZYL_API IOZMApi {
 public:
  IOZMApi() = delete;

  // "V4.2.0.230121-rc3.5-QOVU"; the pointer stays valid for the life of the
  // process. Needs no Init.
  static const char* GetVersion();

  // Starts the client: logs on to UMS through the relay and starts the services
  // of the service list. Blocks up to 30 s, plus up to 30 s for the replay
  // channel when cfg.channel_mode has kChannelModeRtcp. After a -100 the client
  // may be half started; Release makes Init acceptable again.
  static int Init(const IOZMSpi* spi, const Cfg& cfg);
  // Stops the client and all its services; returns when everything is stopped.
  // Records the application still holds stay valid.
  static void Release();
  // Returns a record array, factor text or status record to the record pool.
  // A null pointer does nothing. Never blocks.
  static void FreeMemory(void* data);

  static int Subscribe(const SubscribeItem* items, uint32_t count);
  static int UnSubscribe(const SubscribeItem* items, uint32_t count);
  static int SubFactor(const SubFactorItem* items, uint32_t count);
  static int UnSubFactor(const SubFactorItem* items, uint32_t count);
  // Blocks until the push service answers or up to 40 s; subscription and query
  // calls wait meanwhile.
  static int UpdatePassWord(const UpdatePassWordItem& item);

  // Queries return once the request is queued; data and the final status arrive
  // on the query client's threads.
  static int QueryKline(const IKlineSpi* spi, const ReqKline& req);
  static int QueryTick(const ISnapshotSpi* spi, const ReqQueryDefault& req);
  static int QueryOrderQueue(const IOrderQueueSpi* spi, const ReqQueryDefault& req);
  static int QueryTickExecution(const ITickExecutionSpi* spi, const ReqQueryDefault& req);
  static int QueryTickOrder(const ITickOrderSpi* spi, const ReqQueryDefault& req);
  static int QueryCodeTable(const ICodeTableSpi* spi);
  static int QueryStockInfo(const IStockInfoSpi* spi, const char* code);
  static int QueryExFactorTable(const IExFactorSpi* spi, const char* code);
  // Not supported: always -100, in every state.
  static int Query30AvgVolume(const I30AvgVolumeSpi* spi, const Req30AvgVolume& req);
  static int QueryFactor(const IFactorSpi* spi, const ReqQueryFactor& req);
  static int SetThirdInfoParam(int64_t task_id, std::string key, std::string value);
  static int QueryThirdInfo(const IThirdInfoSpi* spi, int64_t task_id);
  // Blocks up to 10 s while the securities-information connection is made.
  static int QuerySecuritiesInfo(const ISecuritiesInfoSpi* spi, const SubCodeTableItem* items,
                                 uint32_t count);

  // Replays return once the history engine has handed the task to the replay
  // client.
  static int ReplayKline(const IHistorySpi* spi, const ReqReplayKline& req);
  static int ReplayRequest(const IHistorySpi* spi, const ReqReplay& req);
  // Next task identifier; needs no Init, safe from several threads at once.
  static int64_t GetTaskID();
  static int CancelTask(const int64_t& task_id);
};

}  // namespace ozm::wjp
