#!/usr/bin/env bash
# keoutil scan on a small card-like tree: the volume line, entries in
# Windows order with kinds, dates and UMIDs, JSON, a drive root, and its
# errors.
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

out=$(KEO_DRIVE_C="$tree" "$keoutil" scan 'C:\CARD' --json) || fail "json scan exited $?"
grep -qF '"root": "C:/CARD"' <<<"$out" || fail "json root: $out"
grep -qF '"directory": "C:/CARD/"' <<<"$out" || fail "json directory: $out"
grep -qF '{"name": "CLIPS", "type": "directory"' <<<"$out" || fail "json entry: $out"
grep -qF '"umid": null}' <<<"$out" || fail "a directory has no UMID: $out"
if command -v python3 >/dev/null; then
  python3 -c 'import json, sys; json.load(sys.stdin)' <<<"$out" || fail "not one JSON document"
fi

err=$("$keoutil" scan "$tree/CARD" --dir MISSING 2>&1 >/dev/null); code=$?
[ $code -eq 1 ] || fail "missing directory exit $code"
grep -qF "(0x8AEA0002)" <<<"$err" || fail "missing directory message: $err"
err=$("$keoutil" scan CARD 2>&1 >/dev/null); code=$?
[ $code -eq 1 ] && grep -qF "(0x8AEA0001)" <<<"$err" || fail "relative root: $code $err"
"$keoutil" scan >/dev/null 2>&1; code=$?
[ $code -eq 2 ] || fail "no root exit $code"
exit $status
