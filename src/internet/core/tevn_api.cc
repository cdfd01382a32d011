// ITEVNapi: the static entry of the internet client. Every function but
// GetVersion, FreeMemory and QueryReducedCodeTable forwards to the core; no
// exception leaves any of them.
#include "ozm/tevn/tevn_api.h"

#include "internet/core/impl.h"
#include "internet/core/memory_pool.h"
#include "ozm/tevn/tevn_spi.h"

namespace ozm {
namespace tevn {
namespace {

// Returned by GetVersion as a pointer to static storage that lives for the whole run of the
// process.
constexpr char kVersion[] = "V4.2.0.230121-rc3.5-QOVU";

// Runs `call` and returns its result; any exception, whatever its type, becomes Failure converted
// to the call's return type. The lambdas capture by reference, so pointers, counts and requests
// reach the core exactly as the caller passed them.
template <typename Call>
auto Guarded(Call&& call) -> decltype(call()) {
  try {
    return call();
  } catch (...) {
    return Failure;
  }
}

}  // namespace

const char* ITEVNapi::GetVersion() { return kVersion; }

int ITEVNapi::Init(const ITEVNspi* spi, const Cfg& cfg) {
  return Guarded([&] { return Impl::GetInstance()->Init(spi, cfg); });
}

// Release returns nothing, so an exception from the core is swallowed with no code to report it.
void ITEVNapi::Release() {
  try {
    Impl::GetInstance()->Release();
  } catch (...) {
  }
}

// Goes straight to MemoryPool, without the core singleton and without a catch.
void ITEVNapi::FreeMemory(void* data) { MemoryPool::DeleteMemory(data); }

int ITEVNapi::Subscribe(const SubscribeItem* items, uint32_t count) {
  return Guarded([&] { return Impl::GetInstance()->Subscribe(items, count); });
}

int ITEVNapi::UnSubscribe(const SubscribeItem* items, uint32_t count) {
  return Guarded([&] { return Impl::GetInstance()->UnSubscribe(items, count); });
}

int ITEVNapi::SubFactor(const SubFactorItem* items, uint32_t count) {
  return Guarded([&] { return Impl::GetInstance()->SubFactor(items, count); });
}

int ITEVNapi::UnSubFactor(const SubFactorItem* items, uint32_t count) {
  return Guarded([&] { return Impl::GetInstance()->UnSubFactor(items, count); });
}

int ITEVNapi::UpdatePassWord(const UpdatePassWordReq& req) {
  return Guarded([&] { return Impl::GetInstance()->UpdatePassWord(req); });
}

// Of the two GetCodeTableList forms, this one fills `list` within the call; the next takes an
// ICodeTableSpi instead.
int ITEVNapi::GetCodeTableList(CodeTableRecordList& list, const SubCodeTableItem* items,
                               uint32_t count) {
  return Guarded([&] { return Impl::GetInstance()->GetCodeTableList(list, items, count); });
}

int ITEVNapi::GetCodeTableList(const ICodeTableSpi* spi, const SubCodeTableItem* items,
                               uint32_t count) {
  return Guarded([&] { return Impl::GetInstance()->GetCodeTableList(spi, items, count); });
}

// The Query forms here fill `data` or a vector within the call; the forms further down that take a
// spi hand the request to that interface instead.
int ITEVNapi::QueryKline(const ReqKline& req, QueryData& data) {
  return Guarded([&] { return Impl::GetInstance()->QueryKline(req, data); });
}

int ITEVNapi::QuerySnapshot(const ReqSnapshot& req, QueryData& data) {
  return Guarded([&] { return Impl::GetInstance()->QuerySnapshot(req, data); });
}

int ITEVNapi::QueryFactor(const ReqFactor& req, std::vector<std::string>& data) {
  return Guarded([&] { return Impl::GetInstance()->QueryFactor(req, data); });
}

int ITEVNapi::QueryKline(const IKlineSpi* spi, const ReqKline& req) {
  return Guarded([&] { return Impl::GetInstance()->QueryKline(spi, req); });
}

int ITEVNapi::QuerySnapshot(const ISnapshotSpi* spi, const ReqSnapshot& req) {
  return Guarded([&] { return Impl::GetInstance()->QuerySnapshot(spi, req); });
}

int ITEVNapi::QueryFactor(const IFactorSpi* spi, const ReqFactor& req) {
  return Guarded([&] { return Impl::GetInstance()->QueryFactor(spi, req); });
}

int ITEVNapi::QueryExFactorTable(const IExFactorSpi* spi, const char* security_code) {
  return Guarded([&] { return Impl::GetInstance()->QueryExFactorTable(spi, security_code); });
}

int ITEVNapi::QueryThirdInfo(const IThirdInfoSpi* spi, int64_t task_id) {
  return Guarded([&] { return Impl::GetInstance()->QueryThirdInfo(spi, task_id); });
}

// key and value arrive by value and are passed on as named copies.
int ITEVNapi::SetThirdInfoParam(int64_t task_id, std::string key, std::string value) {
  return Guarded([&] { return Impl::GetInstance()->SetThirdInfoParam(task_id, key, value); });
}

// Written out rather than through Guarded, but with the same catch-all; Failure comes back widened
// to int64_t.
int64_t ITEVNapi::GetTaskID() {
  try {
    return Impl::GetInstance()->GetTaskID();
  } catch (...) {
    return Failure;
  }
}

// Neither the core nor `spi` is touched: every call answers DataEmpty.
int ITEVNapi::QueryReducedCodeTable(const IReducedCodeTableSpi* /*spi*/) { return DataEmpty; }

}  // namespace tevn
}  // namespace ozm
