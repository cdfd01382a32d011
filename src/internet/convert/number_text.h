// Integer and floating-point texts read the way the standard conversions
// (stoll, stoul, stoi, stol, stold) read them -- leading blanks, a sign,
// digits, the rest ignored -- but from a view, without a copy and without
// throwing. The failure is named like the standard conversion ("stoll", ...).
#pragma once

#include <cstdint>
#include <string_view>

namespace ozm {
namespace tevn {

enum class ParseResult : uint8_t { kOk, kInvalid, kOutOfRange };

// std::stoll: base 10, signed 64-bit.
ParseResult ParseInt64(std::string_view text, int64_t* value);
// std::stoul: base 10, unsigned 64-bit; a '-' negates modulo 2^64 as
// strtoul does.
ParseResult ParseUInt64(std::string_view text, uint64_t* value);
// std::stoi: signed 32-bit.
ParseResult ParseInt32(std::string_view text, int32_t* value);
// std::stold: the C library's strtold notation.
ParseResult ParseLongDouble(std::string_view text, long double* value);

}  // namespace tevn
}  // namespace ozm
