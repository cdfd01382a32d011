// Unpacking a received internet frame, measured in the same run against its
// baseline: ZSTD_decompress of the same frame into a reused buffer and one
// memchr pass over the text. The unpacker adds the header checks, a buffer
// per frame and the hand-off of every document. Frames of 1, 16 and 256
// pushed documents of about 300 bytes each; reported as bytes of JSON text
// per second.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "internet/core/wire_conventions.h"
#include "sim/wss_gateway.h"

namespace {

std::vector<std::string> Documents(int n) {
  std::vector<std::string> documents;
  for (int i = 0; i < n; ++i) {
    documents.push_back(R"({"headers":{"tag":"14","id":)" + std::to_string(i) +
                        R"(},"status":0,"is_delta":1,"data":{"1":"600000","2":"101","3":"1",)"
                        R"("4":"20260105","5":"93000000","6":"1234500","7":"1234400","8":")" +
                        std::to_string(1230000 + i) +
                        R"(","9":"987654321","10":"1200000000","11":"[12345,12344,12343,)"
                        R"(12342,12341]","12":"[100,200,300,400,500]"}})");
  }
  return documents;
}

void BM_UnpackFrame(benchmark::State& state) {
  const std::vector<std::string> documents = Documents(static_cast<int>(state.range(0)));
  const std::string frame = sim::WssGateway::Compress(documents);
  size_t text_bytes = 0;
  for (const auto& document : documents) text_bytes += document.size() + 1;
  for (auto _ : state) {
    size_t seen = 0;
    ozm::tevn::UnpackFrame(frame.data(), frame.size(), true, [&](const char* data, size_t size) {
      seen += size + (data != nullptr);
    });
    benchmark::DoNotOptimize(seen);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_bytes));
}

void BM_Baseline_DecompressAndScan(benchmark::State& state) {
  const std::vector<std::string> documents = Documents(static_cast<int>(state.range(0)));
  const std::string frame = sim::WssGateway::Compress(documents);
  size_t text_bytes = 0;
  for (const auto& document : documents) text_bytes += document.size() + 1;
  std::vector<char> buffer(text_bytes);
  // One decompression context kept across frames, as the link keeps one.
  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  for (auto _ : state) {
    const size_t n = ZSTD_decompressDCtx(dctx.get(), buffer.data(), buffer.size(),
                                         frame.data() + 1, frame.size() - 1);
    size_t pieces = 0;
    for (const char* p = buffer.data(); p != nullptr && p < buffer.data() + n; ++pieces) {
      p = static_cast<const char*>(std::memchr(p, '`', buffer.data() + n - p));
      if (p != nullptr) ++p;
    }
    benchmark::DoNotOptimize(pieces);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_bytes));
}

BENCHMARK(BM_UnpackFrame)->Arg(1)->Arg(16)->Arg(256);
BENCHMARK(BM_Baseline_DecompressAndScan)->Arg(1)->Arg(16)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
