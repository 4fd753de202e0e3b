#!/usr/bin/env python3
"""keoutil offload of a card made here to two destinations, with every hash
format: nested and empty folders; files of 0 B, 1 B, one byte past the copy
buffer (8 MiB + 1) and 64 MiB of random bytes; names with spaces, non-Latin
letters, a backslash and a newline; names a manifest cannot hold (bytes that
are not UTF-8, a control character), copied and proven but not recorded; a
dangling link and a FIFO, reported and not copied. Checked: every copy byte
for byte, modification times to the nanosecond, the source untouched, every
file hash against hashlib and python3-xxhash, every folder's and the root's
content and structure hashes recomputed here, the manifest and chain valid
against the schemas.

  offload-card.py KEOUTIL SCHEMA_FOLDER WORK_FOLDER [--sanitized]
"""
import os
import stat
import sys
import time

from offload_support import (FORMATS, Tool, arguments, check, check_directory_records,
                             check_file_records, check_history, fail, finish, leftovers, make_work,
                             mentions, random_bytes, same_bytes, snapshot, snapshot_differences,
                             walk, write)

KEOUTIL, SCHEMAS, PARENT, SANITIZED = arguments()
work = make_work(PARENT)
tool = Tool(KEOUTIL, work, timeout=300 if SANITIZED else 120)
card = os.path.join(work, "A001_CARD")
B = os.fsencode(card)
MiB = 1 << 20
# (relative path, content); mtimes are set apart, with odd nanoseconds.
recordable = [
    ("CLIPS/A001C001.mov", random_bytes(64 * MiB, 1)),
    ("CLIPS/A001C002 with spaces.mov", random_bytes(8 * MiB + 1, 2)),
    ("CLIPS/empty.mov", b""),
    ("CLIPS/one byte.bin", b"\x00"),
    ("CLIPS/Day 1/Ålesund 東京 Привет.wav", random_bytes(4096, 3)),
    ("CLIPS/Day 1/back\\slash.txt", b"backslash\n"),
    ("META/deep/deeper/deepest/leaf.xml", b"<leaf/>\n"),
    ("new\nline.txt", b"a name with a line feed\n"),
    ("tab\tand\rcarriage.txt", b"tab and carriage return\n"),
]
unrecordable = [(b"caf\xe9 latin1.bin", b"not UTF-8\n"), (b"CLIPS/bell\x07.txt", b"control\n")]
for number, (path, data) in enumerate(recordable):
    write(os.path.join(card, path), data, 1_600_000_000_123_456_789 + number * 86_400_000_000_017)
for path, data in unrecordable:
    write(os.path.join(B, path), data, 1_650_000_000_987_654_321)
os.makedirs(os.path.join(card, "EMPTY", "nested empty"))
os.symlink("nowhere", os.path.join(card, "CLIPS", "dangling link"))
os.mkfifo(os.path.join(card, "CLIPS", "timecode.fifo"))
skipped = [b"CLIPS/dangling link", b"CLIPS/timecode.fifo"]
# The tree's folders as a manifest holds them.
folders = {"CLIPS", "CLIPS/Day 1", "META", "META/deep", "META/deep/deeper",
           "META/deep/deeper/deepest", "EMPTY", "EMPTY/nested empty"}

destinations = [os.path.join(work, "raid"), os.path.join(work, "shuttle")]
for destination in destinations:
    os.mkdir(destination)
before = snapshot(card)
started = time.monotonic()
status, out, err = tool.run(["offload", card, *destinations, "--hash", ",".join(FORMATS)])
print(f"offload-card: 2 destinations, 6 formats, {time.monotonic() - started:.1f} s", file=sys.stderr)
said = out + err
check(status == 0, f"exit {status}, expected 0; {err!r}")
check(snapshot_differences(before, snapshot(card)) == [],
      f"the source changed: {snapshot_differences(before, snapshot(card))}")
for path in skipped + [path for path, _ in unrecordable]:
    check(mentions(said, path), f"{path!r} not reported: {said!r}")

source_files = {path for path, info in walk(card).items() if stat.S_ISREG(info.st_mode)}
source_folders = {path for path, info in walk(card).items() if stat.S_ISDIR(info.st_mode)}
for destination in destinations:
    target = os.path.join(destination, "A001_CARD")
    T = os.fsencode(target)
    tree = walk(target)
    copied = {path for path, info in tree.items() if stat.S_ISREG(info.st_mode)
              and not path.startswith(b"ascmhl/")}
    copied_folders = {path for path, info in tree.items() if stat.S_ISDIR(info.st_mode)} - {b"ascmhl"}
    check(copied == source_files, f"{target}: files {sorted(copied ^ source_files)} differ")
    check(copied_folders == source_folders,
          f"{target}: folders {sorted(copied_folders ^ source_folders)} differ")
    for path in skipped:
        check(not os.path.lexists(os.path.join(T, path)), f"{target}: {path!r} was copied")
    for path in sorted(copied & source_files):
        source_info, copy_info = os.stat(os.path.join(B, path)), tree[path]
        check(same_bytes(os.path.join(B, path), os.path.join(T, path)), f"{target}: {path!r} differs")
        if copy_info.st_mtime_ns != source_info.st_mtime_ns:
            fail(f"{target}: {path!r} modified {copy_info.st_mtime_ns} ns, source "
                 f"{source_info.st_mtime_ns} ns (equal to the µs: "
                 f"{copy_info.st_mtime_ns // 1000 == source_info.st_mtime_ns // 1000})")
    left = leftovers(target, "A001_CARD")
    check(left == [], f"{target}: left behind {left}")
    manifest = check_history(target, target, "A001_CARD", SCHEMAS, 1)
    if manifest is None:
        continue
    check(manifest["process"] == "transfer", f"{target}: process {manifest['process']}")
    check_file_records(target, manifest, card, [path for path, _ in recordable], FORMATS, "original")
    check_directory_records(target, manifest, folders, FORMATS)

finish(work)
