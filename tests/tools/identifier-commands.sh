#!/bin/sh
# keoutil umid and mobid as a user runs them: one line per file as sha1sum
# prints them, an unreadable file reported after the others with a failing
# status, and the fields of a MobID.
# The identifiers were computed with Python's standard library:
#   ns = uuid.UUID("02efb837-af4f-4661-86dc-25cb518ce4a6")
#   uuid.UUID(bytes=hashlib.sha1(ns.bytes + data).digest()[:16], version=5)
set -u
keoutil=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export TEMP="$dir" KEOUTIL_LOG_FOLDER="$dir"
fail() { echo "FAIL: $*" >&2; exit 1; }

printf abc > "$dir/abc.mxf"
: > "$dir/empty.mxf"
out=$("$keoutil" umid "$dir/abc.mxf" "$dir/missing.mxf" "$dir/empty.mxf" 2> "$dir/err")
status=$?
expected="56865777-0c3c-5f20-b42a-7da949a0b04c  $dir/abc.mxf
bbaa609f-42a6-5709-8e4c-1a30536ccdf1  $dir/empty.mxf"
[ "$out" = "$expected" ] || fail "umid printed: $out"
[ "$status" -ne 0 ] || fail "umid succeeded with a missing file"
grep -qx "keoutil: umid: $dir/missing.mxf: No such file or directory (E_ACCESSDENIED)" "$dir/err" || fail "umid error: $(cat "$dir/err")"

out=$("$keoutil" mobid 0102030405060708090a0b0c0d0e0f10A1B2C3D4e5f60718191a1b1c1d1e1f20) ||
  fail "mobid failed"
expected="label     01 02 03 04 05 06 07 08 09 0a 0b 0c
length    0d
instance  0e 0f 10
material  a1b2c3d4-e5f6-0718-191a-1b1c1d1e1f20"
[ "$out" = "$expected" ] || fail "mobid printed: $out"
if "$keoutil" mobid 0102 2> "$dir/err"; then fail "mobid took a short text"; fi
grep -q "(0x80000003)" "$dir/err" || fail "mobid error: $(cat "$dir/err")"
echo ok
