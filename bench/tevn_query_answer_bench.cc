// Query answers from bytes to records in memory, each beside a hand-written
// conversion of the same bytes into the same records in the same run
// (tevn_baselines.h: RapidJSON's SAX reader with SSE4.2 over the whole
// answer, a handler keyed on member names, each row of "data" read with
// std::from_chars straight into a reused block), checked once to give the
// row's records:
//   - ParseConvert: one answer pack parsed by length (ParseAnswer, which
//     keeps the plain row texts of "data" as text) and its rows converted by
//     Utils::QueryConvert into a zeroed pool block (a 10,000-row
//     K-line pack and a 2,000-row stock-snapshot pack); its baseline
//     AnswerToRecords converts the same answer;
//   - AnswerToJoined: the same rows as 4 packs through the query decoder's
//     HandleMessage (checks, conversion, pack cache), then the synchronous
//     caller's join into one block and the clean-up; its baseline
//     AnswersToBlock converts the 4 answers into one block in pack order.
// Reported as rows per second; the ratio lines compare rows per second of
// CPU time, medians of 3 interleaved repetitions (goal: at least 0.8).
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
#include "sim/wss_query_peer.h"
#include "tevn_baselines.h"
#include "wug/log.h"

namespace {

using namespace ozm::tevn;

constexpr int kKlineRows = 10000;
constexpr int kSnapshotRows = 2000;
constexpr int kPacks = 4;

std::string KlineRow(int i) {
  return "600000,101," + std::to_string(202401020931LL + i) + ",1000,1100,900,1050," +
         std::to_string(12300 + i) + ",4567800000";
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
      if (data.size() > 1) data += ',';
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
      void Log(uint32_t, uint32_t, const std::string &, const std::string &, uint32_t,
               const std::string &, const std::string &) override {}
    } quiet;
    wug::log::Logger::InstallLogger(&quiet);
    return MemoryPool::Init();
  }();
  if (!ready) std::abort();
}

size_t RecordSize(int kind) { return IsKline(kind) ? sizeof(KLine) : sizeof(MDSnapshot); }
int Rows(int kind) { return IsKline(kind) ? kKlineRows : kSnapshotRows; }

// The baseline's conversion of `answer` into `block` from record `at` on;
// the rows written, or -1.
int64_t BaseConvert(int kind, const std::string &answer, char *block, size_t at) {
  static bench::RowsBaseline<KLine> klines(true);
  static bench::RowsBaseline<MDSnapshot> snapshots(true);
  // Read in place from a reused copy, the faster of the reader's two ways
  // here.
  static std::string text;
  text.assign(answer.data(), answer.size() + 1);
  if (IsKline(kind)) {
    return klines.ConvertInsitu(text.data(), reinterpret_cast<KLine *>(block) + at);
  }
  return snapshots.ConvertInsitu(text.data(), reinterpret_cast<MDSnapshot *>(block) + at);
}

// The row's conversion of one answer into a pool block (null on failure).
void *RowConvert(int kind, const std::string &bytes) {
  std::string error;
  auto doc = QueryDecoder::ParseAnswer(bytes.data(), bytes.size(), error);
  // The rows as the decoder converts them: from the answer's text.
  const PlainRows *rows = doc ? doc->rows() : nullptr;
  if (rows == nullptr) return nullptr;
  void *block = MemoryPool::NewMemory(rows->count * RecordSize(kind));
  bool ok;
  if (IsKline(kind)) {
    uint32_t count = 0;
    ok = Utils::QueryConvert(static_cast<KLine *>(block), *rows, 10000, 1, count);
  } else {
    ok = Utils::QueryConvert(static_cast<MDSnapshot *>(block), *rows);
  }
  if (!ok) {
    MemoryPool::DeleteMemory(block);
    return nullptr;
  }
  return block;
}

// The baseline's records of `answers` in one zeroed block equal to `row`'s.
bool SameAsBaseline(int kind, const std::vector<std::string> &answers, const void *row) {
  std::vector<char> block(Rows(kind) * RecordSize(kind), 0);
  size_t at = 0;
  for (const std::string &answer : answers) {
    const int64_t n = BaseConvert(kind, answer, block.data(), at);
    if (n < 0) return false;
    at += static_cast<size_t>(n);
  }
  return at == static_cast<size_t>(Rows(kind)) && std::memcmp(block.data(), row, block.size()) == 0;
}

void AnswerToRecords(benchmark::State &state) {
  Setup();
  const int kind = static_cast<int>(state.range(0));
  const std::string bytes = Answer(kind, 1, 1)[0];
  void *row = RowConvert(kind, bytes);
  const bool same = row != nullptr && SameAsBaseline(kind, {bytes}, row);
  MemoryPool::DeleteMemory(row);
  if (!same) {
    state.SkipWithError("the baseline's records differ from the row's");
    return;
  }
  std::vector<char> block(Rows(kind) * RecordSize(kind), 0);
  for (auto _ : state) {
    if (BaseConvert(kind, bytes, block.data(), 0) != Rows(kind)) {
      state.SkipWithError("no answer rows");
      break;
    }
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * Rows(kind));
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

void AnswersToBlock(benchmark::State &state) {
  Setup();
  const int kind = static_cast<int>(state.range(0));
  const std::vector<std::string> packs = Answer(kind, 1, kPacks);
  size_t bytes = 0;
  for (const auto &p : packs) bytes += p.size();
  std::vector<char> block(Rows(kind) * RecordSize(kind), 0);
  for (auto _ : state) {
    size_t at = 0;
    for (const std::string &pack : packs) {
      const int64_t n = BaseConvert(kind, pack, block.data(), at);
      if (n < 0) {
        state.SkipWithError("no answer rows");
        return;
      }
      at += static_cast<size_t>(n);
    }
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * Rows(kind));
  state.SetBytesProcessed(state.iterations() * bytes);
}

void ParseConvert(benchmark::State &state) {
  Setup();
  const int kind = static_cast<int>(state.range(0));
  const std::string bytes = Answer(kind, 1, 1)[0];
  void *first = RowConvert(kind, bytes);
  const bool same = first != nullptr && SameAsBaseline(kind, {bytes}, first);
  MemoryPool::DeleteMemory(first);
  if (!same) {
    state.SkipWithError("the baseline's records differ from the row's");
    return;
  }
  for (auto _ : state) {
    void *block = RowConvert(kind, bytes);
    if (block == nullptr) {
      state.SkipWithError("conversion failed");
      break;
    }
    MemoryPool::DeleteMemory(block);
  }
  state.SetItemsProcessed(state.iterations() * Rows(kind));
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
  for (const auto &p : packs) bytes += p.size();
  ReqKline kline{};
  std::strcpy(kline.security_code, "600000");
  kline.auto_complete = 1;
  ReqSnapshot snapshot{};
  bool checked = false;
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
    if (parts.request_cache->GetStatus(1) != 0 || !parts.response_cache->GetResponse(1, joined)) {
      state.SkipWithError("no joined answer");
      break;
    }
    benchmark::DoNotOptimize(joined.count);
    if (!checked) {
      checked = true;
      if (joined.count != static_cast<uint32_t>(Rows(kind)) ||
          !SameAsBaseline(kind, packs, joined.data)) {
        state.SkipWithError("the baseline's records differ from the row's");
        MemoryPool::DeleteMemory(joined.data);
        break;
      }
    }
    MemoryPool::DeleteMemory(joined.data);
    parts.response_cache->SubResponse(1);
    parts.request_cache->SubRequest(1);
  }
  decoder.Release();
  state.SetItemsProcessed(state.iterations() * (IsKline(kind) ? kKlineRows : kSnapshotRows));
  state.SetBytesProcessed(state.iterations() * bytes);
}

// Argument: 0 the K-line pack, 1 the stock-snapshot pack.
BENCHMARK(ParseConvert)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(AnswerToRecords)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(AnswerToJoined)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(AnswersToBlock)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  return bench::RunWithRatios(argc, argv,
                              {{"ParseConvert/0", "AnswerToRecords/0"},
                               {"ParseConvert/1", "AnswerToRecords/1"},
                               {"AnswerToJoined/0", "AnswersToBlock/0"},
                               {"AnswerToJoined/1", "AnswersToBlock/1"}},
                              3);
}
