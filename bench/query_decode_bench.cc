// Decoding query answers in memory, measured in the same run against a raw
// RapidJSON DOM parse of the same bytes: a 600-row tick-execution answer and
// a 500-row K-line answer go through the answer decoder (parse, rows to
// packed records in one pool block, delivery to a function that gives the
// block back at once). The raw parse rows are the baseline; the goal is at
// least 0.8x their rate. Reported as rows and bytes per second.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <string>

#include "modules/query/cacha_impl.h"
#include "modules/query/memory_pool.h"
#include "modules/query/ozm_protocol_decoder.h"
#include "ozm/modules/query/query_api.h"

namespace {

using namespace ozm::modules::query;

std::string TickExecutionAnswer(int rows) {
  std::string body = R"({"code":"0","body":{"code":"600000.sh","data":[)";
  for (int i = 0; i < rows; ++i) {
    if (i > 0) body += ',';
    body += "\"" + std::to_string(1000 + i) + ",5," + std::to_string(93000000 + i * 10) +
            ",10250,300,3075000,77,99,B,F,011," + std::to_string(42 + i) + ",x\"";
  }
  return body + "]}}";
}

std::string KlineAnswer(int rows) {
  std::string body = R"({"code":"0","body":{"code":"600000.sh","data":[)";
  for (int i = 0; i < rows; ++i) {
    if (i > 0) body += ',';
    body += "\"" + std::to_string(202401050930LL + i) + ",10250,10300,10200,10280," +
            std::to_string(10000 + i) + ",102500000\"";
  }
  return body + "]}}";
}

void Decode(benchmark::State& state, uint16_t type, const std::string& body, int rows) {
  MemoryPool::Init();
  CachaImpl* cache = CachaImpl::GetInstance();
  OzmProtocolDecoder decoder(nullptr);
  const QueryDataFunction release = [](void* data, uint32_t, uint16_t) {
    QueryApi::FreeMemory(data);
  };
  uint64_t id = 1;
  for (auto _ : state) {
    ++id;
    if (type == 108) {
      ReqDefault req{};
      cache->CacheQueryReq(req, type, id, release, nullptr);
      decoder.DoHandleTickExecution(body.data(), type, static_cast<uint32_t>(body.size()), id);
    } else {
      ReqKline req{};
      req.auto_complete = 1;
      cache->CacheQueryReq(req, type, id, release, nullptr);
      decoder.DoHandleKline(body.data(), static_cast<uint32_t>(body.size()), type, 1, 0, id);
    }
    cache->DelReqById(id, type);
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}

void RawParse(benchmark::State& state, const std::string& body, int rows) {
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(body.data(), body.size());
    benchmark::DoNotOptimize(doc.IsObject());
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}

void BM_TickExecutionDecode(benchmark::State& state) {
  static const std::string body = TickExecutionAnswer(600);
  Decode(state, 108, body, 600);
}
void BM_TickExecutionRawParse(benchmark::State& state) {
  static const std::string body = TickExecutionAnswer(600);
  RawParse(state, body, 600);
}
void BM_KlineDecode(benchmark::State& state) {
  static const std::string body = KlineAnswer(500);
  Decode(state, 10009, body, 500);
}
void BM_KlineRawParse(benchmark::State& state) {
  static const std::string body = KlineAnswer(500);
  RawParse(state, body, 500);
}

void BM_KlineIterativeParse(benchmark::State& state) {
  static const std::string body = KlineAnswer(500);
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag>(body.data(),
                                                                                      body.size());
    benchmark::DoNotOptimize(doc.IsObject());
  }
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_KlineIterativeParse);
BENCHMARK(BM_TickExecutionDecode);
BENCHMARK(BM_TickExecutionRawParse);
BENCHMARK(BM_KlineDecode);
BENCHMARK(BM_KlineRawParse);

}  // namespace

BENCHMARK_MAIN();
