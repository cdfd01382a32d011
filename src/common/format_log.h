// Builds the text of every log line: a format with numbered placeholders
// "{1}".."{n}" filled from the call's arguments, after the format has been
// looked up in the base library's message catalogue.
//
// Arguments are written by stream insertion into a stream that carries a copy
// of the process's global locale, with these exceptions:
//   - a null `const char*` writes "(null)";
//   - a character array `const char (&)[N]` writes up to its first NUL but
//     never more than N characters (fixed-width fields may be full);
//   - std::atomic<int64_t> writes its current value;
//   - std::filesystem::path is quoted with '&' as the escape character, the
//     way boost::filesystem::path writes itself.
// "{{" gives "{", "}}" gives "}", and a placeholder numbered 0 or above the
// argument count gives nothing. A null or empty format gives "".
//
// Stateless; any thread. Exceptions thrown by an argument's stream insertion
// or by the formatting itself pass to the caller (the log call catches them).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>

namespace wug {
namespace log {

namespace format_log_internal {

// Picks the writing of one argument type. A class template rather than
// overloads: an overload for `const char*` would win over an array overload
// for string literals and fixed-width fields and read past their end.
template <typename T>
struct ArgWriter {
  static void Write(std::ostream& out, const T& value) { out << value; }
};
template <>
struct ArgWriter<const char*> {
  static void Write(std::ostream& out, const char* text) {
    out << (text != nullptr ? text : "(null)");
  }
};
template <>
struct ArgWriter<char*> : ArgWriter<const char*> {};
template <size_t N>
struct ArgWriter<char[N]> {
  static void Write(std::ostream& out, const char (&field)[N]) {
    out.write(field, static_cast<std::streamsize>(strnlen(field, N)));
  }
};
template <>
struct ArgWriter<std::atomic<int64_t>> {
  static void Write(std::ostream& out, const std::atomic<int64_t>& value) {
    out << value.load(std::memory_order_relaxed);
  }
};
template <>
struct ArgWriter<std::filesystem::path> {
  static void Write(std::ostream& out, const std::filesystem::path& path);
};

// One bound argument: a type-erased reference to the caller's value.
struct Arg {
  void (*write)(std::ostream& out, const void* value);
  const void* value;
};

template <typename T>
void WriteErased(std::ostream& out, const void* value) {
  ArgWriter<T>::Write(out, *static_cast<const T*>(value));
}

template <typename T>
Arg Bind(const T& value) {
  return Arg{&WriteErased<T>, static_cast<const void*>(&value)};
}

std::string FormatArgs(const char* format, const Arg* args, size_t count);

}  // namespace format_log_internal

// Text without arguments: the catalogue's translation, or the text itself.
std::string _FormatLog(const char* text);
std::string _FormatLog(const std::string& text);

template <typename T1, typename... Ts>
std::string _FormatLog(const char* format, const T1& arg1, const Ts&... args) {
  const format_log_internal::Arg bound[] = {format_log_internal::Bind(arg1),
                                            format_log_internal::Bind(args)...};
  return format_log_internal::FormatArgs(format, bound, 1 + sizeof...(Ts));
}

template <typename T1, typename... Ts>
std::string _FormatLog(const std::string& format, const T1& arg1, const Ts&... args) {
  return _FormatLog(format.c_str(), arg1, args...);
}

}  // namespace log
}  // namespace wug
