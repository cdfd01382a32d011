#include "sim/query_peer.h"

#include <rapidjson/document.h>
#include <zstd.h>

namespace sim {

QueryPeer::QueryPeer(WssGateway& gateway) : gateway_(gateway) {
  watcher_ = std::thread(&QueryPeer::Watch, this);
}

QueryPeer::~QueryPeer() {
  stop_ = true;
  if (watcher_.joinable()) watcher_.join();
}

void QueryPeer::Script(const std::string& method, std::vector<Pack> packs) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_[method].push_back(std::move(packs));
}

std::vector<QueryPeer::Request> QueryPeer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool QueryPeer::WaitForRequests(size_t n, Millis timeout, const std::string& method) const {
  const auto deadline = WssGateway::Clock::now() + timeout;
  while (true) {
    size_t seen = 0;
    for (const Request& request : Requests()) {
      if (method.empty() || request.method == method) ++seen;
    }
    if (seen >= n) return true;
    if (WssGateway::Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(Millis(2));
  }
}

std::string QueryPeer::Compress(const std::string& text) {
  std::string out(1 + ZSTD_compressBound(text.size()), '\0');
  out[0] = 'Y';
  const size_t n = ZSTD_compress(&out[1], out.size() - 1, text.data(), text.size(), 1);
  if (ZSTD_isError(n)) return std::string();
  out.resize(1 + n);
  return out;
}

std::string QueryPeer::Document(uint64_t id, const Pack& pack) {
  std::string doc = "{\"headers\":{\"id\":" + std::to_string(id) + ",\"tag\":\"" + pack.tag +
                    "\",\"pack_num\":" + std::to_string(pack.pack_num) +
                    ",\"all_pack_num\":" + std::to_string(pack.all_pack_num) + "}";
  if (pack.with_status) doc += ",\"status\":" + std::to_string(pack.status);
  if (!pack.data.empty()) doc += ",\"data\":" + pack.data;
  if (!pack.extra.empty()) doc += "," + pack.extra;
  doc += "}";
  return doc;
}

bool QueryPeer::Answer(uint64_t connection, uint64_t id, const std::vector<Pack>& packs) {
  bool all = true;
  for (const Pack& pack : packs) {
    const std::string doc = Document(id, pack);
    all = (pack.compressed ? gateway_.SendBinary(connection, Compress(doc))
                           : gateway_.SendText(connection, doc)) &&
          all;
  }
  return all;
}

void QueryPeer::Watch() {
  size_t seen = 0;
  while (!stop_) {
    if (!gateway_.WaitForMessages(seen + 1, Millis(20))) continue;
    const std::vector<WssGateway::Frame> frames = gateway_.Messages();
    for (; seen < frames.size(); ++seen) {
      const WssGateway::Frame& frame = frames[seen];
      if (frame.path != "/ozm/raz/query") continue;
      Request request;
      request.connection = frame.connection;
      request.text = frame.bytes;
      request.time = frame.time;
      rapidjson::Document doc;
      doc.Parse(frame.bytes.data(), frame.bytes.size());
      if (!doc.HasParseError() && doc.IsObject()) {
        auto headers = doc.FindMember("headers");
        if (headers != doc.MemberEnd() && headers->value.IsObject()) {
          auto id = headers->value.FindMember("id");
          if (id != headers->value.MemberEnd() && id->value.IsUint64()) {
            request.id = id->value.GetUint64();
          }
        }
        auto method = doc.FindMember("method");
        if (method != doc.MemberEnd() && method->value.IsString()) {
          request.method = method->value.GetString();
        }
      }
      std::vector<Pack> packs;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
        auto script = scripts_.find(request.method);
        if (script != scripts_.end() && !script->second.empty()) {
          packs = std::move(script->second.front());
          script->second.pop_front();
        }
      }
      if (!packs.empty()) Answer(request.connection, request.id, packs);
    }
  }
}

}  // namespace sim
