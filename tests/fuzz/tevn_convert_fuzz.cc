// Feeds arbitrary bytes through the internet record conversions: the first
// byte picks the converter, the rest is the JSON document it gets (a pushed
// "data" object, or a query or code-table pack's "data" array). What the push
// and query channels run on every document they receive. Query rows that are
// plain texts, and pushed "data" objects of the plain form (wrapped in a
// pushed document), are converted from the text as well and must give the
// same.
#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "internet/convert/plain_push.h"
#include "internet/convert/plain_rows.h"
#include "internet/convert/utils.h"
#include "wug/log.h"

namespace {

namespace tevn = ::ozm::tevn;
using tevn::Utils;

// Conversion failures are expected here; their lines would only slow the
// run down.
const bool kQuiet = [] {
  wug::log::g_log_min_level->store(wug::log::kFatal + 1);
  return true;
}();

// The input as the "data" of a pushed document (`text`), read from its
// text as the push worker reads it, or null when it is not plain.
const tevn::PlainObject* PlainData(const uint8_t* data, size_t size, std::string* text,
                                   tevn::PlainPush* push) {
  *text = R"({"headers":{"id":1,"tag":"14"},"status":0,"data":)";
  text->append(reinterpret_cast<const char*>(data), size);
  *text += "}";
  return tevn::ScanPlainPush(text->data(), text->size(), push) ? &push->data : nullptr;
}

// Converted from the tree and, under a key of its own, as the push worker
// converts it (from the text when it is plain, else from the tree): the
// same result and the same record either way.
template <typename Record, typename Convert>
void PushBoth(const std::string& key, const rapidjson::Value& data, const tevn::PlainObject* plain,
              Convert&& convert) {
  Record record;
  std::memset(&record, 0, sizeof(record));
  std::string parsed_key = "D" + key;
  const bool converted = convert(parsed_key, &record, data);
  Record again;
  std::memset(&again, 0, sizeof(again));
  std::string text_key = "T" + key;
  const bool converted_again =
      plain != nullptr ? convert(text_key, &again, *plain) : convert(text_key, &again, data);
  if (converted != converted_again || std::memcmp(&record, &again, sizeof(Record)) != 0) {
    __builtin_trap();
  }
}

template <typename Record>
void Push(const std::string& key, const rapidjson::Value& data, const tevn::PlainObject* plain) {
  PushBoth<Record>(key, data, plain, [](std::string& k, Record* record, const auto& source) {
    return Utils::PushConvert(k, record, source);
  });
}

// The rows as the query decoder keeps them when they are plain texts, or
// null.
const tevn::PlainRows* Plain(const uint8_t* data, size_t size, tevn::PlainRows* rows) {
  size_t used = 0;
  return tevn::ScanPlainRows(reinterpret_cast<const char*>(data), size, rows, &used) ? rows
                                                                                     : nullptr;
}

// Converted from the tree and, when they are plain, from the text: the
// same result and the same records either way.
template <typename Record>
void Query(const rapidjson::Value& data, const tevn::PlainRows* plain) {
  const size_t rows = data.IsArray() ? data.Size() : 0;
  std::vector<Record> block(rows + 1);
  const bool converted = Utils::QueryConvert(block.data(), data);
  if (plain == nullptr) return;
  std::vector<Record> again(rows + 1);
  if (Utils::QueryConvert(again.data(), *plain) != converted ||
      std::memcmp(block.data(), again.data(), block.size() * sizeof(Record)) != 0) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)kQuiet;
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag>(
      reinterpret_cast<const char*>(data + 1), size - 1);
  if (doc.HasParseError()) return 0;

  // The key as the record handlers build it: code, then the market's low
  // byte.
  std::string key = "K";
  if (doc.IsObject() && doc.HasMember("2") && doc["2"].IsString()) {
    key.assign(doc["2"].GetString(), doc["2"].GetStringLength());
  }
  if (doc.IsObject() && doc.HasMember("1") && doc["1"].IsInt64()) {
    key.push_back(static_cast<char>(doc["1"].GetInt64() & 0xFF));
  }

  tevn::PlainRows rows;
  const tevn::PlainRows* plain = Plain(data + 1, size - 1, &rows);
  std::string document;
  tevn::PlainPush push;
  const tevn::PlainObject* plain_data =
      selector % 22 <= 12 ? PlainData(data + 1, size - 1, &document, &push) : nullptr;

  switch (selector % 22) {
    case 0:
      Push<tevn::MDSnapshot>(key, doc, plain_data);
      break;
    case 1:
      Push<tevn::MDIndexSnapshot>(key, doc, plain_data);
      break;
    case 2:
      Push<tevn::MDOptionSnapshot>(key, doc, plain_data);
      break;
    case 3:
      Push<tevn::MDHKTSnapshot>(key, doc, plain_data);
      break;
    case 4:
      Push<tevn::MDAfterHourFixedPriceSnapshot>(key, doc, plain_data);
      break;
    case 5:
      Push<tevn::MDCSIIndexSnapshot>(key, doc, plain_data);
      break;
    case 6:
      Push<tevn::MDCnIndexSnapshot>(key, doc, plain_data);
      break;
    case 7:
      Push<tevn::MDHKTRealtimeLimit>(key, doc, plain_data);
      break;
    case 8:
      Push<tevn::MDHKTProductStatus>(key, doc, plain_data);
      break;
    case 9:
      Push<tevn::MDHKTVCM>(key, doc, plain_data);
      break;
    case 10:
      Push<tevn::MDFutureSnapshot>(key, doc, plain_data);
      break;
    case 11:
      Push<tevn::MDSnapshotDerive>(key, doc, plain_data);
      break;
    case 12: {
      const uint32_t period = 10000 + (selector / 22) % 8;
      PushBoth<tevn::KLine>(key, doc, plain_data,
                            [period](std::string& k, tevn::KLine* record, const auto& source) {
                              return Utils::PushConvert(k, period, record, source);
                            });
      break;
    }
    case 13:
      Query<tevn::MDSnapshot>(doc, plain);
      break;
    case 14:
      Query<tevn::MDIndexSnapshot>(doc, plain);
      break;
    case 15:
      Query<tevn::MDOptionSnapshot>(doc, plain);
      break;
    case 16:
      Query<tevn::MDHKTSnapshot>(doc, plain);
      break;
    case 17:
      Query<tevn::MDFutureSnapshot>(doc, plain);
      break;
    case 18:
      Query<tevn::MDExFactorTable>(doc, plain);
      break;
    case 19:
    case 20: {
      const size_t rows = doc.IsArray() ? doc.Size() : 0;
      std::vector<tevn::KLine> block(rows + 1);
      uint32_t count = 0;
      const uint32_t period = selector % 22 == 19 ? 10000 : 10101;
      const bool converted = Utils::QueryConvert(block.data(), doc, period, selector & 1, count);
      if (count > rows) __builtin_trap();
      if (plain != nullptr) {
        std::vector<tevn::KLine> again(rows + 1);
        uint32_t again_count = 0;
        if (Utils::QueryConvert(again.data(), *plain, period, selector & 1, again_count) !=
                converted ||
            again_count != count ||
            std::memcmp(block.data(), again.data(), block.size() * sizeof(tevn::KLine)) != 0) {
          __builtin_trap();
        }
      }
      break;
    }
    default: {
      const size_t elements = doc.IsArray() ? doc.Size() : 0;
      std::vector<tevn::CodeTableRecord> block(elements + 1);
      Utils::CodeListConvert(block.data(), doc);
      break;
    }
  }
  // Keep the caches from growing across a long run.
  if (selector == 0xFF) Utils::Release();
  return 0;
}
