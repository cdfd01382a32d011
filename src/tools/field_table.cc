/*
 * Turns packed records into text through field tables. AppendValue finds each field at the
 * record's address plus its offset, copies the bytes out with memcpy and formats them by the
 * field's Form. AppendDump, AppendRow and AppendTitle walk a FieldList in order to build
 * "name:value" dumps, separator-joined rows and title lines. Every helper appends to the caller's
 * string. The non-finite checks run before printf, so nan and inf are spelled with their sign.
 */
#include "tools/field_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace ozm::tools {
namespace {

const unsigned char* At(const void* record, const Field& field) {
  return static_cast<const unsigned char*>(record) + field.offset;
}

// Widens a 1-, 2- or 4-byte field to int64 through a local of its own size, so the sign is
// extended; width 8 takes the default branch.
int64_t ReadSigned(const unsigned char* p, uint16_t width) {
  switch (width) {
    case 1: {
      int8_t v;
      std::memcpy(&v, p, 1);
      return v;
    }
    case 2: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case 4: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    default: {
      int64_t v;
      std::memcpy(&v, p, 8);
      return v;
    }
  }
}

// Zero-extends the field; a 1-byte field is read directly, since a single byte needs no copy.
uint64_t ReadUnsigned(const unsigned char* p, uint16_t width) {
  switch (width) {
    case 1:
      return p[0];
    case 2: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case 4: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    default: {
      uint64_t v;
      std::memcpy(&v, p, 8);
      return v;
    }
  }
}

// "nan", "-nan", "inf" or "-inf" for a value that is not finite.
bool AppendNonFinite(std::string& out, bool is_nan, bool is_inf, bool negative) {
  // A negative NaN gives "-nan", because the sign bit is tested apart from the NaN check.
  if (!is_nan && !is_inf) return false;
  if (negative) out.push_back('-');
  out.append(is_nan ? "nan" : "inf");
  return true;
}

}  // namespace

void AppendSigned(std::string& out, int64_t value) {
  // Twenty-four characters hold the longest int64, "-9223372036854775808" (20), and the longest
  // uint64 (20 digits), so to_chars cannot run out of room.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof(buf), value);
  out.append(buf, r.ptr);
}

void AppendUnsigned(std::string& out, uint64_t value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof(buf), value);
  out.append(buf, r.ptr);
}

void AppendDouble17(std::string& out, double value) {
  if (AppendNonFinite(out, std::isnan(value), std::isinf(value), std::signbit(value))) return;
  char buf[64];
  const int n = std::snprintf(buf, sizeof(buf), "%.*g", 17, value);
  if (n > 0) out.append(buf, static_cast<size_t>(n));
}

void AppendLongDouble21(std::string& out, long double value) {
  if (AppendNonFinite(out, std::isnan(value), std::isinf(value), std::signbit(value))) return;
  char buf[128];
  const int n = std::snprintf(buf, sizeof(buf), "%.*Lg", 21, value);
  if (n > 0) out.append(buf, static_cast<size_t>(n));
}

void AppendFixed(std::string& out, double value) {
  // The largest double in "%f" has 309 digits before the point.
  char buf[400];
  const int n = std::snprintf(buf, sizeof(buf), "%f", value);
  // snprintf returns the length the full text would need; when that exceeds the buffer, only the
  // sizeof(buf) - 1 characters it wrote are appended.
  if (n > 0) out.append(buf, std::min(static_cast<size_t>(n), sizeof(buf) - 1));
}

std::string FixedTwoDecimals(double value) {
  // Asks snprintf for the length first, formats into a string one byte longer for the NUL, then
  // drops it: 1234.5 measures 7 and ends as "1234.50".
  const int n = std::snprintf(nullptr, 0, "%.2lf", value);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), "%.2lf", value);
  out.resize(static_cast<size_t>(n));
  return out;
}

void AppendValue(std::string& out, const void* record, const Field& field, const uint64_t* extras) {
  const unsigned char* p = At(record, field);
  switch (field.form) {
    case Form::kSigned:
      AppendSigned(out, ReadSigned(p, field.width));
      break;
    case Form::kUnsigned:
      AppendUnsigned(out, ReadUnsigned(p, field.width));
      break;
    case Form::kText:
      // strnlen stops at width, so a field filled to its full width without a NUL is still read
      // only within the field.
      out.append(reinterpret_cast<const char*>(p),
                 strnlen(reinterpret_cast<const char*>(p), field.width));
      break;
    case Form::kQuotedText:
      out.push_back('"');
      out.append(reinterpret_cast<const char*>(p),
                 strnlen(reinterpret_cast<const char*>(p), field.width));
      out.push_back('"');
      break;
    case Form::kChar:
      if (p[0] != 0) out.push_back(static_cast<char>(p[0]));
      break;
    case Form::kRaw:
      out.push_back(static_cast<char>(p[0]));
      break;
    case Form::kInt64Array:
      for (uint16_t i = 0; i < field.width; ++i) {
        if (i != 0) out.push_back('|');
        // Element i starts 8*i bytes past the field: a three-element array {1, -2, 3} prints
        // "1|-2|3".
        AppendSigned(out, ReadSigned(p + 8u * i, 8));
      }
      break;
    case Form::kFixed: {
      double v;
      std::memcpy(&v, p, sizeof(v));
      AppendFixed(out, v);
      break;
    }
    case Form::kDouble17: {
      double v;
      std::memcpy(&v, p, sizeof(v));
      AppendDouble17(out, v);
      break;
    }
    case Form::kLongDouble21: {
      long double v;
      std::memcpy(&v, p, sizeof(v));
      AppendLongDouble21(out, v);
      break;
    }
    case Form::kExtra:
      // For kExtra the offset is an index into extras, not a byte offset; with no extras the
      // column is 0.
      AppendUnsigned(out, extras != nullptr ? extras[field.offset] : 0);
      break;
  }
}

void AppendDump(std::string& out, const void* record, FieldList list) {
  for (size_t i = 0; i < list.count; ++i) {
    if (i != 0) out.push_back(' ');
    out.append(list.fields[i].name);
    out.push_back(':');
    AppendValue(out, record, list.fields[i]);
  }
}

std::string Dump(const void* record, FieldList list) {
  std::string out;
  AppendDump(out, record, list);
  return out;
}

void AppendRow(std::string& out, const void* record, FieldList list, char separator,
               const uint64_t* extras) {
  for (size_t i = 0; i < list.count; ++i) {
    if (i != 0) out.push_back(separator);
    AppendValue(out, record, list.fields[i], extras);
  }
}

void AppendTitle(std::string& out, FieldList list, const char* separator) {
  for (size_t i = 0; i < list.count; ++i) {
    if (i != 0) out.append(separator);
    out.append(list.fields[i].name);
  }
}

}  // namespace ozm::tools
