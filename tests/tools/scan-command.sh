#!/usr/bin/env bash
# keoutil scan on a small card-like tree: the volume line, entries in
# Windows order with kinds, dates and UMIDs, JSON Lines, a drive root,
# relative roots, and its errors.
set -uo pipefail
keoutil=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/CARD/CLIPS" "$tree/CARD/Proxy"
for name in A002.MXF a001.mxf B003.WAV; do echo x > "$tree/CARD/CLIPS/$name"; done
touch -d '2021-07-01 12:00:00 UTC' "$tree/CARD/CLIPS/a001.mxf"
status=0
fail() { echo "FAILED: $*"; status=1; }

out=$(TZ=UTC "$keoutil" scan "$tree/CARD" --dir CLIPS --pattern '*.mxf') || fail "scan exited $?"
expected="a001.mxf	file	2021-07-01T12:00:00Z"
[ "$(sed -n 3p <<<"$out" | cut -f1-3)" = "$expected" ] || fail "third line: $(sed -n 3p <<<"$out")"
if command -v python3 >/dev/null; then
  # The version-5 identifier of the file's bytes, computed apart from the library.
  umid=$(python3 -c 'import hashlib, sys, uuid
ns = uuid.UUID("02efb837-af4f-4661-86dc-25cb518ce4a6")
print(uuid.UUID(bytes=hashlib.sha1(ns.bytes + b"x\n").digest()[:16], version=5))')
  [ "$(sed -n 3p <<<"$out" | cut -f4)" = "$umid" ] || fail "UMID: $(sed -n 3p <<<"$out")"
fi
[ "$(sed -n 4p <<<"$out" | cut -f1,2)" = "A002.MXF	file" ] || fail "fourth line: $out"
[ "$(wc -l <<<"$out")" -eq 4 ] || fail "the wav file matched: $out"
grep -qE "^volume	.*	serial [0-9A-F]{8}	kind (fixed|unknown)" <<<"$out" || fail "volume line: $out"

# A drive root lists the folder it is mapped to, by its native path.
out=$(KEO_DRIVE_C="$tree" "$keoutil" scan 'C:\CARD' --json) || fail "json scan exited $?"
if command -v python3 >/dev/null; then
  python3 -c '
import json, sys
tree = sys.argv[1]
records = [json.loads(line) for line in sys.stdin]
assert records[0] == {"type": "volume", "root": tree + "/CARD", "label": None,
                      "serial": records[0]["serial"], "kind": records[0]["kind"]}, records[0]
assert records[1] == {"type": "directory", "path": tree + "/CARD/"}, records[1]
clips = records[2]
assert (clips["name"], clips["kind"], clips["umid"], clips["url"]) == ("CLIPS", "directory", None, None), clips
assert [r["name"] for r in records[2:]] == ["CLIPS", "Proxy"], records
' "$tree" <<<"$out" || fail "json lines: $out"
fi

# Folders listed several at once still print in walk order, each before the
# folders below it, exactly as one job prints them.
for d in D0 D1 D2; do
  for e in E0 E1 E2; do
    mkdir -p "$tree/WALK/$d/$e/F0" "$tree/WALK/$d/$e/F1"
    for f in "$tree/WALK/$d" "$tree/WALK/$d/$e" "$tree/WALK/$d/$e/F0"; do
      echo "$f" > "$f/C1.MXF"; echo "$f" > "$f/C2.MXF"
    done
  done
done
one=$(TZ=UTC "$keoutil" scan "$tree/WALK" -r -j 1) || fail "walk -j 1 exited $?"
eight=$(TZ=UTC "$keoutil" scan "$tree/WALK" -r -j 8) || fail "walk -j 8 exited $?"
[ "$one" = "$eight" ] || fail "walk -j 8 differs from -j 1: $(diff <(echo "$one") <(echo "$eight"))"
# With names of capitals and digits the Windows order is the bytes' order.
walk=$(cd "$tree/WALK" && find . -type d | LC_ALL=C sort | sed "s|^\.|directory	$tree/WALK|; s|\$|/|; s|//\$|/|")
[ "$(grep '^directory' <<<"$eight")" = "$walk" ] || fail "walk order: $(grep '^directory' <<<"$eight")"

err=$("$keoutil" scan "$tree/CARD" --dir MISSING 2>&1 >/dev/null); code=$?
[ $code -eq 1 ] || fail "missing directory exit $code"
grep -qxF "keoutil: scan: $tree/CARD/MISSING: no such directory below the root (KEO_E_DIR_NOT_FOUND)" <<<"$err" ||
  fail "missing directory message: $err"
# Relative roots are read from the current directory.
for root in CARD ./CARD CARD/CLIPS/.. "$tree/CARD/"; do
  out=$(cd "$tree" && "$keoutil" scan "$root") || fail "root $root: exit $?"
  [ "$(sed -n 2p <<<"$out")" = "directory	$tree/CARD/" ] || fail "root $root: $out"
done
out=$(cd "$tree/CARD/CLIPS" && "$keoutil" scan .) || fail "scan . exit $?"
[ "$(sed -n 2p <<<"$out")" = "directory	$tree/CARD/CLIPS/" ] || fail "scan .: $out"
"$keoutil" scan >/dev/null 2>&1; code=$?
[ $code -eq 2 ] || fail "no root exit $code"
exit $status
