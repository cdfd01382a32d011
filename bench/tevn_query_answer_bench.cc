// Query answers from bytes to records in memory, each beside a baseline of
// the same bytes in the same run, ParseAndRead: a RapidJSON DOM parse and
// every number of the rows read (the floor for turning those bytes into
// records at all):
//   - ParseConvert: one answer pack parsed by length (ParseAnswer, which
//     keeps the plain row texts of "data" as text) and its rows converted by
//     Utils::QueryConvert into a zeroed pool block (a 10,000-row
//     K-line pack and a 2,000-row stock-snapshot pack);
//   - AnswerToJoined: the same rows as 4 packs through the query decoder's
//     HandleMessage (checks, conversion, pack cache), then the synchronous
//     caller's join into one block and the clean-up.
// Reported as rows per second; the ratio lines compare each row with the
// ParseAndRead row of the same data (goal: at least 0.8).
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_ratios.h"
#include "internet/convert/utils.h"
#include "internet/core/memory_pool.h"
#include "internet/query/query_decoder.h"
#include "read_numbers.h"
#include "sim/wss_query_peer.h"
#include "wug/log.h"

namespace {

using namespace ozm::tevn;

constexpr int kKlineRows = 10000;
constexpr int kSnapshotRows = 2000;
constexpr int kPacks = 4;

std::string KlineRow(int i) {
  return "600000,101," + std::to_string(202401020931LL + i) +
         ",1000,1100,900,1050," + std::to_string(12300 + i) + ",4567800000";
}
std::string SnapshotRow(int i) {
  return "6" + std::to_string(100000 + i) +
         ",101,93000000,T111,100,101,102,103,104,105,1|2|3|4|5,10|20|30|40|50,"
         "6|7|8|9|10,"
         "60|70|80|90|100,7,8,9,10,11,12";
}

bool IsKline(int kind) { return kind == 0; }

// `packs` answer documents for request `id`, rows split evenly.
std::vector<std::string> Answer(int kind, uint64_t id, int packs) {
  const int rows = IsKline(kind) ? kKlineRows : kSnapshotRows;
  std::vector<std::string> docs;
  for (int p = 0; p < packs; ++p) {
    std::string data = "[";
    for (int i = p * rows / packs; i < (p + 1) * rows / packs; ++i) {
      if (data.size() > 1)
        data += ',';
      data += '"' + (IsKline(kind) ? KlineRow(i) : SnapshotRow(i)) + '"';
    }
    data += ']';
    sim::WssQueryPeer::Pack pack;
    pack.tag = IsKline(kind) ? "10000" : "11000";
    pack.pack_num = p + 1;
    pack.all_pack_num = packs;
    pack.data = data;
    docs.push_back(sim::WssQueryPeer::Document(id, pack));
  }
  return docs;
}

void Setup() {
  static const bool ready = [] {
    static class Quiet : public wug::log::Logger {
    public:
      Quiet() { set_min_log_level(wug::log::kFatal + 1); }
      void Log(uint32_t, uint32_t, const std::string &, const std::string &,
               uint32_t, const std::string &, const std::string &) override {}
    } quiet;
    wug::log::Logger::InstallLogger(&quiet);
    return MemoryPool::Init();
  }();
  if (!ready)
    std::abort();
}

void ParseAndRead(benchmark::State &state) {
  Setup();
  const std::string bytes = Answer(static_cast<int>(state.range(0)), 1, 1)[0];
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(bytes.data(), bytes.size());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("data")) {
      state.SkipWithError("no answer rows");
      break;
    }
    benchmark::DoNotOptimize(bench::ReadValue(doc["data"]));
  }
  state.SetItemsProcessed(state.iterations() *
                          (state.range(0) == 0 ? kKlineRows : kSnapshotRows));
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

void ParseConvert(benchmark::State &state) {
  Setup();
  const int kind = static_cast<int>(state.range(0));
  const std::string bytes = Answer(kind, 1, 1)[0];
  for (auto _ : state) {
    std::string error;
    auto doc = QueryDecoder::ParseAnswer(bytes.data(), bytes.size(), error);
    // The rows as the decoder converts them: from the answer's text.
    const PlainRows *rows = doc ? doc->rows() : nullptr;
    if (rows == nullptr) {
      state.SkipWithError("rows not kept as text");
      break;
    }
    const size_t size = IsKline(kind) ? sizeof(KLine) : sizeof(MDSnapshot);
    void *block = MemoryPool::NewMemory(rows->count * size);
    bool ok;
    if (IsKline(kind)) {
      uint32_t count = 0;
      ok = Utils::QueryConvert(static_cast<KLine *>(block), *rows, 10000, 1,
                               count);
    } else {
      ok = Utils::QueryConvert(static_cast<MDSnapshot *>(block), *rows);
    }
    if (!ok)
      state.SkipWithError("conversion failed");
    MemoryPool::DeleteMemory(block);
  }
  state.SetItemsProcessed(state.iterations() *
                          (IsKline(kind) ? kKlineRows : kSnapshotRows));
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

void AnswerToJoined(benchmark::State &state) {
  Setup();
  const int kind = static_cast<int>(state.range(0));
  QueryChannelParts parts;
  parts.request_cache = std::make_shared<QueryRequestCache>(1);
  parts.response_cache = std::make_shared<QueryResponseCache>();
  parts.cache_spi_control = std::make_shared<CacheSpiControl>();
  QueryDecoder decoder(nullptr, parts, nullptr);
  decoder.Init(0, 16);
  const std::vector<std::string> packs = Answer(kind, 1, kPacks);
  size_t bytes = 0;
  for (const auto &p : packs)
    bytes += p.size();
  ReqKline kline{};
  std::strcpy(kline.security_code, "600000");
  kline.auto_complete = 1;
  ReqSnapshot snapshot{};
  for (auto _ : state) {
    if (IsKline(kind)) {
      parts.request_cache->AddRequest(1, kline);
    } else {
      parts.request_cache->AddRequest(1, snapshot);
    }
    for (const std::string &p : packs) {
      std::string error;
      auto doc = QueryDecoder::ParseAnswer(p.data(), p.size(), error);
      decoder.HandleMessage(*doc);
    }
    parts.request_cache->Wait(1);
    QueryData joined{};
    if (parts.request_cache->GetStatus(1) != 0 ||
        !parts.response_cache->GetResponse(1, joined)) {
      state.SkipWithError("no joined answer");
      break;
    }
    benchmark::DoNotOptimize(joined.count);
    MemoryPool::DeleteMemory(joined.data);
    parts.response_cache->SubResponse(1);
    parts.request_cache->SubRequest(1);
  }
  decoder.Release();
  state.SetItemsProcessed(state.iterations() *
                          (IsKline(kind) ? kKlineRows : kSnapshotRows));
  state.SetBytesProcessed(state.iterations() * bytes);
}

// Argument: 0 the K-line pack, 1 the stock-snapshot pack.
BENCHMARK(ParseAndRead)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(ParseConvert)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(AnswerToJoined)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
  return bench::RunWithRatios(argc, argv,
                              {{"ParseConvert/0", "ParseAndRead/0"},
                               {"ParseConvert/1", "ParseAndRead/1"},
                               {"AnswerToJoined/0", "ParseAndRead/0"},
                               {"AnswerToJoined/1", "ParseAndRead/1"}},
                              3);
}
