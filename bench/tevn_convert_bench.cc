// The internet record conversions, each measured in the same run beside
// a hand-written conversion of the same bytes into the same records
// (tevn_baselines.h: RapidJSON's SAX reader with SSE4.2, a handler keyed on
// member names, std::from_chars, reused buffers), checked once to give the
// same records:
//   - push: pushed MDSnapshot documents converted the way the push worker
//     takes a document of the plain form (one scan of its text, its members
//     merged into the per-security cache and the whole 450-byte record read
//     back), the 50 whole snapshots and the 950 deltas of four members
//     apart; beside it the same through a parsed tree;
//   - query: a 10,000-row K-line pack and a 2,000-row stock-snapshot pack
//     converted the way the query decoder takes a pack of plain row texts:
//     one scan of the pack's text, then each row from the text;
//   - code table: 5,000 elements parsed and converted.
// Reported as documents or rows and bytes of JSON per second; the ratio
// lines compare rows per second of CPU time, medians of 3 interleaved
// repetitions (goal: at least 0.8).
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_ratios.h"
#include "internet/convert/plain_push.h"
#include "internet/convert/plain_rows.h"
#include "internet/convert/utils.h"
#include "internet/core/wire_conventions.h"
#include "internet/push/push_decoder.h"
#include "tevn_baselines.h"

namespace {

namespace tevn = ::ozm::tevn;
using tevn::Utils;

// Whole pushed documents as the gateway sends them, header and all.
std::vector<std::string> PushDocuments(int securities, int deltas) {
  std::vector<std::string> docs;
  uint64_t id = 0;
  for (int s = 0; s < securities; ++s) {
    std::string data = R"({"headers":{"id":)" + std::to_string(++id) +
                       R"(,"tag":"14"},"status":0,"data":{"1":101,"2":"6)" +
                       std::to_string(100000 + s) + R"(","3":1,"4":93000000,"5":"T111")";
    for (int n = 6; n <= 11; ++n) data += ",\"" + std::to_string(n) + "\":" + std::to_string(n);
    for (int n = 12; n <= 15; ++n) {
      data += ",\"" + std::to_string(n) + "\":\"1|2|3|4|5|6|7|8|9|10\"";
    }
    for (int n = 16; n <= 21; ++n) data += ",\"" + std::to_string(n) + "\":" + std::to_string(n);
    docs.push_back(data + "}}");
  }
  for (int d = 0; d < deltas; ++d) {
    const int s = d % securities;
    docs.push_back(R"({"headers":{"id":)" + std::to_string(++id) +
                   R"(,"tag":"14"},"status":0,"is_delta":true,"data":{"1":101,"2":"6)" +
                   std::to_string(100000 + s) + R"(","4":)" + std::to_string(93000001 + d) +
                   R"(,"10":)" + std::to_string(1000 + d) + R"(,"12":"2|3|4|5|6|7|8|9|10|11"}})");
  }
  return docs;
}

size_t TotalBytes(const std::vector<std::string> &docs) {
  size_t bytes = 0;
  for (const auto &d : docs) bytes += d.size();
  return bytes;
}

// Argument 0: the 50 whole snapshots; 1: the 950 deltas (the caches hold
// the whole ones first).
const std::vector<std::string> &PushSet(int64_t set) {
  static const std::pair<std::vector<std::string>, std::vector<std::string>> sets = [] {
    std::vector<std::string> all = PushDocuments(50, 950);
    return std::make_pair(std::vector<std::string>(all.begin(), all.begin() + 50),
                          std::vector<std::string>(all.begin() + 50, all.end()));
  }();
  return set == 0 ? sets.first : sets.second;
}

// What the push worker does per document of this form: the text read
// once, the record key taken from it, the members merged into the cache and
// the record filled.
bool RowPush(const std::string &text, tevn::MDSnapshot *record) {
  static tevn::PlainPush push;
  std::string key;
  int64_t time = 0;
  if (!tevn::ScanPlainPush(text.data(), text.size(), &push) ||
      !tevn::PlainRecordKey(push, "2", "1", "4", &key, &time)) {
    return false;
  }
  benchmark::DoNotOptimize(time);
  std::memset(record, 0, sizeof(*record));
  return Utils::PushConvert(key, record, push.data);
}

bench::PushBaseline &PushBase() {
  static bench::PushBaseline base;
  return base;
}

// Once: both caches primed with the whole snapshots, and every record of
// both sets the same from the row and from the baseline.
bool PushVerified() {
  static const bool same = [] {
    for (int64_t set = 0; set < 2; ++set) {
      for (const std::string &text : PushSet(set)) {
        tevn::MDSnapshot record;
        if (!RowPush(text, &record) ||
            PushBase().Convert(text.c_str()) != bench::PushBaseline::Out::kSnapshot ||
            std::memcmp(&record, &PushBase().snapshot(), sizeof(record)) != 0) {
          return false;
        }
      }
    }
    return true;
  }();
  return same;
}

void BM_PushConvert(benchmark::State &state) {
  if (!PushVerified()) {
    state.SkipWithError("the baseline's records differ from the row's");
    return;
  }
  const std::vector<std::string> &docs = PushSet(state.range(0));
  tevn::MDSnapshot record;
  for (auto _ : state) {
    for (const std::string &text : docs) {
      if (!RowPush(text, &record)) {
        state.SkipWithError("document not converted");
        return;
      }
      benchmark::DoNotOptimize(&record);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * docs.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalBytes(docs)));
}

// The same through the parsed tree, the way the push worker takes a
// document of another form: the text (copied, as the I/O thread copies it
// for the worker) parsed in place into the worker's reused document, the
// key read from the tree, the members merged, the document cleared.
void BM_PushConvertParsed(benchmark::State &state) {
  if (!PushVerified()) {
    state.SkipWithError("the baseline's records differ from the row's");
    return;
  }
  const std::vector<std::string> &docs = PushSet(state.range(0));
  auto document = std::make_unique<tevn::PushDocument>();
  std::string text;
  tevn::MDSnapshot record;
  for (auto _ : state) {
    for (const std::string &doc : docs) {
      text.assign(doc.data(), doc.size() + 1);
      if (!tevn::ReadDocumentHeaderInPlace(text.data(), doc.size(), &document->doc,
                                           &document->header)) {
        state.SkipWithError("document not parsed");
        return;
      }
      const rapidjson::Value &data = document->doc["data"];
      std::string key(data["2"].GetString(), data["2"].GetStringLength());
      key.push_back(static_cast<char>(data["1"].GetInt64()));
      std::memset(&record, 0, sizeof(record));
      benchmark::DoNotOptimize(Utils::PushConvert(key, &record, data));
      document->doc.SetNull();
      document->allocator.Clear();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * docs.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalBytes(docs)));
}

// By hand: the SAX reader into a scratch record, merged into the cached
// record of the security, the whole record copied out.
void BM_Baseline_PushConvert(benchmark::State &state) {
  if (!PushVerified()) {
    state.SkipWithError("the baseline's records differ from the row's");
    return;
  }
  const std::vector<std::string> &docs = PushSet(state.range(0));
  bench::PushBaseline &base = PushBase();
  // Each document read in place from a reused copy, the faster of the
  // reader's two ways here.
  std::string buffer;
  for (auto _ : state) {
    for (const std::string &text : docs) {
      buffer.assign(text.data(), text.size() + 1);
      if (base.ConvertInsitu(buffer.data()) != bench::PushBaseline::Out::kSnapshot) {
        state.SkipWithError("document not converted");
        return;
      }
      benchmark::DoNotOptimize(&base.snapshot());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * docs.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalBytes(docs)));
}

std::string KlinePack(int rows) {
  std::string json = "[";
  for (int i = 0; i < rows; ++i) {
    json += "\"600000,101,2023010509" + std::to_string(10 + i % 50) + "," +
            std::to_string(1000 + i) + ",1010,990,1005," + std::to_string(45678 + i) +
            ",7612345\"" + (i + 1 < rows ? "," : "");
  }
  return json + "]";
}

std::string SnapshotPack(int rows) {
  std::string json = "[";
  for (int i = 0; i < rows; ++i) {
    json += "\"600000,101," + std::to_string(93000000 + i) +
            ",T111,1,2,3,4,5,6,1|2|3|4|5,6|7|8|9|10,11|12|13|14|15,16|17|18|19|"
            "20,7,8,9,10,11,"
            "12\"" +
            (i + 1 < rows ? "," : "");
  }
  return json + "]";
}

std::string CodePack(int elements) {
  std::string json = "[";
  for (int e = 0; e < elements; ++e) {
    json += "{";
    for (int n = 1; n <= 43; ++n) {
      const bool text = n == 1 || n == 3 || n == 4 || n == 5 || n == 6 || n == 9 || n == 10 ||
                        n == 15 || n == 34 || n == 37;
      json += "\"" + std::to_string(n) +
              "\":" + (text ? "\"t" + std::to_string(e) + "\"" : std::to_string(n));
      json += n < 43 ? "," : "}";
    }
    json += e + 1 < elements ? "," : "";
  }
  return json + "]";
}

bool KlineRowConvert(const std::string &json, tevn::KLine *block) {
  tevn::PlainRows plain;
  size_t used = 0;
  uint32_t count = 0;
  return tevn::ScanPlainRows(json.data(), json.size(), &plain, &used) &&
         Utils::QueryConvert(block, plain, 10000, 1, count);
}

bool SnapshotRowConvert(const std::string &json, tevn::MDSnapshot *block) {
  tevn::PlainRows plain;
  size_t used = 0;
  return tevn::ScanPlainRows(json.data(), json.size(), &plain, &used) &&
         Utils::QueryConvert(block, plain);
}

bool CodeListRowConvert(const std::string &json, tevn::CodeTableRecord *block) {
  rapidjson::Document doc;
  doc.Parse(json.c_str(), json.size());
  return Utils::CodeListConvert(block, doc);
}

// Once per pack: the row's records and the baseline's, each from a zeroed
// block, the same.
template <typename Record, typename RowFn, typename BaseFn>
bool SameRecords(const std::string &json, int rows, RowFn &&row, BaseFn &&base) {
  std::vector<Record> mine(rows), theirs(rows);
  std::memset(mine.data(), 0, rows * sizeof(Record));
  std::memset(theirs.data(), 0, rows * sizeof(Record));
  return row(json, mine.data()) && base(json, theirs.data()) == rows &&
         std::memcmp(mine.data(), theirs.data(), rows * sizeof(Record)) == 0;
}

int64_t KlineBase(const std::string &json, tevn::KLine *block) {
  static bench::RowsBaseline<tevn::KLine> base(false);
  // Read in place from a reused copy, the faster of the reader's two ways
  // here.
  static std::string buffer;
  buffer.assign(json.data(), json.size() + 1);
  return base.ConvertInsitu(buffer.data(), block);
}

int64_t SnapshotBase(const std::string &json, tevn::MDSnapshot *block) {
  static bench::RowsBaseline<tevn::MDSnapshot> base(false);
  // Read in place from a reused copy, the faster of the reader's two ways
  // here.
  static std::string buffer;
  buffer.assign(json.data(), json.size() + 1);
  return base.ConvertInsitu(buffer.data(), block);
}

int64_t CodeListBase(const std::string &json, tevn::CodeTableRecord *block) {
  static bench::CodeListBaseline base;
  return base.Convert(json.c_str(), block);
}

// A pack converted per iteration into one reused block, by the row's
// `convert` (true when done) or the baseline's (the rows written).
template <typename Record, typename Convert, typename RowFn, typename BaseFn>
void RunPack(benchmark::State &state, const std::string &json, int rows, Convert &&convert,
             RowFn &&row, BaseFn &&base) {
  if (!SameRecords<Record>(json, rows, row, base)) {
    state.SkipWithError("the baseline's records differ from the row's");
    return;
  }
  std::vector<Record> block(rows);
  for (auto _ : state) {
    if (!convert(json, block.data())) {
      state.SkipWithError("pack not converted");
      break;
    }
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * rows);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}

void BM_QueryConvertKline(benchmark::State &state) {
  RunPack<tevn::KLine>(state, KlinePack(10000), 10000, KlineRowConvert, KlineRowConvert, KlineBase);
}

void BM_QueryConvertSnapshot(benchmark::State &state) {
  RunPack<tevn::MDSnapshot>(state, SnapshotPack(2000), 2000, SnapshotRowConvert, SnapshotRowConvert,
                            SnapshotBase);
}

void BM_CodeListConvert(benchmark::State &state) {
  RunPack<tevn::CodeTableRecord>(state, CodePack(5000), 5000, CodeListRowConvert,
                                 CodeListRowConvert, CodeListBase);
}

void BM_Baseline_KlinePack(benchmark::State &state) {
  RunPack<tevn::KLine>(
      state, KlinePack(10000), 10000,
      [](const std::string &json, tevn::KLine *block) { return KlineBase(json, block) == 10000; },
      KlineRowConvert, KlineBase);
}

void BM_Baseline_SnapshotPack(benchmark::State &state) {
  RunPack<tevn::MDSnapshot>(
      state, SnapshotPack(2000), 2000,
      [](const std::string &json, tevn::MDSnapshot *block) {
        return SnapshotBase(json, block) == 2000;
      },
      SnapshotRowConvert, SnapshotBase);
}

void BM_Baseline_CodePack(benchmark::State &state) {
  RunPack<tevn::CodeTableRecord>(
      state, CodePack(5000), 5000,
      [](const std::string &json, tevn::CodeTableRecord *block) {
        return CodeListBase(json, block) == 5000;
      },
      CodeListRowConvert, CodeListBase);
}

}  // namespace

// Argument: 0 the whole snapshots, 1 the deltas.
BENCHMARK(BM_PushConvert)->Arg(0)->Arg(1);
BENCHMARK(BM_PushConvertParsed)->Arg(0)->Arg(1);
BENCHMARK(BM_Baseline_PushConvert)->Arg(0)->Arg(1);
BENCHMARK(BM_QueryConvertKline);
BENCHMARK(BM_Baseline_KlinePack);
BENCHMARK(BM_QueryConvertSnapshot);
BENCHMARK(BM_Baseline_SnapshotPack);
BENCHMARK(BM_CodeListConvert);
BENCHMARK(BM_Baseline_CodePack);

int main(int argc, char **argv) {
  return bench::RunWithRatios(argc, argv,
                              {{"BM_PushConvert/0", "BM_Baseline_PushConvert/0"},
                               {"BM_PushConvert/1", "BM_Baseline_PushConvert/1"},
                               {"BM_PushConvertParsed/0", "BM_Baseline_PushConvert/0"},
                               {"BM_PushConvertParsed/1", "BM_Baseline_PushConvert/1"},
                               {"BM_QueryConvertKline", "BM_Baseline_KlinePack"},
                               {"BM_QueryConvertSnapshot", "BM_Baseline_SnapshotPack"},
                               {"BM_CodeListConvert", "BM_Baseline_CodePack"}},
                              3);
}
