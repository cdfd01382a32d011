// Feeds arbitrary bytes, as one document received on the push link, to the
// three ways a document's header is read and checks that they agree: the
// parse by length, the parse in place (same result, same document) and the
// route scan (when it decides, the tag and factor type the parse reads); a
// text the push worker reads as a plain record document must give the
// header and "data" members the parse gives.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "internet/convert/plain_push.h"
#include "internet/core/wire_conventions.h"

namespace tevn = ::ozm::tevn;

namespace {

// The document written back as text, members in their order: equal names
// stay apart, where Value's comparison would look up the first of them.
std::string Written(const rapidjson::Document& doc) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  doc.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* const text = reinterpret_cast<const char*>(data);
  rapidjson::Document by_length;
  tevn::DocumentHeader header;
  const bool parsed = tevn::ReadDocumentHeader(text, size, &by_length, &header);

  std::vector<char> copy(text, text + size);
  copy.push_back('\0');
  rapidjson::Document in_place;
  tevn::DocumentHeader header_in_place;
  const bool parsed_in_place =
      tevn::ReadDocumentHeaderInPlace(copy.data(), size, &in_place, &header_in_place);
  if (parsed != parsed_in_place) std::abort();
  if (parsed) {
    if (header.tag != header_in_place.tag || header.factor_type != header_in_place.factor_type ||
        header.has_id != header_in_place.has_id || header.id != header_in_place.id ||
        header.has_status != header_in_place.has_status ||
        header.status != header_in_place.status || Written(by_length) != Written(in_place)) {
      std::abort();
    }
  }

  std::string tag;
  std::string factor_type;
  if (tevn::ScanDocumentRoute(text, size, &tag, &factor_type) && parsed) {
    if (tag != header.tag || factor_type != header.factor_type) std::abort();
  }

  tevn::PlainPush push;
  if (tevn::ScanPlainPush(text, size, &push)) {
    if (!parsed || std::string(push.tag) != header.tag || push.has_id != header.has_id ||
        push.id != header.id || push.has_status != header.has_status ||
        push.status != header.status) {
      std::abort();
    }
    const auto delta = by_length.FindMember("is_delta");
    if (push.delta != (delta != by_length.MemberEnd() && delta->value.IsTrue())) std::abort();
    const auto found = by_length.FindMember("data");
    if (found == by_length.MemberEnd() || !found->value.IsObject() ||
        found->value.MemberCount() != push.data.count) {
      std::abort();
    }
    size_t i = 0;
    for (const auto& member : found->value.GetObject()) {
      const tevn::PlainMember& plain = push.data.members[i++];
      if (std::string(plain.name, plain.name_size) !=
          std::string(member.name.GetString(), member.name.GetStringLength())) {
        std::abort();
      }
      if (plain.is_text) {
        if (!member.value.IsString() ||
            std::string(plain.text, plain.text_size) !=
                std::string(member.value.GetString(), member.value.GetStringLength())) {
          std::abort();
        }
      } else if (!member.value.IsInt64() || member.value.GetInt64() != plain.number) {
        std::abort();
      }
    }
  }
  return 0;
}
