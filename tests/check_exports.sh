#!/usr/bin/env bash
# Fails when libzyl.so exports a symbol outside the interface namespaces.
set -euo pipefail
lib="$1"
bad=$(nm -D --defined-only "$lib" | c++filt | awk '{ $1=""; $2=""; sub(/^  /, ""); print }' |
      grep -vE '^(_init|_fini)$' |
      grep -vE '^((typeinfo|typeinfo name|vtable) for )?(ozm::|orvane::|Tools::)' || true)
if [ -n "$bad" ]; then
  echo "unexpected exports:"; echo "$bad"; exit 1
fi
echo "exports ok: $(nm -D --defined-only "$lib" | wc -l) symbols"
