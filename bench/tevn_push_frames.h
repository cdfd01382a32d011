// The pushed frames of the internet push benchmarks (in memory and over
// TLS): 200 "Y" frames of 50 documents. The first frame holds whole
// MDSnapshots of 50 securities (600000 to 600049, lists of ten levels), the
// later ones deltas of them (time, last price and one list), every fifth
// document of a later frame a 1-minute K-line instead. Sequence numbers
// continue from `round`, so every pass is accepted by the client's sequence
// check and delivers every document as one record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/wss_gateway.h"

namespace bench {

constexpr int kPushFrames = 200;
constexpr int kPushPerFrame = 50;
constexpr int kPushSecurities = 50;
constexpr int kPushFirstCode = 600000;

struct PushFrames {
  std::vector<std::string> frames;  // "Y" + zstd(documents joined by "`")
  size_t text_bytes = 0;            // documents and separators, decompressed
  size_t wire_bytes = 0;            // the frames' bytes as sent
};

inline PushFrames MakePushFrames(uint64_t round) {
  PushFrames out;
  uint64_t sequence[kPushSecurities] = {};
  uint64_t kline_sequence[kPushSecurities] = {};
  for (int f = 0; f < kPushFrames; ++f) {
    std::vector<std::string> docs;
    for (int d = 0; d < kPushPerFrame; ++d) {
      const int s = d % kPushSecurities;
      const std::string code = std::to_string(kPushFirstCode + s);
      std::string doc;
      if (f > 0 && d % 5 == 4) {
        const uint64_t id = round * 1000 + ++kline_sequence[s];
        doc = R"({"headers":{"id":)" + std::to_string(id) +
              R"(,"tag":"2"},"status":0,"data":{"1":")" + code +
              R"(","2":101,"3":1,"4":2,"5":3,"6":4,"7":5,"8":6,"9":19900,"10":2500000}})";
      } else if (f == 0) {
        const uint64_t id = round * 1000 + ++sequence[s];
        doc = R"({"headers":{"id":)" + std::to_string(id) +
              R"(,"tag":"14"},"status":0,)"
              R"("data":{"1":101,"2":")" +
              code + R"(","3":1,"4":)" + std::to_string(93000000 + round * 1000) + R"(,"5":"T111")";
        for (int n = 6; n <= 11; ++n) doc += ",\"" + std::to_string(n) + "\":" + std::to_string(n);
        for (int n = 12; n <= 15; ++n)
          doc += ",\"" + std::to_string(n) + "\":\"1|2|3|4|5|6|7|8|9|10\"";
        for (int n = 16; n <= 21; ++n) doc += ",\"" + std::to_string(n) + "\":" + std::to_string(n);
        doc += "}}";
      } else {
        const uint64_t id = round * 1000 + ++sequence[s];
        doc = R"({"headers":{"id":)" + std::to_string(id) +
              R"(,"tag":"14"},"status":0,"is_delta":true,"data":{"1":101,"2":")" + code +
              R"(","4":)" + std::to_string(93000000 + round * 1000 + f) + R"(,"10":)" +
              std::to_string(100 + f) + R"(,"12":"2|3|4|5|6|7|8|9|10|11"}})";
      }
      out.text_bytes += doc.size() + 1;
      docs.push_back(doc);
    }
    out.frames.push_back(sim::WssGateway::Compress(docs));
    out.wire_bytes += out.frames.back().size();
  }
  return out;
}

}  // namespace bench
