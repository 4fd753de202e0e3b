#!/usr/bin/env bash
# consumer-test.sh WAY SOURCE WORK GENERATOR CXX WARNING
# Builds the consumer project of consumer/ from the source tree SOURCE, by
# add_subdirectory (WAY subdirectory) or FetchContent (WAY fetch, with no
# network), with the WARNING flag for every file: a flag that our own
# warning set does not hold and that warns in our sources. The build must
# pass without turning those warnings into errors, and no test, fuzz target
# or benchmark of ours may be part of it; then the consumer's program runs.
# Only the consumer's program and the two libraries it links are built (the
# compile commands still cover every target the project set up), which keeps
# the test to a few seconds of compiling.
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
cmake --build "$work/build" --target consumer -j "${KEO_CONSUMER_JOBS:-2}" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; fail "build"; }
grep -q "^$source/source/.*warning: .*\[$warning\]" "$work/build.log" ||
  fail "$warning gave no warning in our sources: the test shows nothing, pick a flag that does"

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
