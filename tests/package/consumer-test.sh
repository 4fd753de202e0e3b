#!/usr/bin/env bash
# consumer-test.sh WAY SOURCE WORK GENERATOR CXX WARNING
# Builds the consumer project of consumer/ from the source tree SOURCE, by
# add_subdirectory (WAY subdirectory) or FetchContent (WAY fetch, with no
# network), with the WARNING flag for every file: a flag that our own
# warning set does not hold. The build must pass without building our tests,
# fuzz targets or benchmarks and without turning our warnings into errors;
# then the consumer's program runs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
way=$1 source=$2 work=$3 generator=$4 cxx=$5 warning=$6

fail() { echo "FAILED: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/logs"
cmake -S "$here/consumer" -B "$work/build" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$warning" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DKEO_CONSUMER_WAY="$way" -DKEO_SOURCE_DIR="$source" \
  -DFETCHCONTENT_FULLY_DISCONNECTED=ON -DFETCHCONTENT_SOURCE_DIR_KEOUTILLIB="$source" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure"; }
cmake --build "$work/build" -j "${KEO_CONSUMER_JOBS:-4}" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; fail "build"; }

# One compile command per line: the file, then the command.
commands=$(python3 - "$work/build/compile_commands.json" <<'PY'
import json, sys
for entry in json.load(open(sys.argv[1])):
    print(entry["file"], "\t", entry.get("command") or " ".join(entry["arguments"]))
PY
)
ours=$(grep "^$source/source/" <<<"$commands") || fail "none of our sources was compiled"
! grep -v -F "$here/consumer/" <<<"$commands" | grep -qE "^$source/(tests|fuzz|bench)/" ||
  fail "our tests, fuzz targets or benchmarks were built"
! grep -q -- "-Werror" <<<"$ours" || fail "our sources were compiled with -Werror"
[ "$(grep -c -- "$warning" <<<"$ours")" = "$(wc -l <<<"$ours")" ] || fail "$warning did not reach our sources"

"$work/build/consumer" "$work/logs" || fail "the consumer's program exited with $?"
grep -q 'consumer ran with 0 failures' "$work"/logs/KEOLogger*.log || fail "no line in the consumer's log"
