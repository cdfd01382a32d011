// The gateway's query path ("/ozm/raz/query") as a scripted peer.
//
// A request is one JSON text {"headers":{"id":N,...},"method":M,...}. An
// answer is one document per pack:
//   {"headers":{"id":N,"tag":T,"pack_num":P,"all_pack_num":A},"status":S,"data":D}
// sent plain, or as "Y" + one zstd frame of the document (with its content
// size). Tags: "10000".."10007", "10100".."10104" K-lines, "11000".."11004"
// snapshots, "11100" factors, "11101" tripartite text, "11102" ex-factor
// table, and the control tags "OnFlowLimit", "VudErrorMsg", "DataEmpty",
// "UsedWeekFlow".
//
// The peer records every frame on the query path with its arrival time (the
// gateway does) and, for each request, answers from the script of its method:
// the scripted packs in the order given (repeat a pack to send it twice, leave
// it out to drop it), or nothing at all. A request without a script stays
// unanswered. "ReqGetComplete" and "ReqGetPackage" are recorded like any other
// frame.
//
// Threads: a watcher thread of its own reads the gateway's record and
// answers; the public operations are safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/wss_gateway.h"

namespace sim {

class QueryPeer {
 public:
  using Millis = std::chrono::milliseconds;

  // One answer pack. `status` is left out of the document when `with_status`
  // is false; `data` is raw JSON placed as "data" (left out when empty);
  // `extra` is raw members appended to the document ("\"msg\":\"x\"").
  struct Pack {
    std::string tag;
    uint32_t pack_num = 1;
    uint32_t all_pack_num = 1;
    int32_t status = 0;
    bool with_status = true;
    std::string data;
    bool compressed = false;
    std::string extra;
  };

  // One request received on the query path.
  struct Request {
    uint64_t connection = 0;
    uint64_t id = 0;
    std::string method;
    std::string text;
    WssGateway::Clock::time_point time;
  };

  explicit QueryPeer(WssGateway& gateway);
  ~QueryPeer();
  QueryPeer(const QueryPeer&) = delete;
  QueryPeer& operator=(const QueryPeer&) = delete;

  // The next request of `method` gets these packs; scripts of one method are
  // used in the order given. An empty list keeps that request unanswered.
  void Script(const std::string& method, std::vector<Pack> packs);

  std::vector<Request> Requests() const;
  // True once `n` requests (of `method`, when given) arrived.
  bool WaitForRequests(size_t n, Millis timeout, const std::string& method = "") const;

  // Sends packs for request `id` on `connection` now.
  bool Answer(uint64_t connection, uint64_t id, const std::vector<Pack>& packs);

  // The document of one pack, as the gateway writes it.
  static std::string Document(uint64_t id, const Pack& pack);
  // "Y" + ZSTD_compress of `text`.
  static std::string Compress(const std::string& text);

 private:
  void Watch();

  WssGateway& gateway_;
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<std::vector<Pack>>> scripts_;
  std::vector<Request> requests_;
  std::atomic<bool> stop_{false};
  std::thread watcher_;
};

}  // namespace sim
