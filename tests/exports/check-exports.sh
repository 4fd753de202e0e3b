#!/usr/bin/env bash
# The library exports its interface and nothing else: the entry points and the
# KEO classes and functions, never the platform layer or other internals.
set -euo pipefail
library=$1
symbols=$(nm -DC --defined-only "$library" | awk '{ $1 = ""; $2 = ""; sub(/^ +/, ""); print }')
status=0
for required in 'KEOInitialize(ITEVComponentFactory*)' 'KEOTerminate()' \
                'KEO::KEOString::KEOString(unsigned char const*)' 'KEO::KEOLogger::Write('; do
  grep -qF "$required" <<<"$symbols" || { echo "missing export: $required"; status=1; }
done
internal=$(grep -E 'platform::|detail::|tev::|\(anonymous namespace\)' <<<"$symbols" || true)
[ -z "$internal" ] || { echo "internal symbols exported:"; echo "$internal"; status=1; }
foreign=$(grep -vE '^(KEO|typeinfo for KEO|typeinfo name for KEO|vtable for KEO)' <<<"$symbols" || true)
[ -z "$foreign" ] || { echo "exports outside the interface:"; echo "$foreign"; status=1; }
exit $status
