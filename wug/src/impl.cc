// The locale whose message catalogue the log-text formatting consults.
#include <boost/locale/generator.hpp>
#include <locale>

#include "wug/log.h"

namespace wug {
namespace impl {
namespace {

std::locale BuildLocale() {
  // No message domain is added, so the locale carries no catalogue and every
  // text is returned unchanged by boost::locale::translate.
  for (const char* name : {"en_US.UTF-8", "C"}) {
    try {
      boost::locale::generator gen;
      return gen(name);
    } catch (...) {
      // Try the next name; the classic locale is the last resort.
    }
  }
  return std::locale::classic();
}

}  // namespace

const std::locale& local_impl() {
  // Never destroyed: objects with static storage that log while they are
  // destroyed at exit (a client the application never released) may come
  // after this one in the order of destruction.
  static const std::locale* const locale = new std::locale(BuildLocale());
  return *locale;
}

}  // namespace impl
}  // namespace wug
