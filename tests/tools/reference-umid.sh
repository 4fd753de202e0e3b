#!/usr/bin/env bash
# reference-umid.sh FILE...: the identifier of each file computed without the
# library: RFC 9562 version 5 (SHA-1) over the reference host's namespace
# followed by the sampled blocks (the first 4 MiB; from 8 MiB + 1 byte on
# also 4 MiB from (size - 4 MiB) / 2; from 4 MiB + 1 byte on the last 4 MiB).
# Prints "<identifier>  <file>" a line, as `keoutil umid` does.
set -euo pipefail
block=4194304
namespace='\x02\xef\xb8\x37\xaf\x4f\x46\x61\x86\xdc\x25\xcb\x51\x8c\xe4\xa6'

sampled() {
  local file=$1 size
  size=$(stat -c %s "$file")
  head -c "$block" "$file"
  if [ "$size" -gt $((2 * block)) ]; then
    dd if="$file" bs=1M iflag=skip_bytes,count_bytes skip=$(((size - block) / 2)) count="$block" status=none
  fi
  if [ "$size" -gt "$block" ]; then
    dd if="$file" bs=1M iflag=skip_bytes,count_bytes skip=$((size - block)) count="$block" status=none
  fi
}

for file in "$@"; do
  digest=$( { printf "$namespace"; sampled "$file"; } | sha1sum)
  hex=${digest:0:32}
  # Version 5 in the high nibble of byte 6, variant 10 in the top bits of byte 8.
  variant=$(printf '%x' $(((0x${hex:16:1} & 0x3) | 0x8)))
  hex=${hex:0:12}5${hex:13:3}${variant}${hex:17}
  echo "${hex:0:8}-${hex:8:4}-${hex:12:4}-${hex:16:4}-${hex:20:12}  $file"
done
