// Decoding query answers in memory, measured in the same run against a raw
// RapidJSON DOM parse of the same bytes: a 600-row tick-execution answer, a
// 500-row K-line answer, a 120-row stock-snapshot answer and a 2,000-row
// code-table answer go through the answer decoder (parse, rows to
// packed records in one pool block, delivery to a function that gives the
// block back at once). The raw parse rows read nothing and write no record,
// so they are less work than the decoder's and their ratios only compare one
// version with another (query_answer_bench has the goal, against a
// baseline that does the same work). Reported as rows and bytes per second.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <string>

#include "bench_ratios.h"
#include "modules/query/answer_scan.h"
#include "modules/query/cacha_impl.h"
#include "modules/query/memory_pool.h"
#include "modules/query/ozm_protocol_decoder.h"
#include "modules/query/query_utils.h"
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

std::string StockSnapshotAnswer(int rows) {
  std::string body = R"({"code":"0","body":{"code":"600000.sh","dataType":"1","data":[)";
  for (int i = 0; i < rows; ++i) {
    if (i > 0) body += ',';
    body += "\"" + std::to_string(93000000 + i * 3000) + ",T111,1020,1025,1030,1010,1028,0,";
    body += "1027|1026|1025|1024|1023|1022|1021|1020|1019|1018,";
    body += "100|200|300|400|500|600|700|800|900|1000,";
    body += "1028|1029|1030|1031|1032|1033|1034|1035|1036|1037,";
    body += "100|200|300|400|500|600|700|800|900|1000,";
    body += "5000,1200000,1230000000,50000,60000,1026,1031,0,0,1122,918,0,0,8,8\"";
  }
  return body + "]}}";
}

std::string CodeTableAnswer(int rows) {
  std::string body = R"({"code":"0","body":{"data":[)";
  for (int i = 0; i < rows; ++i) {
    if (i > 0) body += ',';
    body += "\"" + std::to_string(600000 + i) + ",SYM" + std::to_string(i) +
            ",Some Company Limited,101,ES,CNY,x\"";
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
    if (type == 108 || type == 100) {
      ReqDefault req{};
      cache->CacheQueryReq(req, type, id, release, nullptr);
      if (type == 108) {
        decoder.DoHandleTickExecution(body.data(), type, static_cast<uint32_t>(body.size()), id);
      } else {
        decoder.DoHandleSnapshot(body.data(), type, static_cast<uint32_t>(body.size()), id);
      }
    } else if (type == 10200) {
      ReqQueryCodeDefualt req{};
      cache->CacheQueryReq(&req, type, id, release, nullptr);
      decoder.DoHandleCodeTable(body.data(), type, static_cast<uint32_t>(body.size()), id);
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

// The decoders' own pass over the JSON alone (no rows split, no records).
void BM_KlineAnswerScan(benchmark::State& state) {
  static const std::string body = KlineAnswer(500);
  for (auto _ : state) {
    AnswerScan scan;
    benchmark::DoNotOptimize(scan.Parse(body.data(), static_cast<uint32_t>(body.size())));
  }
  state.SetItemsProcessed(state.iterations() * 500);
}
void BM_StockSnapshotDecode(benchmark::State& state) {
  QueryUtils::SetUnionTypesPermisson({"17"});
  static const std::string body = StockSnapshotAnswer(120);
  Decode(state, 100, body, 120);
}
void BM_StockSnapshotRawParse(benchmark::State& state) {
  static const std::string body = StockSnapshotAnswer(120);
  RawParse(state, body, 120);
}
void BM_CodeTableDecode(benchmark::State& state) {
  static const std::string body = CodeTableAnswer(2000);
  Decode(state, 10200, body, 2000);
}
void BM_CodeTableRawParse(benchmark::State& state) {
  static const std::string body = CodeTableAnswer(2000);
  RawParse(state, body, 2000);
}

BENCHMARK(BM_KlineAnswerScan);
BENCHMARK(BM_StockSnapshotDecode);
BENCHMARK(BM_StockSnapshotRawParse);
BENCHMARK(BM_CodeTableDecode);
BENCHMARK(BM_CodeTableRawParse);
BENCHMARK(BM_TickExecutionDecode);
BENCHMARK(BM_TickExecutionRawParse);
BENCHMARK(BM_KlineDecode);
BENCHMARK(BM_KlineRawParse);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunWithRatios(argc, argv,
                              {{"BM_TickExecutionDecode", "BM_TickExecutionRawParse"},
                               {"BM_KlineDecode", "BM_KlineRawParse"},
                               {"BM_StockSnapshotDecode", "BM_StockSnapshotRawParse"},
                               {"BM_CodeTableDecode", "BM_CodeTableRawParse"}});
}
