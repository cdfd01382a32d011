// One field table per record and output: the text dumps, the CSV titles and
// the CSV rows of the three helper kits (public, colocation, internet) are all
// produced from tables of {name, offset, width, value form}, so the order and
// the form of every column are written down once, beside the record.
//
// Records are read at their byte offsets with memcpy (the records are packed,
// so no field may be read through a typed pointer). Nothing here allocates
// beyond the caller's string, keeps state or takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ozm::tools {

enum class Form : uint8_t {
  kSigned,        // signed decimal of a 1-, 2-, 4- or 8-byte field
  kUnsigned,      // unsigned decimal of a 1-, 2-, 4- or 8-byte field (a uint8 as 0..255)
  kText,          // the characters up to the first NUL, at most `width` bytes
  kQuotedText,    // kText inside double quotes
  kChar,          // one character, or nothing when it is NUL
  kRaw,           // one byte written as it is, a NUL byte included
  kInt64Array,    // `width` int64 elements in decimal joined by "|"
  kFixed,         // a double as printf "%f"
  kDouble17,      // a double as printf "%.17g"; nan and inf with their sign
  kLongDouble21,  // a long double as printf "%.21Lg"; nan and inf with their sign
  kExtra,         // a value the caller supplies (record number, time stamp):
                  // extras[offset] in unsigned decimal
};

// `width` is the field's size in bytes, except for kInt64Array (element count).
struct Field {
  const char* name;
  uint16_t offset;
  uint16_t width;
  Form form;
};

// A table: a view of a static array of fields.
struct FieldList {
  const Field* fields;
  size_t count;
};

template <size_t N>
constexpr FieldList List(const Field (&fields)[N]) {
  return FieldList{fields, N};
}

// One field of `Record` named as the member; ZYL_FIELD_AS names it otherwise
// (a CSV title that differs from the member's name). The width of an int64
// array is its element count.
#define ZYL_FIELD_AS(Record, member, label, form)                                     \
  ::ozm::tools::Field {                                                               \
    label, static_cast<uint16_t>(offsetof(Record, member)),                           \
        static_cast<uint16_t>(form == ::ozm::tools::Form::kInt64Array                 \
                                  ? sizeof(static_cast<Record*>(nullptr)->member) / 8 \
                                  : sizeof(static_cast<Record*>(nullptr)->member)),   \
        form                                                                          \
  }
#define ZYL_FIELD(Record, member, form) ZYL_FIELD_AS(Record, member, #member, form)
// A column filled by the caller's extras[slot].
#define ZYL_EXTRA(label, slot) \
  ::ozm::tools::Field { label, slot, 8, ::ozm::tools::Form::kExtra }

// Appends the value of `field` read from `record`.
void AppendValue(std::string& out, const void* record, const Field& field,
                 const uint64_t* extras = nullptr);

// "name:value name:value ...": every field as its name, ":" and its value,
// one blank between two fields, nothing after the last.
void AppendDump(std::string& out, const void* record, FieldList list);
std::string Dump(const void* record, FieldList list);

// The values joined by `separator`, with no line end.
void AppendRow(std::string& out, const void* record, FieldList list, char separator = ',',
               const uint64_t* extras = nullptr);

// The names joined by `separator`, with no line end.
void AppendTitle(std::string& out, FieldList list, const char* separator = ", ");

// Number texts shared by the kits.
void AppendSigned(std::string& out, int64_t value);
void AppendUnsigned(std::string& out, uint64_t value);
// printf "%.17g" of a double, "%.21Lg" of a long double; a NaN is "nan" and an
// infinity "inf", each with a leading "-" when the sign bit is set.
void AppendDouble17(std::string& out, double value);
void AppendLongDouble21(std::string& out, long double value);
// printf "%f".
void AppendFixed(std::string& out, double value);
// printf "%.2lf", whatever its length.
std::string FixedTwoDecimals(double value);

}  // namespace ozm::tools
