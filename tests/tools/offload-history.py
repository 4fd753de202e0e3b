#!/usr/bin/env python3
"""keoutil offload of a source that has an ASC MHL history (made with
`keoutil mhl create`), after one file was added and one changed: the history
is carried over to each destination unchanged, and each appends generation
0002 that records the unchanged files as verified, the added one as
original and the changed one as failed, which fails the offload. Then a
new offload onto the first destination, a finished copy, appends 0003 to
its history, which verifies what 0002 knows (the added file too), while a
destination holding a history that is not the source's is refused and left
as it was.

  offload-history.py KEOUTIL SCHEMA_FOLDER WORK_FOLDER [--sanitized]
"""
import os

from offload_support import (Tool, arguments, check, check_history, finish, hash_file,
                             history_snapshot, make_work, mentions, same_bytes, snapshot,
                             snapshot_differences, write)

KEOUTIL, SCHEMAS, PARENT, _ = arguments()
work = make_work(PARENT)
tool = Tool(KEOUTIL, work)
card = os.path.join(work, "B002")
unchanged = ["A.mov", "sub/B.mov", "sub/deeper/C.mov"]
for number, path in enumerate(unchanged + ["sub/changed.mov"]):
    write(os.path.join(card, path), b"clip %d\n" % number * (number + 1), 1_600_000_000_000_000_000)
status, out, err = tool.run(["mhl", "create", card])
check(status == 0, f"mhl create: exit {status}: {err!r}")
source_history = history_snapshot(card)
check(len([path for path in source_history if path.endswith(b".mhl")]) == 1,
      f"mhl create made {sorted(source_history)}")

write(os.path.join(card, "sub", "changed.mov"), b"CLIP 3\n" * 4)  # same size, other bytes
write(os.path.join(card, "added.mov"), b"added after the history\n")
destinations = [os.path.join(work, "raid"), os.path.join(work, "shuttle")]
for destination in destinations:
    os.mkdir(destination)
before = snapshot(card)
status, out, err = tool.run(["offload", card, *destinations])
check(status == 1, f"offload: exit {status}, expected 1 for the changed file")
check(mentions(out + err, "sub/changed.mov"), f"the changed file is not named: {out + err!r}")
changes = snapshot_differences(before, snapshot(card))
check(changes == [], f"the source changed: {changes}")

expected_actions = {**{path: "verified" for path in unchanged}, "added.mov": "original",
                    "sub/changed.mov": "failed"}
for destination in destinations:
    target = os.path.join(destination, "B002")
    for path in expected_actions:
        check(os.path.isfile(os.path.join(target, path))
              and same_bytes(os.path.join(card, path), os.path.join(target, path)),
              f"{target}: {path} not copied as it is")
    carried = history_snapshot(target)
    for path, entry in source_history.items():
        if path.endswith(b".mhl"):
            check(carried.get(path, (None,) * 4)[3] == entry[3],
                  f"{target}: {path!r} not carried over as it was")
    manifest = check_history(target, target, "B002", SCHEMAS, 2)
    if manifest is None:
        continue
    check(manifest["process"] == "transfer", f"{target}: process {manifest['process']}")
    recorded = {path: record["hashes"] for path, record in manifest["files"].items()}
    check(set(recorded) == set(expected_actions), f"{target}: 0002 records {sorted(recorded)}")
    for path, action in expected_actions.items():
        xxh64 = hash_file(os.path.join(card, path), ["xxh64"])["xxh64"]
        got = recorded.get(path, {}).get("xxh64")
        check(got == (xxh64, action),
              f"{target}: 0002 records {path} as {got}, expected {(xxh64, action)}")

# ---- a new offload onto a finished copy, beside a foreign history ----
foreign = os.path.join(work, "foreign")
write(os.path.join(foreign, "B002", "other.mov"), b"another card\n")
status, out, err = tool.run(["mhl", "create", os.path.join(foreign, "B002")])
check(status == 0, f"mhl create of the foreign history: exit {status}: {err!r}")
foreign_before = snapshot(foreign)
status, out, err = tool.run(["offload", card, destinations[0], foreign])
check(status == 1, f"offload again: exit {status}, expected 1")
check(any(b"does not extend the source's" in line
          and mentions(line, os.path.join(foreign, "B002", "ascmhl")) for line in err.split(b"\n")),
      f"offload again: the foreign history is not named as refused: {err!r}")
changes = snapshot_differences(foreign_before, snapshot(foreign))
check(changes == [], f"offload again: the refused destination changed: {changes}")
target = os.path.join(destinations[0], "B002")
manifest = check_history(f"offload again, {target}", target, "B002", SCHEMAS, 3)
if manifest is not None:
    for path, action in {**expected_actions, "added.mov": "verified"}.items():
        xxh64 = hash_file(os.path.join(card, path), ["xxh64"])["xxh64"]
        got = manifest["files"].get(path, {}).get("hashes", {}).get("xxh64")
        check(got == (xxh64, action),
              f"{target}: 0003 records {path} as {got}, expected {(xxh64, action)}")

finish(work)
