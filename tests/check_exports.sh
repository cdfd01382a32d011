#!/usr/bin/env bash
# Fails when libzyl.so exports a symbol that the exported headers do not
# declare: every defined dynamic symbol must belong to a class or function
# marked ZYL_API at namespace scope in include/ (its members, nested types,
# vtable and type information included). Internal classes that share a
# namespace with the interface are caught too.
#   check_exports.sh <libzyl.so> <include-dir>
set -euo pipefail
lib="$1"
include="$2"

# One qualified name per ZYL_API class or function, e.g. "ozm::wjp::IOZMApi".
# shellcheck disable=SC2016  # the single quotes hold an awk program
allowed=$(find "$include" -name '*.h' -print0 | xargs -0 awk '
  function scope(   s, i) { s = ""; for (i = 1; i <= depth; i++) s = s ns[i] "::"; return s }
  FNR == 1 { depth = 0 }
  /^namespace [A-Za-z_:]+ \{/ { ns[++depth] = $2; next }
  /^\}  \/\/ namespace/ { depth--; next }
  /^(class|struct) ZYL_API [A-Za-z_]/ {
    name = $3; sub(/[^A-Za-z0-9_].*/, "", name); print scope() name; next
  }
  /^ZYL_API .*[A-Za-z_][A-Za-z0-9_]*\(/ {
    match($0, /[A-Za-z_][A-Za-z0-9_]*\(/); print scope() substr($0, RSTART, RLENGTH - 1)
  }' | sort -u)
if [ -z "$allowed" ]; then
  echo "no ZYL_API declarations found under $include"; exit 1
fi

symbols=$(nm -D --defined-only "$lib" | c++filt | cut -d' ' -f3-)
bad=$(printf '%s\n' "$symbols" | awk -v allowed="$allowed" '
  BEGIN { n = split(allowed, names, "\n") }
  /^(_init|_fini)$/ { next }
  {
    s = $0
    sub(/^(typeinfo name for|typeinfo for|vtable for|VTT for|guard variable for|non-virtual thunk to|virtual thunk to) /, "", s)
    for (i = 1; i <= n; i++) {
      if (index(s, names[i]) != 1) continue
      after = substr(s, length(names[i]) + 1, 1)
      if (after == "" || after == ":" || after == "(" || after == "[") next
    }
    print
  }')
if [ -n "$bad" ]; then
  echo "exported but not declared with ZYL_API in $include:"; echo "$bad"; exit 1
fi
echo "exports ok: $(printf '%s\n' "$symbols" | wc -l) symbols of $(printf '%s\n' "$allowed" | wc -l) declared classes and functions"
