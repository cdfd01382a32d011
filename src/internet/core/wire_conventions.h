// What the push and query links share on the wire: the gateway address, the
// JSON request envelope, the unpacking of received frames, the server status
// table and the heartbeat rule.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// zstd's decompression context (zstd.h stays out of this header).
struct ZSTD_DCtx_s;

namespace ozm {
namespace tevn {

constexpr const char* kPushPath = "/ozm/raz/push";
constexpr const char* kQueryPath = "/ozm/raz/query";

// "wss://" + server + ":" + port + path, nothing else.
std::string MakeLinkUrl(const std::string& server, uint16_t port, bool push);

// Writes one request compactly, members in the order the calls make them:
//   RequestWriter w;
//   w.BeginHeaders().Uint("id", id).Text("userName", user).Text("token", token).End();
//   w.Method("ReqSubscribe");
//   w.BeginParams().Uint("marketType", 101).End();
//   std::string text = w.Finish();
// Texts are written with their length (an embedded NUL stays) and standard
// JSON escapes. The writer's buffer is wiped when it goes: requests carry
// passwords and tokens.
class RequestWriter {
 public:
  RequestWriter();
  ~RequestWriter();
  RequestWriter(const RequestWriter&) = delete;
  RequestWriter& operator=(const RequestWriter&) = delete;

  RequestWriter& BeginHeaders();
  RequestWriter& BeginParams();
  // Closes the object opened last.
  RequestWriter& End();
  RequestWriter& Method(const std::string& method);
  RequestWriter& Uint(const char* key, uint64_t value);
  RequestWriter& Text(const char* key, const std::string& value);
  RequestWriter& Text(const char* key, const char* value, size_t size);

  // Closes the root object and returns the text.
  std::string Finish();

 private:
  rapidjson::StringBuffer buffer_;
  rapidjson::Writer<rapidjson::StringBuffer> writer_;
};

// The headers of the push and query requests: "id", "userName" and, unless
// `with_token` is false (the logon request), "token". The object stays open
// for members that follow (the factor requests add theirs).
RequestWriter& WriteRequestHeaders(RequestWriter& writer, uint64_t id, const std::string& user,
                                   const std::string& token, bool with_token);

// The gateway's status codes (-100 to -81 and 0) and their texts; null for a
// code outside the table. Distinct from the client's own result codes.
const char* ServerStatusText(int code);

// How one link logs a frame it cannot unpack.
struct UnpackLog {
  const char* module;
  uint32_t code;
  const char* title;
  const char* text;  // With {1} for the reason.
};
extern const UnpackLog kPushUnpackLog;   // "decompress failed <{1}>"
extern const UnpackLog kQueryUnpackLog;  // "Decompress failed <{1}>"

// Largest decompressed content a "Y" frame may declare.
constexpr uint64_t kMaxFrameContentBytes = uint64_t{64} << 20;

// Called once per JSON document, with the bytes only valid during the call.
using DocumentSink = std::function<void(const char* data, size_t size)>;

// Unpacks one received message. A message starting with "Y" carries one zstd
// frame after that byte; its declared content size must be known and at most
// 64 MiB, else the frame is dropped before any buffer is taken. On the push
// link the content is split at every "`" (empty pieces kept, each handed
// on); on the query link it is one document. Any other message is one
// document as it stands. False when the frame was dropped, after the link's
// warning.
bool UnpackFrame(const char* data, size_t size, bool push, const DocumentSink& sink);

// The decompression room and context of one link's I/O thread, kept from
// frame to frame so that a frame takes no allocation (a context of its own
// is some hundred KiB, made and freed per frame otherwise); room grown past
// kKeptBytes for one large frame is given back after it.
struct UnpackBuffer {
  static constexpr size_t kKeptBytes = size_t{256} << 10;
  struct FreeContext {
    void operator()(ZSTD_DCtx_s* context) const;
  };
  std::unique_ptr<char[]> bytes;
  size_t capacity = 0;
  std::unique_ptr<ZSTD_DCtx_s, FreeContext> context;  // made at the first frame
};

// As above, decompressing into `buffer`.
bool UnpackFrame(const char* data, size_t size, bool push, const DocumentSink& sink,
                 UnpackBuffer* buffer);

// The common members of a document the gateway sends.
struct DocumentHeader {
  std::string tag;          // "headers"."tag", read as text; empty when absent
  std::string factor_type;  // "headers"."factor_type" of factor pushes; empty when absent
  bool has_id = false;
  uint64_t id = 0;  // "headers"."id"
  bool has_status = false;
  int64_t status = 0;     // "status"
  bool too_deep = false;  // refused unparsed: nested deeper than common::kMaxJsonNesting
};

// Parses one document by length (never past `size`) into `doc` and reads
// its header members, each checked for presence and type. False when the
// text is not a JSON object with a "headers" object; a member of the wrong
// type counts as absent. A text nested deeper than common::kMaxJsonNesting
// is refused before it is parsed (`too_deep`).
bool ReadDocumentHeader(const char* data, size_t size, rapidjson::Document* doc,
                        DocumentHeader* header);

// As ReadDocumentHeader, with the same result, parsing the `size` bytes at
// `text` in place; text[size] must be a NUL. The document's strings then
// point into the text, so it must outlive `doc` unchanged but for the parse.
bool ReadDocumentHeaderInPlace(char* text, size_t size, rapidjson::Document* doc,
                               DocumentHeader* header);

// The routing members of a pushed document ("headers"."tag" and
// "headers"."factor_type") read without parsing the whole text, for the
// form the gateway sends: a "headers" object of plain members first. True
// when the text takes that form, with `tag` and `factor_type` as
// ReadDocumentHeader would read them from the text (empty when absent), for
// any text that parses. False, with nothing decided, for anything else
// (another member first, an escape, a nested value, a tag that is a
// number): the caller then parses the text to read them.
bool ScanDocumentRoute(const char* data, size_t size, std::string* tag, std::string* factor_type);

constexpr int64_t kHeartbeatPeriodMs = 10000;
constexpr const char* kHeartbeatPayload = "Heartbeat";
constexpr const char* kHeartbeatTimeoutText = "heartbeat timeout, connection is abnormal";

// Unanswered pings of one link. Every received message or pong resets the
// count; each ping sent adds one. When three pings in a row went unanswered
// (three periods with nothing at all received) the link is silent: its owner
// logs kHeartbeatTimeoutText as a warning, closes it and reconnects as after
// any loss. Any thread.
class HeartbeatWatch {
 public:
  void OnReceived() { unanswered_.store(0); }
  // True when this ping makes the link silent; the count starts again.
  bool OnPingSent();
  uint32_t unanswered() const { return unanswered_.load(); }

 private:
  std::atomic<uint32_t> unanswered_{0};
};

}  // namespace tevn
}  // namespace ozm
