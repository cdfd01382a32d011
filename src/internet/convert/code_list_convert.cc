// Utils::CodeListConvert: the code-table answer's objects into
// CodeTableRecord, every member read by name.
#include <rapidjson/document.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "common/log_call.h"
#include "internet/convert/utils.h"

namespace ozm {
namespace tevn {
namespace {

// One CodeTableRecord member: its JSON name, whether it is text or an integer, and its byte offset
// and width in the record.
struct CodeField {
  const char* member;
  bool text;
  uint16_t offset;
  uint16_t width;
};

// Offset and width come from offsetof and sizeof at compile time, so the table follows the record
// layout.
#define CODE_FIELD(n, f, is_text)                                                               \
  CodeField {                                                                                   \
    n, is_text, static_cast<uint16_t>(offsetof(CodeTableRecord, f)), sizeof(CodeTableRecord::f) \
  }

// Member "n" fills the n-th field.
const CodeField kCodeFields[] = {
    CODE_FIELD("1", security_code, true),
    CODE_FIELD("2", market_type, false),
    CODE_FIELD("3", symbol, true),
    CODE_FIELD("4", english_name, true),
    CODE_FIELD("5", security_type, true),
    CODE_FIELD("6", currency, true),
    CODE_FIELD("7", variety_category, false),
    CODE_FIELD("8", pre_close_price, false),
    CODE_FIELD("9", underlying_security_id, true),
    CODE_FIELD("10", contract_type, true),
    CODE_FIELD("11", exercise_price, false),
    CODE_FIELD("12", expire_date, false),
    CODE_FIELD("13", high_limited, false),
    CODE_FIELD("14", low_limited, false),
    CODE_FIELD("15", security_status, true),
    CODE_FIELD("16", price_tick, false),
    CODE_FIELD("17", buy_qty_unit, false),
    CODE_FIELD("18", sell_qty_unit, false),
    CODE_FIELD("19", market_buy_qty_unit, false),
    CODE_FIELD("20", market_sell_qty_unit, false),
    CODE_FIELD("21", buy_qty_lower_limit, false),
    CODE_FIELD("22", buy_qty_upper_limit, false),
    CODE_FIELD("23", sell_qty_lower_limit, false),
    CODE_FIELD("24", sell_qty_upper_limit, false),
    CODE_FIELD("25", market_buy_qty_lower_limit, false),
    CODE_FIELD("26", market_buy_qty_upper_limit, false),
    CODE_FIELD("27", market_sell_qty_lower_limit, false),
    CODE_FIELD("28", market_sell_qty_upper_limit, false),
    CODE_FIELD("29", list_day, false),
    CODE_FIELD("30", par_value, false),
    CODE_FIELD("31", outstanding_share, false),
    CODE_FIELD("32", public_float_share_quantity, false),
    CODE_FIELD("33", contract_multiplier, false),
    CODE_FIELD("34", regular_share, true),
    CODE_FIELD("35", interest, false),
    CODE_FIELD("36", coupon_rate, false),
    CODE_FIELD("37", product_code, true),
    CODE_FIELD("38", delivery_year, false),
    CODE_FIELD("39", delivery_month, false),
    CODE_FIELD("40", create_date, false),
    CODE_FIELD("41", start_deliv_date, false),
    CODE_FIELD("42", end_deliv_date, false),
    CODE_FIELD("43", position_type, false),
};

#undef CODE_FIELD

// 43 entries, one for each member name "1" to "43".
constexpr size_t kFieldCount = sizeof(kCodeFields) / sizeof(kCodeFields[0]);
// Bits 1 to 43.
constexpr uint64_t kAllFields = ((uint64_t{1} << (kFieldCount + 1)) - 1) & ~uint64_t{1};
// Names are one-based, so the seen mask uses bits 1 to 43 of 64 and bit 0 stays clear.
static_assert(kFieldCount == 43, "members 1 to 43");

// One log line: the pack is dropped by the caller.
void LogFailure(const std::string& reason) {
  namespace internal = ::ozm::common::log_call_internal;
  // Returns before any message is formatted when the error level is off.
  const internal::LogTarget target = internal::CheckLevel(wug::log::kError);
  if (!target.enabled) return;
  internal::Emit(
      target, wug::log::kError, 20121, Utils::_module_name, "CodeListConvert", __LINE__,
      [] { return wug::log::_FormatLog("CodeListConvert"); },
      [&] { return wug::log::_FormatLog("CodeTableRecord error msg <{1}>", reason); });
}

}  // namespace

// records must have room for data.Size() records; a false return leaves earlier records, and part
// of the failing one, already written.
bool Utils::CodeListConvert(CodeTableRecord* records, const rapidjson::Value& data) {
  if (!data.IsArray()) {
    LogFailure("data is not an array");
    return false;
  }
  char* block = reinterpret_cast<char*>(records);
  // An empty array writes nothing and returns true.
  for (rapidjson::SizeType i = 0; i < data.Size(); ++i) {
    const rapidjson::Value& element = data[i];
    if (!element.IsObject()) {
      LogFailure("element " + std::to_string(i) + " is not an object");
      return false;
    }
    char* record = block + static_cast<size_t>(i) * sizeof(CodeTableRecord);
    // One pass over the members: each name "1" to "43" picks its field (the
    // first of a repeated name counts, as a lookup by name would find it);
    // other names are ignored.
    uint64_t seen = 0;
    for (auto member = element.MemberBegin(); member != element.MemberEnd(); ++member) {
      const char* name = member->name.GetString();
      const size_t length = member->name.GetStringLength();
      // Only one or two characters with a first digit of 1 to 9 can name a field; "0", "01", "100"
      // and "a" are skipped.
      if (length == 0 || length > 2 || name[0] < '1' || name[0] > '9') continue;
      size_t number = static_cast<size_t>(name[0] - '0');
      if (length == 2) {
        if (name[1] < '0' || name[1] > '9') continue;
        // E.g. "17" gives 1 * 10 + 7 = 17.
        number = number * 10 + static_cast<size_t>(name[1] - '0');
      }
      // Numbers 44 to 99 are ignored, as is a name already seen in this element.
      if (number > kFieldCount || (seen & (uint64_t{1} << number)) != 0) continue;
      seen |= uint64_t{1} << number;
      // The table is zero-based: member "1" is kCodeFields[0].
      const CodeField& field = kCodeFields[number - 1];
      const rapidjson::Value& value = member->value;
      char* out = record + field.offset;
      if (field.text) {
        if (!value.IsString()) {
          LogFailure("element " + std::to_string(i) + " member <" + field.member +
                     "> is not a text");
          return false;
        }
        // A longer string is cut to the width with no NUL after it; a shorter one is padded with
        // zeros, e.g. "AB" in an 8-byte field leaves six zero bytes.
        const size_t size = std::min<size_t>(value.GetStringLength(), field.width);
        std::memcpy(out, value.GetString(), size);
        std::memset(out + size, 0, field.width - size);
      } else {
        uint64_t bits = 0;
        // Signed is tried first, so -1 becomes all-one bits and a 4-byte field then holds -1; only
        // values above INT64_MAX take the unsigned branch, and doubles, booleans and null fail.
        if (value.IsInt64()) {
          bits = static_cast<uint64_t>(value.GetInt64());
        } else if (value.IsUint64()) {
          bits = value.GetUint64();
        } else {
          LogFailure("element " + std::to_string(i) + " member <" + field.member +
                     "> is not an integer");
          return false;
        }
        // Little-endian: the first `width` bytes are the low ones.
        std::memcpy(out, &bits, field.width);
      }
    }
    // The mask test is one comparison; only when it fails is the lowest missing number searched
    // for, so the log names e.g. <12> when member "12" was absent.
    if (seen != kAllFields) {
      for (size_t n = 1; n <= kFieldCount; ++n) {
        if ((seen & (uint64_t{1} << n)) == 0) {
          LogFailure("element " + std::to_string(i) + " lacks member <" +
                     kCodeFields[n - 1].member + ">");
          return false;
        }
      }
    }
  }
  // Every element was an object with all 43 numbered members of the right kinds.
  return true;
}

}  // namespace tevn
}  // namespace ozm
