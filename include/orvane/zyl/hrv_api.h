// The library's public interface: the static class IHRVApi. Callback interfaces
// are in hrv_spi.h, requests and number sets in hrv_types.h, market-data records
// in hrv_records.h.
#pragma once

#include <cstdint>
#include <string>

#include "orvane/zyl/hrv_types.h"
#include "zyl_export.h"

namespace orvane::zyl {

class IHRVSpi;
class IHRVKlineSpi;
class IHRVSnapshotSpi;
class IHRVOrderQueueSpi;
class IHRVTickExecutionSpi;
class IHRVTickOrderSpi;
class IHRVCodeTableSpi;
class IHRVSecuritiesInfoSpi;
class IHRVExFactorSpi;
class IHRVFactorSpi;
class IHRVThirdInfoSpi;
class IHRVHistorySpi;

// Static entry of the library; no data, no instances. Init picks the client of
// the mode (kColocationMode or kInternetMode) and every other operation goes to
// that client, directly or through the facade's query and replay engines.
//
// Threads: any function may be called from any thread. Init and Release are
// serialised with each other; neither is called from inside a callback of this
// library. Callbacks run on the library's own threads (see hrv_spi.h).
//
// Result codes (every int result; 0 success, else an ErrorCode):
//   -99  (kUnInited)    any operation but GetVersion, FreeMemory, GetTaskID and
//                       Release before Init
//   -98  (kNullSpi)     Init without callback object
//   -86  (kIllegalMode) Init with a mode other than 1 or 2, or an operation the
//                       current mode does not offer (the colocation-only ones
//                       are marked below)
//   -100 (kFailure)     Init: the client of the mode did not start
// The facade also refuses, with -97 (kParamIllegal), null item arrays with a
// non-zero count and, in internet mode, subscriptions of an unsupported data
// type; a null callback object of a query or replay gets -97 or -98. Every other
// code is the lower client's result translated into ErrorCode; a lower failure
// without a public counterpart becomes -100, never 0.
//
// After a failed Init (-100, or -86 for an unknown mode) the facade stays
// marked as initialised: call Release before trying Init again. Until then
// every Init starts nothing and returns -100, with a log line saying that
// Release must come first. An Init after a successful one returns 0 and
// changes nothing (a log line says so when it names another mode).
//
// A process that exits without Release (returning from main, calling exit())
// has the Release done at exit, before the library's static objects go; the
// callback objects must still be alive then, as objects with static storage
// made before Init are.
//
// Ownership: callback objects are borrowed, never owned: the IHRVSpi object
// until Release returns, a query's object until its one data or status call, a
// replay's object until its final task status. Requests and item arrays are
// only read during the call. Every record array, status record, logon block and
// tripartite block delivered belongs to the application, which returns each
// block once with FreeMemory.
class ZYL_API IHRVApi {
 public:
  IHRVApi() = delete;

  // "V4.2.0.230121-rc3.5-QOVU"; the same pointer on every call, valid for the
  // life of the process. Needs no Init.
  static const char* GetVersion();

  // Starts the client of `mode` (ApiMode) with `cfg` and hands it `spi` for
  // pushed data, log lines and the logon summary. Blocks until the client has
  // logged on or given up (colocation: up to 30 s, plus up to 30 s for the
  // replay channel; internet: up to 32 s).
  static int Init(const IHRVSpi* spi, const Cfg& cfg, uint16_t mode);
  // Stops the client; always 0. Records the application still holds stay valid
  // and can still be returned with FreeMemory.
  static int Release();
  // Returns a block received from this library to the record pool of the mode
  // last given to Init; works after Release too. A null pointer does nothing.
  static void FreeMemory(void* data);

  static int UpdatePassWord(const UpdatePassWordReq& req);
  // Colocation mode skips, with a warning, items whose flag it does not accept
  // and subscribes the rest; internet mode refuses the whole call with -97.
  static int Subscribe(const SubscribeItem* items, uint32_t count);
  static int UnSubscribe(const SubscribeItem* items, uint32_t count);
  static int SubFactor(const SubFactorItem* items, uint32_t count);
  static int UnSubFactor(const SubFactorItem* items, uint32_t count);

  // Queries return once the request is accepted; the result arrives later as
  // exactly one call of the callback object: a data slot or OnStatus.
  //
  // A refused query returns its code, and whether OnStatus also comes depends
  // on who refused it:
  //   - the facade (-99, -98, -97, -86) and the internet client (any mode,
  //     style, parameter or permission refusal): the code only, no callback;
  //   - colocation QueryKline, QuerySnapshot, QueryOrderQueue,
  //     QueryTickExecution, QueryTickOrder, QueryCodeTable, QueryExFactorTable,
  //     QueryFactor and QueryThirdInfo refused by the query client's own intake
  //     (no logon within 10 s -93, a parameter or permission check, no record
  //     memory -92): the code, and before the call returns one OnStatus on the
  //     calling thread carrying that refusal; refused before that (client not
  //     running, no query service): the code only;
  //   - colocation QuerySecuritiesInfo: the code only.
  // In every case the callback object is free again once the call has returned
  // a non-zero code.
  static int QueryKline(const IHRVKlineSpi* spi, const ReqKline& req);
  static int QuerySnapshot(const IHRVSnapshotSpi* spi, const ReqDefault& req);
  // Colocation only: QueryOrderQueue, QueryTickExecution, QueryTickOrder.
  static int QueryOrderQueue(const IHRVOrderQueueSpi* spi, const ReqDefault& req);
  static int QueryTickExecution(const IHRVTickExecutionSpi* spi, const ReqDefault& req);
  static int QueryTickOrder(const IHRVTickOrderSpi* spi, const ReqDefault& req);
  static int QueryCodeTable(const IHRVCodeTableSpi* spi);
  static int QuerySecuritiesInfo(const IHRVSecuritiesInfoSpi* spi, const SubCodeTableItem* items,
                                 uint32_t count);
  // `security_code` is a NUL-terminated code.
  static int QueryExFactorTable(const IHRVExFactorSpi* spi, const char* security_code);
  static int QueryFactor(const IHRVFactorSpi* spi, const ReqFactor& req);
  // Sets one parameter of tripartite task `task_id` before QueryThirdInfo.
  static int SetThirdInfoParam(int64_t task_id, std::string key, std::string value);
  static int QueryThirdInfo(const IHRVThirdInfoSpi* spi, int64_t task_id);

  // Replays (colocation only) run as tasks keyed by the request's task_id:
  // any number of data calls, then task statuses up to a final one.
  static int ReplayKline(const IHRVHistorySpi* spi, const ReqReplayKline& req);
  static int ReplayRequest(const IHRVHistorySpi* spi, const ReqReplay& req);
  // A new replay task id, MMDDhhmmss x 10^6 + sequence in local time; strictly
  // increasing within the process, from any thread. Needs no Init.
  static int64_t GetTaskID();
  // Colocation only.
  static int CancelTask(int64_t task_id);
};

}  // namespace orvane::zyl
