// The internet record conversions, each measured in the same run beside the
// RapidJSON DOM parse of the same bytes (the least a conversion through the
// parsed tree must do):
//   - push: a frame's worth of pushed MDSnapshot documents (the first whole,
//     then deltas of four members) converted the way the push worker takes
//     a document of the plain form: one scan of its text, then its members
//     merged into the per-security cache and read back as a whole record
//     (and, beside it, the same through the parsed tree);
//   - query: a 10,000-row K-line pack and a 2,000-row stock-snapshot pack
//     converted the way the query decoder takes a pack of plain row texts:
//     one scan of the pack's text, then each row from the text;
//   - code table: 5,000 elements parsed and converted.
// Each baseline does the least work any conversion must: the parse, then
// every number of the rows read (numbers of the DOM, and each field of the
// comma- and "|"-separated row texts read as a number, or copied when it is
// text). Reported as documents or rows and bytes of JSON per second; the
// ratio lines compare rows per second (goal: at least 0.8).
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench_ratios.h"
#include "internet/convert/plain_push.h"
#include "internet/convert/plain_rows.h"
#include "internet/convert/utils.h"
#include "read_numbers.h"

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
    for (int n = 6; n <= 11; ++n)
      data += ",\"" + std::to_string(n) + "\":" + std::to_string(n);
    for (int n = 12; n <= 15; ++n) {
      data += ",\"" + std::to_string(n) + "\":\"1|2|3|4|5|6|7|8|9|10\"";
    }
    for (int n = 16; n <= 21; ++n)
      data += ",\"" + std::to_string(n) + "\":" + std::to_string(n);
    docs.push_back(data + "}}");
  }
  for (int d = 0; d < deltas; ++d) {
    const int s = d % securities;
    docs.push_back(R"({"headers":{"id":)" + std::to_string(++id) +
                   R"(,"tag":"14"},"status":0,"is_delta":true,"data":{"1":101,"2":"6)" +
                   std::to_string(100000 + s) + R"(","4":)" +
                   std::to_string(93000001 + d) + R"(,"10":)" +
                   std::to_string(1000 + d) +
                   R"(,"12":"2|3|4|5|6|7|8|9|10|11"}})");
  }
  return docs;
}

size_t TotalBytes(const std::vector<std::string> &docs) {
  size_t bytes = 0;
  for (const auto &d : docs)
    bytes += d.size();
  return bytes;
}

// What the push worker does per document of this form: the text read
// once, the record key taken from it, the members merged into the cache and
// the record filled.
void BM_PushConvertSnapshots(benchmark::State &state) {
  const auto docs = PushDocuments(50, 950);
  tevn::MDSnapshot record;
  tevn::PlainPush push;
  for (auto _ : state) {
    for (const std::string &text : docs) {
      std::string key;
      int64_t time = 0;
      if (!tevn::ScanPlainPush(text.data(), text.size(), &push) ||
          !tevn::PlainRecordKey(push, "2", "1", "4", &key, &time)) {
        state.SkipWithError("document not plain");
        return;
      }
      benchmark::DoNotOptimize(time);
      std::memset(&record, 0, sizeof(record));
      benchmark::DoNotOptimize(Utils::PushConvert(key, &record, push.data));
    }
  }
  state.SetItemsProcessed(
      static_cast<int64_t>(state.iterations() * docs.size()));
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * TotalBytes(docs)));
}

// The same through the parsed tree, the way a document of another form
// goes.
void BM_PushConvertParsedSnapshots(benchmark::State &state) {
  const auto docs = PushDocuments(50, 950);
  tevn::MDSnapshot record;
  for (auto _ : state) {
    for (const std::string &text : docs) {
      rapidjson::Document doc;
      doc.Parse(text.c_str(), text.size());
      const rapidjson::Value &data = doc["data"];
      std::string key(data["2"].GetString(), data["2"].GetStringLength());
      key.push_back(static_cast<char>(data["1"].GetInt64()));
      std::memset(&record, 0, sizeof(record));
      benchmark::DoNotOptimize(Utils::PushConvert(key, &record, data));
    }
  }
  state.SetItemsProcessed(
      static_cast<int64_t>(state.iterations() * docs.size()));
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * TotalBytes(docs)));
}

void BM_Baseline_ParsePushDocuments(benchmark::State &state) {
  const auto docs = PushDocuments(50, 950);
  for (auto _ : state) {
    for (const std::string &text : docs) {
      rapidjson::Document doc;
      doc.Parse(text.c_str(), text.size());
      benchmark::DoNotOptimize(bench::ReadValue(doc));
    }
  }
  state.SetItemsProcessed(
      static_cast<int64_t>(state.iterations() * docs.size()));
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * TotalBytes(docs)));
}

std::string KlinePack(int rows) {
  std::string json = "[";
  for (int i = 0; i < rows; ++i) {
    json += "\"600000,101,2023010509" + std::to_string(10 + i % 50) + "," +
            std::to_string(1000 + i) + ",1010,990,1005," +
            std::to_string(45678 + i) + ",7612345\"" +
            (i + 1 < rows ? "," : "");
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
      const bool text = n == 1 || n == 3 || n == 4 || n == 5 || n == 6 ||
                        n == 9 || n == 10 || n == 15 || n == 34 || n == 37;
      json += "\"" + std::to_string(n) + "\":" +
              (text ? "\"t" + std::to_string(e) + "\"" : std::to_string(n));
      json += n < 43 ? "," : "}";
    }
    json += e + 1 < elements ? "," : "";
  }
  return json + "]";
}

template <typename Convert>
void RunPack(benchmark::State &state, const std::string &json, int rows,
             Convert &&convert) {
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(json.c_str(), json.size());
    benchmark::DoNotOptimize(convert(doc));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * rows);
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * json.size()));
}

template <typename Convert>
void RunRows(benchmark::State &state, const std::string &json, int rows,
             Convert &&convert) {
  for (auto _ : state) {
    tevn::PlainRows plain;
    size_t used = 0;
    if (!tevn::ScanPlainRows(json.data(), json.size(), &plain, &used) ||
        !convert(plain)) {
      state.SkipWithError("pack not converted");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * rows);
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * json.size()));
}

void BM_QueryConvertKline(benchmark::State &state) {
  const std::string json = KlinePack(10000);
  std::vector<tevn::KLine> block(10000);
  RunRows(state, json, 10000, [&](const tevn::PlainRows &rows) {
    uint32_t count = 0;
    const bool ok = Utils::QueryConvert(block.data(), rows, 10000, 1, count);
    benchmark::DoNotOptimize(block.data());
    return ok;
  });
}

void BM_QueryConvertSnapshot(benchmark::State &state) {
  const std::string json = SnapshotPack(2000);
  std::vector<tevn::MDSnapshot> block(2000);
  RunRows(state, json, 2000, [&](const tevn::PlainRows &rows) {
    const bool ok = Utils::QueryConvert(block.data(), rows);
    benchmark::DoNotOptimize(block.data());
    return ok;
  });
}

void BM_CodeListConvert(benchmark::State &state) {
  const std::string json = CodePack(5000);
  std::vector<tevn::CodeTableRecord> block(5000);
  RunPack(state, json, 5000, [&](const rapidjson::Document &doc) {
    return Utils::CodeListConvert(block.data(), doc);
  });
}

void BM_Baseline_ParseKlinePack(benchmark::State &state) {
  RunPack(state, KlinePack(10000), 10000, bench::ReadValue);
}

void BM_Baseline_ParseSnapshotPack(benchmark::State &state) {
  RunPack(state, SnapshotPack(2000), 2000, bench::ReadValue);
}

void BM_Baseline_ParseCodePack(benchmark::State &state) {
  RunPack(state, CodePack(5000), 5000, bench::ReadValue);
}

} // namespace

BENCHMARK(BM_PushConvertSnapshots);
BENCHMARK(BM_PushConvertParsedSnapshots);
BENCHMARK(BM_Baseline_ParsePushDocuments);
BENCHMARK(BM_QueryConvertKline);
BENCHMARK(BM_Baseline_ParseKlinePack);
BENCHMARK(BM_QueryConvertSnapshot);
BENCHMARK(BM_Baseline_ParseSnapshotPack);
BENCHMARK(BM_CodeListConvert);
BENCHMARK(BM_Baseline_ParseCodePack);

int main(int argc, char **argv) {
  return bench::RunWithRatios(
      argc, argv,
      {{"BM_PushConvertSnapshots", "BM_Baseline_ParsePushDocuments"},
       {"BM_PushConvertParsedSnapshots", "BM_Baseline_ParsePushDocuments"},
       {"BM_QueryConvertKline", "BM_Baseline_ParseKlinePack"},
       {"BM_QueryConvertSnapshot", "BM_Baseline_ParseSnapshotPack"},
       {"BM_CodeListConvert", "BM_Baseline_ParseCodePack"}},
      3);
}
