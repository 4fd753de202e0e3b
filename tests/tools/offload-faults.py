#!/usr/bin/env python3
"""keoutil offload when things go wrong: a destination that fills up (a
small tmpfs, as root), a copy corrupted on its way to destination 0 and a
source file that cannot be read (the tool's test-only fault switch
KEOUTIL_OFFLOAD_FAULT). Each fails the run (exit 1) with a message that
names what failed; what can be finished is finished and proven; nothing
under a final name differs from its source, no temp is left behind and no
manifest claims a file that is not there. The full destination keeps the
files it proved before it filled up.

  offload-faults.py KEOUTIL SCHEMA_FOLDER WORK_FOLDER [--sanitized]
"""
import os
import subprocess
import sys

from offload_support import (Tool, arguments, check, check_history, copies_differing, final_files,
                             finish, generations, make_work, mentions, random_bytes,
                             read_manifest, snapshot, snapshot_differences, temps, write)

KEOUTIL, SCHEMAS, PARENT, _ = arguments()
work = make_work(PARENT)
tool = Tool(KEOUTIL, work)
card = os.path.join(work, "C003")
MiB = 1 << 20
files = {"CLIPS/one.mov": random_bytes(6 * MiB, 11), "CLIPS/two.mov": random_bytes(3 * MiB + 7, 12),
         "CLIPS/three.mov": random_bytes(6 * MiB, 13), "CLIPS/four.mov": random_bytes(6 * MiB, 14),
         "CLIPS/five.mov": random_bytes(6 * MiB, 15), "meta.xml": b"<meta/>\n", "empty.bin": b""}
for path, data in files.items():
    write(os.path.join(card, path), data)
source = snapshot(card)


def fresh_destinations(label, count):
    paths = [os.path.join(work, f"{label}-{number}") for number in range(count)]
    for path in paths:
        os.mkdir(path)
    return paths


def recorded_files(target):
    names = generations(target)
    return set(read_manifest(os.path.join(target, "ascmhl", names[-1]))["files"]) if names else set()


def check_finished(label, target, source=card, source_files=files):
    """A destination where every file was proven: all there, alike, recorded."""
    check(copies_differing(source, target) == [], f"{label}: {target} differs from the source")
    check(set(final_files(target)) == {path.encode() for path in source_files},
          f"{label}: {target} holds {sorted(final_files(target))}")
    manifest = check_history(label, target, os.path.basename(source), SCHEMAS, 1)
    if manifest is not None:
        check(set(manifest["files"]) == set(source_files),
              f"{label}: {target} records {sorted(manifest['files'])}")


def check_claims(label, target):
    """Whatever a generation there records is there under its final name."""
    present = {path.decode() for path in final_files(target)}
    claimed = recorded_files(target)
    check(claimed <= present, f"{label}: {target} records {sorted(claimed - present)}, not there")


# ---- a destination that fills up ----
# Three small files first, then one larger than the whole tmpfs: those are
# proven there before it fills, and stay.
full_card = os.path.join(work, "F006")
small_files = {"a.xml": b"<a/>\n", "b.bin": random_bytes(100_000, 21), "c.xml": b"<c/>\n"}
full_files = {**small_files, "z.mov": random_bytes(16 * MiB, 22)}
for path, data in full_files.items():
    write(os.path.join(full_card, path), data)


def full_destination():
    if os.geteuid() != 0:
        print("offload-faults: not root, no tmpfs: the full destination is not tested",
              file=sys.stderr)
        return
    small = os.path.join(work, "small")
    os.mkdir(small)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=14m", "tmpfs", small],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if mounted.returncode != 0:
        print(f"offload-faults: mount -t tmpfs failed ({mounted.stdout.decode().strip()}): "
              "the full destination is not tested", file=sys.stderr)
        return
    try:
        disk = fresh_destinations("full", 1)[0]
        status, out, err = tool.run(["offload", full_card, small, disk])
        check(status == 1, f"full destination: exit {status}, expected 1")
        target = os.path.join(small, "F006")
        check(any(b"No space left on device" in line and mentions(line, os.path.join(target, "z.mov"))
                  for line in err.split(b"\n")),
              f"full destination: no line names {target}/z.mov with 'No space left on device': "
              f"{err!r}")
        check_finished("full destination, the other one", os.path.join(disk, "F006"), full_card,
                       full_files)
        check(set(final_files(target)) == {path.encode() for path in small_files},
              f"full destination: it keeps {sorted(final_files(target))}, expected the files "
              f"proven before it filled, {sorted(small_files)}")
        check(copies_differing(full_card, target) == [],
              f"full destination: final-named files differ: {copies_differing(full_card, target)}")
        check(temps(target) == [], f"full destination: temps left behind: {temps(target)}")
        check(generations(target) == [],
              f"full destination: generations {generations(target)} written")
    finally:
        subprocess.run(["umount", small], check=False)


full_destination()

# ---- a copy corrupted on its way to destination 0 ----
destinations = fresh_destinations("corrupt", 2)
status, out, err = tool.run(["offload", card, *destinations], fault="corrupt:CLIPS/two.mov")
check(status == 1, f"corrupt: exit {status}, expected 1")
check(mentions(out + err, "CLIPS/two.mov"), f"corrupt: the file is not named: {out + err!r}")
target = os.path.join(destinations[0], "C003")
check(not os.path.lexists(os.path.join(target, "CLIPS", "two.mov")),
      "corrupt: the corrupted copy has its final name")
check(copies_differing(card, target) == [], f"corrupt: {copies_differing(card, target)} differ")
check(set(final_files(target)) == {path.encode() for path in files} - {b"CLIPS/two.mov"},
      f"corrupt: destination 0 holds {sorted(final_files(target))}")
check(temps(target) == [], f"corrupt: temps left behind: {temps(target)}")
check_claims("corrupt", target)
check_finished("corrupt, destination 1", os.path.join(destinations[1], "C003"))

# ---- a source file that cannot be read ----
destinations = fresh_destinations("fail-read", 2)
status, out, err = tool.run(["offload", card, *destinations], fault="fail-read:CLIPS/two.mov")
check(status == 1, f"fail-read: exit {status}, expected 1")
check(mentions(out + err, "CLIPS/two.mov"), f"fail-read: the file is not named: {out + err!r}")
for destination in destinations:
    target = os.path.join(destination, "C003")
    check(set(final_files(target)) == {path.encode() for path in files} - {b"CLIPS/two.mov"},
          f"fail-read: {target} holds {sorted(final_files(target))}")
    check(copies_differing(card, target) == [], f"fail-read: {copies_differing(card, target)} differ")
    check(temps(target) == [], f"fail-read: temps left behind: {temps(target)}")
    check_claims("fail-read", target)

check(snapshot_differences(source, snapshot(card)) == [], "the source changed")
finish(work)
