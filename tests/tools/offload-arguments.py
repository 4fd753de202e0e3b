#!/usr/bin/env python3
"""keoutil offload refuses what it must not do, before writing anything: a
destination inside the source, a source inside a destination, one
destination named twice (also through a link, a `dir/../dir` alias or a
trailing slash), a destination that is a file, a missing source or
destination, a source that is a file, and bad usage. Each refusal exits non
zero, names the path and leaves every folder as it was. A file already at
its final name in a destination that differs from the source is never
overwritten.

  offload-arguments.py KEOUTIL SCHEMA_FOLDER WORK_FOLDER [--sanitized]
"""
import os

from offload_support import (Tool, arguments, check, finish, make_work, mentions, same_bytes,
                             snapshot, snapshot_differences, write)

KEOUTIL, _, PARENT, _ = arguments()
work = make_work(PARENT)
tool = Tool(KEOUTIL, os.path.join(work, "outside"))
tree = os.path.join(work, "tree")  # everything the runs could touch
card = os.path.join(tree, "CARD")
write(os.path.join(card, "a.mov"), b"clip a\n")
write(os.path.join(card, "sub", "b.mov"), b"clip b\n")
write(os.path.join(tree, "holder", "inner", "NESTED", "c.mov"), b"clip c\n")
for folder in ("D1", "D2"):
    os.mkdir(os.path.join(tree, folder))
os.symlink("D1", os.path.join(tree, "D1 link"))
write(os.path.join(tree, "a file"), b"not a folder\n")
t = lambda *parts: os.path.join(tree, *parts)

# (what, arguments, the path the message must name, the exit status or None for any failure)
refusals = [
    ("destination inside the source", [card, t("D1"), t("CARD", "sub")], t("CARD", "sub"), None),
    ("destination is the source", [card, card], card, None),
    ("source inside a destination", [t("holder", "inner", "NESTED"), t("D1"), t("holder")],
     t("holder"), None),
    ("source at the destination's target", [t("holder", "inner", "NESTED"), t("holder", "inner")],
     t("holder", "inner"), None),
    ("same destination twice", [card, t("D1"), t("D2"), t("D1")], t("D1"), None),
    ("same destination through a link", [card, t("D1"), t("D1 link")], t("D1 link"), None),
    ("same destination through dir/../dir", [card, t("D1"), t("D1", "..", "D1")],
     t("D1", "..", "D1"), None),
    ("same destination with a trailing slash", [card, t("D1"), t("D1") + "/"], t("D1"), None),
    ("destination is a file", [card, t("a file")], t("a file"), None),
    ("missing source", [t("no card"), t("D1")], t("no card"), None),
    ("missing destination", [card, t("D1"), t("no dest")], t("no dest"), None),
    ("source is a file", [t("a file"), t("D1")], t("a file"), None),
    ("no destination", [card], None, 2),
    ("unknown hash format", [card, t("D1"), "--hash", "xxh64,crc32"], "crc32", 2),
    ("empty hash format", [card, t("D1"), "--hash", "xxh64,"], None, 2),
]
for what, args, named, expected_status in refusals:
    before = snapshot(tree)
    status, out, err = tool.run(["offload", *args])
    if status is None:
        continue
    if expected_status is None:
        check(status not in (0, None) and status < 128, f"{what}: exit {status}")
    else:
        check(status == expected_status, f"{what}: exit {status}, expected {expected_status}")
    if named is not None:
        check(mentions(err, named) or mentions(err, os.path.realpath(named)),
              f"{what}: the message does not name {named!r}: {err!r}")
    check(err.strip() != b"", f"{what}: no message")
    changes = snapshot_differences(before, snapshot(tree))
    check(changes == [], f"{what}: written: {changes}")

# A different file already under a final name stays as it is.
destination = t("D2")
existing = os.path.join(destination, "CARD", "sub", "b.mov")
write(existing, b"someone else's b\n", 1_500_000_000_000_000_000)
before = snapshot(destination)
status, out, err = tool.run(["offload", card, destination])
check(status == 1, f"existing different file: exit {status}, expected 1")
check(mentions(out + err, "sub/b.mov"), f"existing different file not named: {out + err!r}")
after = snapshot(destination)
check(after.get(b"CARD/sub/b.mov") == before[b"CARD/sub/b.mov"],
      f"existing different file changed: {before[b'CARD/sub/b.mov']} -> "
      f"{after.get(b'CARD/sub/b.mov')}")
check(os.path.isfile(os.path.join(destination, "CARD", "a.mov"))
      and same_bytes(os.path.join(card, "a.mov"), os.path.join(destination, "CARD", "a.mov")),
      "existing different file: the other file was not copied")
check(not os.path.isdir(os.path.join(destination, "CARD", "ascmhl")) or not any(
    name.endswith(".mhl") for name in os.listdir(os.path.join(destination, "CARD", "ascmhl"))),
    "existing different file: a generation was written where a file is not proven")

finish(work)
