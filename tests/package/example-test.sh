#!/usr/bin/env bash
# example-test.sh PREFIX EXAMPLE_SOURCE WORK GENERATOR CXX [FLAGS]
# Builds the example plug-in against the installed package twice, through its
# CMake package and through pkg-config, and runs both builds.
set -euo pipefail
prefix=$1 source=$2 work=$3 generator=$4 cxx=$5 flags=${6:-}

fail() { echo "FAILED: $*" >&2; exit 1; }

for private in internal platform; do
  [ ! -e "$prefix/include/KEOUtilLib/$private" ] || fail "the install holds $private/ headers"
done

rm -rf "$work"
mkdir -p "$work/logs"
cmake -S "$source" -B "$work/build" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" >"$work/configure.log" ||
  { cat "$work/configure.log"; fail "configure"; }
cmake --build "$work/build" >"$work/build.log" || { cat "$work/build.log"; fail "build"; }

check_run() {
  local program=$1 out
  out=$("$program" "$work/logs") || fail "$program exited with $?"
  echo "$out"
  grep -q '^start timecode 01:00:00;00 at 29.97 drop: frame 107892$' <<<"$out" ||
    fail "$program: no frame count"
  local log
  log=$(sed -n 's/^log file //p' <<<"$out")
  [ -n "$log" ] && grep -q 'KEOUtilLib initialized' "$log" || fail "$program: no start-up line in '$log'"
  grep -q 'identified at ' "$log" || fail "$program: the plug-in's logger wrote nothing"
}
check_run "$work/build/identify-clips"

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
pc_flags=$(pkg-config --cflags --libs KEOUtilLibReferenceHost) || fail "pkg-config"
libdir=$(pkg-config --variable=libdir KEOUtilLib)
# shellcheck disable=SC2086
"$cxx" -std=c++17 $flags "$source"/*.cpp -o "$work/identify-clips-pc" $pc_flags -Wl,-rpath,"$libdir" ||
  fail "pkg-config build"
check_run "$work/identify-clips-pc"
