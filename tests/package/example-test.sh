#!/usr/bin/env bash
# example-test.sh PREFIX EXAMPLE_SOURCE WORK GENERATOR CXX [FLAGS [TOOLCHAIN EMULATOR...]]
# Builds the example plug-in against the installed package twice, through its
# CMake package and through pkg-config, and runs both builds on the demo card:
# each clip's identifier must be the one computed apart from the library. A
# cross build passes its toolchain file and the command that runs its programs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=$1 source=$2 work=$3 generator=$4 cxx=$5 flags=${6:-} toolchain=${7:-}
emulator=("${@:8}")

fail() { echo "FAILED: $*" >&2; exit 1; }

for private in internal platform; do
  [ ! -e "$prefix/include/KEOUtilLib/$private" ] || fail "the install holds $private/ headers"
done

rm -rf "$work"
mkdir -p "$work/logs"
"$here/../../scripts/make-demo-card" "$work/CARD"
# What the walk must survive: links back up the tree and a FIFO named as a clip.
ln -s . "$work/CARD/CLIPS/LOOP"
ln -s .. "$work/CARD/PROXY/UP"
mkfifo "$work/CARD/CLIPS/STUCK.MXF"
expected=$(cd "$work/CARD/CLIPS" && for clip in CLIP0001.MXF CLIP0002.MXF CLIP0003.MXF; do
  "$here/../tools/reference-umid.sh" "$clip" | sed 's/^\([^ ]*\)  \(.*\)/clip \2 \1/'
done)
cmake -S "$source" -B "$work/build" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} \
  >"$work/configure.log" ||
  { cat "$work/configure.log"; fail "configure"; }
cmake --build "$work/build" >"$work/build.log" || { cat "$work/build.log"; fail "build"; }

check_run() {
  local program=$1 out
  out=$(TZ=UTC timeout 60 "${emulator[@]}" "$program" "$work/CARD" "$work/logs") || fail "$program exited with $?"
  echo "$out"
  grep -q '^volume .*CARD serial [0-9A-F]\{8\} kind ' <<<"$out" || fail "$program: no volume line"
  [ "$(grep '^clip ' <<<"$out" | cut -d' ' -f1-3)" = "$expected" ] || fail "$program: clips differ from
$expected"
  grep -q '^clip CLIP0003.MXF .* 2024-03-01T10:02:17Z$' <<<"$out" || fail "$program: no date"
  [ "$(grep -c '^skipped STUCK.MXF$' <<<"$out")" = 1 ] || fail "$program: the FIFO was not passed over once"
  local log
  log=$(sed -n 's/^log file //p' <<<"$out")
  [ -n "$log" ] && grep -q 'KEOUtilLib initialized' "$log" || fail "$program: no start-up line in '$log'"
  grep -q 'identified 3 clips' "$log" || fail "$program: the plug-in's logger wrote nothing"
}
check_run "$work/build/identify-clips"

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
pc_flags=$(pkg-config --cflags --libs KEOUtilLibReferenceHost) || fail "pkg-config"
libdir=$(pkg-config --variable=libdir KEOUtilLib)
# shellcheck disable=SC2086
"$cxx" -std=c++17 $flags "$source"/*.cpp -o "$work/identify-clips-pc" $pc_flags -Wl,-rpath,"$libdir" ||
  fail "pkg-config build"
check_run "$work/identify-clips-pc"

# Folders named with a `\` or a byte that is not UTF-8 are walked (and a link
# so named is not entered), and output the system refuses is a failure.
odd="$work/ODD"
mkdir -p "$odd/A\\B" "$odd/$(printf 'CAF\351')"
cp "$work/CARD/CLIPS/CLIP0001.MXF" "$odd/A\\B/ONE.MXF"
cp "$work/CARD/CLIPS/CLIP0002.MXF" "$odd/$(printf 'CAF\351')/TWO.MXF"
ln -s . "$odd/$(printf 'LOOP\351')"
out=$(timeout 60 "${emulator[@]}" "$work/build/identify-clips" "$odd" "$work/logs") || fail "odd names: exited with $?"
[ "$(grep -c '^clip \(ONE\|TWO\)\.MXF ' <<<"$out")" = 2 ] || fail "odd names: folders not walked once:
$out"
if [ -w /dev/full ]; then
  ! timeout 60 "${emulator[@]}" "$work/build/identify-clips" "$odd" "$work/logs" >/dev/full 2>/dev/null ||
    fail "output lost on a full device went unreported"
fi
