#include "common/format_log.h"

#include <boost/io/quoted.hpp>
#include <boost/locale/format.hpp>
#include <boost/locale/message.hpp>
#include <boost/locale/time_zone.hpp>
#include <locale>
#include <sstream>

#include "wug/log.h"

namespace wug {
namespace log {
namespace format_log_internal {

// boost::locale::format keeps a pointer to each bound object and writes it
// with operator<<, so the caller's Arg array is bound directly.
std::ostream& operator<<(std::ostream& out, const Arg& arg) {
  arg.write(out, arg.value);
  return out;
}

void ArgWriter<std::filesystem::path>::Write(std::ostream& out, const std::filesystem::path& path) {
  out << boost::io::quoted(path.string(), '&');
}

namespace {

// The catalogue of the base library's locale, default domain, no context,
// singular form; without a catalogue the text comes back unchanged.
std::string Translate(const char* text) {
  return boost::locale::translate(text).str(wug::impl::local_impl());
}

// boost::locale::format reads the global time zone on every write, and the
// library makes that zone's mutex at first use without a guard: two threads
// formatting their first lines at once would race there. Touched once at
// load, before any logging thread exists.
[[maybe_unused]] const bool kTimeZoneReady = [] {
  boost::locale::time_zone::global();
  return true;
}();

}  // namespace

std::string FormatArgs(const char* format, const Arg* args, size_t count) {
  if (format == nullptr || *format == '\0') return std::string();
  std::ostringstream out;
  // Copied at each call, so a later change of the global locale applies to
  // the next line and never to one being built.
  out.imbue(std::locale());
  boost::locale::format fmt(Translate(format));
  for (size_t i = 0; i < count; ++i) fmt % args[i];
  out << fmt;
  return out.str();
}

}  // namespace format_log_internal

std::string _FormatLog(const char* text) {
  if (text == nullptr || *text == '\0') return std::string();
  return format_log_internal::Translate(text);
}

std::string _FormatLog(const std::string& text) { return _FormatLog(text.c_str()); }

}  // namespace log
}  // namespace wug
