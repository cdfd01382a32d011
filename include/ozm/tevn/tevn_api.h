// Exported interface of the internet client: the static entry class ITEVNapi.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ozm/tevn/tevn_records.h"
#include "zyl_export.h"

namespace ozm::tevn {

class ITEVNspi;
class IKlineSpi;
class ISnapshotSpi;
class IFactorSpi;
class ICodeTableSpi;
class IThirdInfoSpi;
class IExFactorSpi;
class IReducedCodeTableSpi;

// Static entry of the internet client; no data, no instances. Every function
// except GetVersion, FreeMemory and QueryReducedCodeTable forwards to the
// process-wide client core.
//
// Threads: any function may be called from any thread. Init and Release are
// called from one application thread, never concurrently with each other and
// never from inside a callback of this client (a Release from inside a push or
// query callback is refused with a log line and stops nothing).
//
// Result codes: 0 or a negative ErrorCode (tevn_records.h).
//
// Ownership: callback objects are passed as pointers to const and must outlive
// their request's final call (queries) or Release (Init). Request records and
// item arrays are only borrowed for the call. Every record array, status
// record, QueryData block, factor text and code-table block handed out is
// returned with FreeMemory.
class ZYL_API ITEVNapi {
 public:
  ITEVNapi() = delete;

  // "V4.2.0.230121-rc3.5-QOVU"; the pointer stays valid for the life of the
  // process. Needs no Init.
  static const char* GetVersion();

  static int Init(const ITEVNspi* spi, const Cfg& cfg);
  static void Release();
  // Returns a block of the internet client's pool. A null pointer does
  // nothing. Works in every state, also after Release. Never blocks.
  static void FreeMemory(void* data);

  static int Subscribe(const SubscribeItem* items, uint32_t count);
  static int UnSubscribe(const SubscribeItem* items, uint32_t count);
  static int SubFactor(const SubFactorItem* items, uint32_t count);
  static int UnSubFactor(const SubFactorItem* items, uint32_t count);
  static int UpdatePassWord(const UpdatePassWordReq& req);

  // Synchronous form: blocks until the whole list arrived or failed.
  static int GetCodeTableList(CodeTableRecordList& list, const SubCodeTableItem* items,
                              uint32_t count);
  // Asynchronous form: exactly one OnMDCodeTable or OnStatus follows a 0.
  static int GetCodeTableList(const ICodeTableSpi* spi, const SubCodeTableItem* items,
                              uint32_t count);

  // Synchronous queries block until the answer is complete, failed or timed
  // out; the asynchronous ones return once the request is queued.
  static int QueryKline(const ReqKline& req, QueryData& data);
  static int QuerySnapshot(const ReqSnapshot& req, QueryData& data);
  static int QueryFactor(const ReqFactor& req, std::vector<std::string>& data);
  static int QueryKline(const IKlineSpi* spi, const ReqKline& req);
  static int QuerySnapshot(const ISnapshotSpi* spi, const ReqSnapshot& req);
  static int QueryFactor(const IFactorSpi* spi, const ReqFactor& req);
  static int QueryExFactorTable(const IExFactorSpi* spi, const char* security_code);
  static int QueryThirdInfo(const IThirdInfoSpi* spi, int64_t task_id);
  static int SetThirdInfoParam(int64_t task_id, std::string key, std::string value);

  static int64_t GetTaskID();
  // Not offered by this client: always -95 (DataEmpty); the callback object
  // is never called.
  static int QueryReducedCodeTable(const IReducedCodeTableSpi* spi);
};

}  // namespace ozm::tevn
