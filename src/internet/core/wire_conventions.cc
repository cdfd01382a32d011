/*
 * Encodes requests and decodes gateway frames for the internet client. RequestWriter builds a JSON
 * request around a headers object and a params object, and WriteRequestHeaders fills the usual
 * header members. UnpackFrame decompresses zstd frames marked 'Y', splits push frames at
 * backquotes and hands each document to a sink. ScanDocumentRoute, a quick scan for tag and
 * factor_type, and ReadDocumentHeader, a full RapidJSON parse, read one document's header.
 * HeartbeatWatch counts pings sent without an answer.
 */
#include "internet/core/wire_conventions.h"

#include <openssl/crypto.h>
#include <zstd.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "common/json_nesting.h"
#include "common/json_plain_text.h"
#include "common/log_call.h"

namespace ozm {
namespace tevn {

std::string MakeLinkUrl(const std::string& server, uint16_t port, bool push) {
  return "wss://" + server + ":" + std::to_string(port) + (push ? kPushPath : kQueryPath);
}

// The outer object opens at construction and Finish closes it, so each BeginHeaders or BeginParams
// needs its End before Finish for the JSON to balance.
RequestWriter::RequestWriter() : writer_(buffer_) { writer_.StartObject(); }

// The request text can carry the token written by WriteRequestHeaders, so the buffer is wiped with
// OPENSSL_cleanse; the copy returned by Finish is not covered.
RequestWriter::~RequestWriter() {
  if (buffer_.GetSize() > 0) {
    OPENSSL_cleanse(const_cast<char*>(buffer_.GetString()), buffer_.GetSize());
  }
}

RequestWriter& RequestWriter::BeginHeaders() {
  writer_.Key("headers");
  writer_.StartObject();
  return *this;
}

RequestWriter& RequestWriter::BeginParams() {
  writer_.Key("params");
  writer_.StartObject();
  return *this;
}

RequestWriter& RequestWriter::End() {
  writer_.EndObject();
  return *this;
}

RequestWriter& RequestWriter::Method(const std::string& method) { return Text("method", method); }

RequestWriter& RequestWriter::Uint(const char* key, uint64_t value) {
  writer_.Key(key);
  writer_.Uint64(value);
  return *this;
}

RequestWriter& RequestWriter::Text(const char* key, const std::string& value) {
  return Text(key, value.data(), value.size());
}

RequestWriter& RequestWriter::Text(const char* key, const char* value, size_t size) {
  writer_.Key(key);
  writer_.String(value, static_cast<rapidjson::SizeType>(size));
  return *this;
}

std::string RequestWriter::Finish() {
  writer_.EndObject();
  return std::string(buffer_.GetString(), buffer_.GetSize());
}

// Leaves the headers object open for the caller to add members or call End. For id 7, user "u" and
// with_token false, the text so far is {"headers":{"id":7,"userName":"u"; with_token true adds
// "token" after userName.
RequestWriter& WriteRequestHeaders(RequestWriter& writer, uint64_t id, const std::string& user,
                                   const std::string& token, bool with_token) {
  writer.BeginHeaders().Uint("id", id).Text("userName", user);
  if (with_token) writer.Text("token", token);
  return writer;
}

// Indexes the table by code + 100: -100 gives entry 0, "Failed"; -95 gives entry 5, "Wrong
// password"; -81 gives the last of the 20. Code 0 gives "Succeeded" and every other code gives
// nullptr, which a caller must check before printing.
const char* ServerStatusText(int code) {
  // The texts as the gateway's table gives them: -90 starts with a blank and
  // -86 has a typographic apostrophe.
  static const char* const kTexts[] = {
      "Failed",                                                                   // -100
      "Timeout for checking authentication from UMS",                             // -99
      "Connections of this user exceed the max limitation",                       // -98
      "This user does not exist",                                                 // -97
      "Unrecognized request, it's an illegal request",                            // -96
      "Wrong password",                                                           // -95
      "The account is expired",                                                   // -94
      "Subscribe request is failed",                                              // -93
      "UnSubscribe request is failed",                                            // -92
      "Query request is over max limit",                                          // -91
      " Your account is unauthorized to query this data type",                    // -90
      "The query request is timeout",                                             // -89
      "An unknown error occurs",                                                  // -88
      "Authentication for this token fails. Please check whether it is expired",  // -87
      "This machine IP doesn\xE2\x80\x99t exist in the IP White list",            // -86
      "The Redis server is abnormal",                                             // -85
      "The total week flow for this user is over the week flow limit",            // -84
      "Non Work Time",                                                            // -83
      "The CodeTableList is not prepared",                                        // -82
      "The current push bandwidth has reached the upper limit",                   // -81
  };
  if (code == 0) return "Succeeded";
  if (code >= -100 && code <= -81) return kTexts[code + 100];
  return nullptr;
}

// Log records of the two channels for a dropped frame; "{1}" in the text is filled with the reason
// passed to Drop.
const UnpackLog kPushUnpackLog = {"PushImpl", 20515, "compress", "decompress failed <{1}>"};
const UnpackLog kQueryUnpackLog = {"QueryImpl", 22515, "Query compress", "Decompress failed <{1}>"};

namespace {

void Drop(bool push, const char* reason) {
  const UnpackLog& log = push ? kPushUnpackLog : kQueryUnpackLog;
  OZM_LOG_FOR(log.module, wug::log::kWarn, log.code, log.title, log.text, reason);
}

// Cuts the text at every backquote and passes each piece, the last included, to the sink. "a`b"
// yields "a" and "b"; "a`" yields "a" and an empty piece; an empty text yields one empty piece.
void Split(const char* data, size_t size, const DocumentSink& sink) {
  const char* start = data;
  const char* const end = data + size;
  for (;;) {
    const auto* mark =
        static_cast<const char*>(std::memchr(start, '`', static_cast<size_t>(end - start)));
    if (mark == nullptr) break;
    sink(start, static_cast<size_t>(mark - start));
    start = mark + 1;
  }
  sink(start, static_cast<size_t>(end - start));
}

// Takes back the room a large frame needed, however the frame ended.
class TrimAfterFrame {
 public:
  explicit TrimAfterFrame(UnpackBuffer* buffer) : buffer_(buffer) {}
  // Runs on every way out of a frame, including a sink that throws. A buffer grown past kKeptBytes
  // is freed, so the next frame allocates anew; a smaller one stays for reuse.
  ~TrimAfterFrame() {
    if (buffer_->capacity > UnpackBuffer::kKeptBytes) {
      buffer_->bytes.reset();
      buffer_->capacity = 0;
    }
  }
  TrimAfterFrame(const TrimAfterFrame&) = delete;
  TrimAfterFrame& operator=(const TrimAfterFrame&) = delete;

 private:
  UnpackBuffer* const buffer_;
};

}  // namespace

void UnpackBuffer::FreeContext::operator()(ZSTD_DCtx_s* context) const { ZSTD_freeDCtx(context); }

// A one-off buffer: its memory and decompression context are freed when this call returns.
bool UnpackFrame(const char* data, size_t size, bool push, const DocumentSink& sink) {
  UnpackBuffer buffer;
  return UnpackFrame(data, size, push, sink, &buffer);
}

bool UnpackFrame(const char* data, size_t size, bool push, const DocumentSink& sink,
                 UnpackBuffer* buffer) {
  // An empty frame, or one not starting with 'Y', goes to the sink unchanged as a single piece,
  // even on the push channel.
  if (size == 0 || data[0] != 'Y') {
    sink(data, size);
    return true;
  }
  const char* src = data + 1;
  const size_t src_size = size - 1;
  // Only frames that record their content size are accepted, so the output buffer can be sized
  // exactly before decompressing.
  const unsigned long long content = ZSTD_getFrameContentSize(src, src_size);
  if (content == ZSTD_CONTENTSIZE_ERROR) {
    Drop(push, "not a zstd frame");
    return false;
  }
  if (content == ZSTD_CONTENTSIZE_UNKNOWN) {
    Drop(push, "content size unknown");
    return false;
  }
  if (content > kMaxFrameContentBytes) {
    Drop(push, "content size over 64 MiB");
    return false;
  }
  // One byte more, so that an empty content still has a buffer.
  if (buffer->capacity < content + 1) {
    // The old buffer is freed before the new one is sought, so both are never held at once. On
    // failure the capacity stays 0 and the next frame tries again.
    buffer->bytes.reset();
    buffer->capacity = 0;
    buffer->bytes.reset(new (std::nothrow) char[content + 1]);
    if (!buffer->bytes) {
      Drop(push, "out of memory");
      return false;
    }
    buffer->capacity = content + 1;
  }
  // Set up only after the size checks and the allocation, so an early return above leaves the
  // buffer as it was.
  const TrimAfterFrame trim(buffer);
  if (!buffer->context) {
    buffer->context.reset(ZSTD_createDCtx());
    if (!buffer->context) {
      Drop(push, "out of memory");
      return false;
    }
  }
  char* const text = buffer->bytes.get();
  // Whatever state a failed frame left in the context is reset here.
  const size_t n = ZSTD_decompressDCtx(buffer->context.get(), text, content, src, src_size);
  if (ZSTD_isError(n)) {
    Drop(push, ZSTD_getErrorName(n));
    return false;
  }
  // Only push frames may hold several documents; a query frame is one document.
  if (push) {
    Split(text, n, sink);
  } else {
    sink(text, n);
  }
  return true;
}

namespace {

// A member read as text: a string as it stands, a number as its digits.
bool AsText(const rapidjson::Value& value, std::string* out) {
  // Checked in this order, a non-negative integer reads as unsigned and a negative one as signed:
  // 14 gives "14" and -3 gives "-3". A float, bool, null, object or array returns false and leaves
  // *out unchanged.
  if (value.IsString()) {
    out->assign(value.GetString(), value.GetStringLength());
  } else if (value.IsUint64()) {
    *out = std::to_string(value.GetUint64());
  } else if (value.IsInt64()) {
    *out = std::to_string(value.GetInt64());
  } else {
    return false;
  }
  return true;
}

}  // namespace

namespace {

// The header members of a parsed document.
bool ReadHeader(const rapidjson::Document& doc, DocumentHeader* header) {
  // Only the headers object must be present. tag, factor_type, id and status are each optional and
  // keep their defaults when absent or of another type. status is read at the top level beside
  // headers, not inside it.
  if (doc.HasParseError() || !doc.IsObject()) return false;
  const auto headers = doc.FindMember("headers");
  if (headers == doc.MemberEnd() || !headers->value.IsObject()) return false;
  const rapidjson::Value& h = headers->value;
  const auto tag = h.FindMember("tag");
  if (tag != h.MemberEnd()) AsText(tag->value, &header->tag);
  const auto factor = h.FindMember("factor_type");
  if (factor != h.MemberEnd()) AsText(factor->value, &header->factor_type);
  const auto id = h.FindMember("id");
  if (id != h.MemberEnd() && id->value.IsUint64()) {
    header->has_id = true;
    header->id = id->value.GetUint64();
  }
  const auto status = doc.FindMember("status");
  if (status != doc.MemberEnd() && status->value.IsInt64()) {
    header->has_status = true;
    header->status = status->value.GetInt64();
  }
  return true;
}

}  // namespace

// Resets the header first, so a failed read never leaves fields of an earlier document. A text
// nested too deeply is not parsed at all; a plain syntax error returns false with too_deep unset.
bool ReadDocumentHeader(const char* data, size_t size, rapidjson::Document* doc,
                        DocumentHeader* header) {
  *header = DocumentHeader();
  if (!common::JsonNestingWithinLimit(data, size)) {
    doc->SetNull();
    header->too_deep = true;
    return false;
  }
  // The recursive parser, faster than the iterative one: the check above
  // bounds its depth.
  doc->Parse(data, size);
  return ReadHeader(*doc, header);
}

bool ReadDocumentHeaderInPlace(char* text, size_t size, rapidjson::Document* doc,
                               DocumentHeader* header) {
  // The in-place parse ends at the first NUL, where the parse by length
  // fails, and does not pass over the bytes of a UTF-8 byte order mark at
  // the start, which the parse by length does: such texts take the parse by
  // length.
  const auto first = size > 0 ? static_cast<unsigned char>(text[0]) : 0u;
  // Otherwise the text is parsed in place, which changes it and leaves doc's strings pointing into
  // it, so text must outlive doc.
  if (first == 0xEF || first == 0xBB || first == 0xBF || std::memchr(text, '\0', size) != nullptr) {
    return ReadDocumentHeader(text, size, doc, header);
  }
  *header = DocumentHeader();
  if (!common::JsonNestingWithinLimit(text, size)) {
    doc->SetNull();
    header->too_deep = true;
    return false;
  }
  doc->ParseInsitu(text);
  return ReadHeader(*doc, header);
}

namespace {

// The cursor of ScanDocumentRoute, which skips the other values of the
// headers; every step is false when the text takes a form the scan leaves
// to the parser.
class RouteScan : public common::PlainJsonCursor {
 public:
  using PlainJsonCursor::PlainJsonCursor;

  // A number or a literal (true, false, null), skipped: its characters
  // only; whether they form a valid value is the parser's matter.
  bool Scalar() {
    SkipBlanks();
    const char* const start = p_;
    while (p_ < end_ && ((*p_ >= '0' && *p_ <= '9') || (*p_ >= 'a' && *p_ <= 'z') || *p_ == '-' ||
                         *p_ == '+' || *p_ == '.' || *p_ == 'E')) {
      ++p_;
    }
    return p_ > start;
  }
};

using common::NameIs;

}  // namespace

// Succeeds only when headers is the first member of the outer object, and stops at the closing
// brace of headers. For {"headers":{"id":7,"tag":"14"},...} it gives tag "14" and an empty
// factor_type; {"headers":{}} gives two empty strings. On false the outputs are untouched.
bool ScanDocumentRoute(const char* data, size_t size, std::string* tag, std::string* factor_type) {
  RouteScan scan(data, size);
  const char* key = nullptr;
  size_t key_length = 0;
  if (!scan.Take('{') || !scan.String(&key, &key_length) ||
      !NameIs(key, key_length, "headers", 7) || !scan.Take(':') || !scan.Take('{')) {
    return false;
  }
  bool has_tag = false;
  bool has_factor = false;
  std::string found_tag;
  std::string found_factor;
  if (!scan.Take('}')) {
    for (;;) {
      if (!scan.String(&key, &key_length) || !scan.Take(':')) return false;
      // The first of equal names counts, as with the parser's member lookup.
      const bool is_tag = !has_tag && NameIs(key, key_length, "tag", 3);
      const bool is_factor = !has_factor && NameIs(key, key_length, "factor_type", 11);
      // A value of any other key is skipped; a nested object or array there fails, because Scalar
      // takes none of its characters.
      if (scan.Peek('"')) {
        const char* value = nullptr;
        size_t length = 0;
        if (!scan.String(&value, &length)) return false;
        if (is_tag) found_tag.assign(value, length);
        if (is_factor) found_factor.assign(value, length);
      } else {
        // A number there is read as its digits by the parser: left to it.
        if (is_tag || is_factor || !scan.Scalar()) return false;
      }
      // Once a tag has been seen, a later "tag" key counts as any other key and its value is only
      // skipped.
      has_tag = has_tag || is_tag;
      has_factor = has_factor || is_factor;
      if (scan.Take('}')) break;
      if (!scan.Take(',')) return false;
    }
  }
  *tag = std::move(found_tag);
  *factor_type = std::move(found_factor);
  return true;
}

// Returns false for the first and second unanswered pings and true on the third, which also resets
// the count to 0. A silent link therefore reports every third ping.
bool HeartbeatWatch::OnPingSent() {
  const uint32_t count = unanswered_.fetch_add(1) + 1;
  if (count < 3) return false;
  unanswered_.store(0);
  return true;
}

}  // namespace tevn
}  // namespace ozm
