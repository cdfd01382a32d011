// The one bound on how deeply JSON received from a peer may nest. RapidJSON's
// recursive parser (the push documents' parse), writing a value back out
// (Accept with a Writer), copying it or turning it into a property tree
// recurses once per level of nesting: a document nested a few hundred
// thousand levels deep would use up a thread's stack. Every path that takes
// JSON from a peer checks the text with JsonNestingWithinLimit before it
// parses it.
#pragma once

#include <cstddef>

namespace ozm {
namespace common {

// Deepest nesting of objects and arrays accepted; real documents nest a few
// levels, factor documents a few more.
constexpr int kMaxJsonNesting = 256;

// True when no object or array of the text (outside strings) lies deeper
// than kMaxJsonNesting. Stops at the first level too deep. A text that is
// not JSON at all passes when its brackets stay within the bound; the
// parser refuses it after. Any thread.
bool JsonNestingWithinLimit(const char* text, size_t length);

// The text of the log line for a refused document.
extern const char kJsonTooDeepText[];

}  // namespace common
}  // namespace ozm
