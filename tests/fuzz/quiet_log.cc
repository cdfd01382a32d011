// Linked into every fuzz target: the targets feed the parsers millions of
// malformed inputs, and each refusal writes its log line. Nothing is
// installed as the process logger, so the console is the only sink; raising
// its minimum level above every level keeps the runs quiet and fast. The
// level is checked before a line is built, so the log calls cost next to
// nothing.
#include "wug/log.h"

namespace {

struct QuietLog {
  QuietLog() { wug::log::g_log_min_level->store(wug::log::kFatal + 1); }
} const quiet_log;

}  // namespace
