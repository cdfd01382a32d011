// The internet client core behind ITEVNapi. This build has the client's
// records, pool, settings, log file and checks, but not yet its links: every
// operation logs that internet mode is not complete and answers Failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ozm/tevn/tevn_api.h"
#include "ozm/tevn/tevn_records.h"

namespace ozm {
namespace tevn {

// Process-wide singleton (GetInstance), alive until process exit. No state
// yet, so any thread may call any operation.
class Impl {
 public:
  static const std::string _module_name;

  static Impl* GetInstance();

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  int Init(const ITEVNspi* spi, const Cfg& cfg);
  void Release();
  int Subscribe(const SubscribeItem* items, uint32_t count);
  int UnSubscribe(const SubscribeItem* items, uint32_t count);
  int SubFactor(const SubFactorItem* items, uint32_t count);
  int UnSubFactor(const SubFactorItem* items, uint32_t count);
  int UpdatePassWord(const UpdatePassWordReq& req);
  int GetCodeTableList(CodeTableRecordList& list, const SubCodeTableItem* items, uint32_t count);
  int GetCodeTableList(const ICodeTableSpi* spi, const SubCodeTableItem* items, uint32_t count);
  int QueryKline(const ReqKline& req, QueryData& data);
  int QuerySnapshot(const ReqSnapshot& req, QueryData& data);
  int QueryFactor(const ReqFactor& req, std::vector<std::string>& data);
  int QueryKline(const IKlineSpi* spi, const ReqKline& req);
  int QuerySnapshot(const ISnapshotSpi* spi, const ReqSnapshot& req);
  int QueryFactor(const IFactorSpi* spi, const ReqFactor& req);
  int QueryExFactorTable(const IExFactorSpi* spi, const char* security_code);
  int QueryThirdInfo(const IThirdInfoSpi* spi, int64_t task_id);
  int SetThirdInfoParam(int64_t task_id, const std::string& key, const std::string& value);
  int64_t GetTaskID();

 private:
  Impl() = default;
  ~Impl() = default;

  // Logs that `operation` needs the parts of internet mode this build lacks
  // and returns Failure.
  int NotComplete(const char* operation);
};

}  // namespace tevn
}  // namespace ozm
