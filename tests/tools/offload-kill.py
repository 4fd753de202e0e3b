#!/usr/bin/env python3
"""keoutil offload killed (SIGKILL) at ten points spread over a run of large
files to two destinations on disk, and once as it says it wrote the last
destination's manifest, then run again to its end. After each kill every
file under its final name is byte for byte its source; the run that resumes
ends with exit 0 and leaves what an uninterrupted run leaves (the same
files, bytes, modification times and manifest records, one generation),
with no temp and no journal, and without copying again what was proven
before the kill (same inode and change time, reported as already proven).
The one exception is a kill as the journals are removed at the very end,
which only comes once every journal says its destination is complete: a
destination left with its generation and no journal is a finished copy to
the next run, which appends one more generation of the same hashes, verified.

  offload-kill.py KEOUTIL SCHEMA_FOLDER WORK_FOLDER [--sanitized]
"""
import os
import pty
import shutil
import signal
import subprocess
import sys
import time

from offload_support import (Tool, arguments, check, copies_differing, event_kind, event_path,
                             fail, final_files, finish, generations, hash_records, journal_path,
                             json_events, leftovers, make_work, random_bytes, read_manifest, temps,
                             write)

KEOUTIL, _, PARENT, _ = arguments()
work = make_work(PARENT)
tool = Tool(KEOUTIL, work, timeout=300)
card = os.path.join(work, "D004")
MiB = 1 << 20
# Twelve files of 9 to 17 MiB, each larger than the copy buffer, so kills
# land inside files. The kills follow the measured run, however slow.
for number in range(12):
    size = (9 + (number * 8) // 11) * MiB + number
    write(os.path.join(card, "CLIPS" if number % 2 else "AUDIO", f"clip{number:02}.mov"),
          random_bytes(size, 100 + number), 1_700_000_000_000_000_000 + number * 1_000_000_007)
write(os.path.join(card, "card.xml"), b"<card/>\n", 1_700_000_000_000_000_000)
# The card's own pages on disk first, so that no run pays for writing them.
os.sync()


def destinations(label):
    paths = [os.path.join(work, label, name) for name in ("raid", "shuttle")]
    for path in paths:
        os.makedirs(path)
    return paths


def command(targets):
    return ["offload", card, *targets, "--json"]


def state(target):
    """{final-named file: (inode, change time, mtime)}."""
    return {path: (info.st_ino, info.st_ctime_ns, info.st_mtime_ns)
            for path, info in final_files(target).items()}


def latest_records(target):
    names = generations(target)
    return hash_records(read_manifest(os.path.join(target, "ascmhl", names[-1]))) if names else None


def verified(records):
    """Hash records as a later generation of the same files has them."""
    label = lambda hashes: {name: (text, "verified") for name, (text, _) in hashes.items()}
    files, folders, root = records
    return ({path: (size, label(hashes)) for path, (size, hashes) in files.items()},
            {path: {part: label(record[part]) for part in record} for path, record in folders.items()},
            {part: label(root[part]) for part in root})


# ---- the uninterrupted run, twice: the kills are spread over the shorter ----
durations = []
for label in ("warm-up", "reference"):
    reference = destinations(label)
    started = time.monotonic()
    status, out, err = tool.run(command(reference))
    durations.append(time.monotonic() - started)
    check(status == 0, f"uninterrupted run: exit {status}: {err!r}")
shutil.rmtree(os.path.join(work, "warm-up"))
duration = min(durations)
expected = {path: info[2] for path, info in state(os.path.join(reference[0], "D004")).items()}
expected_records = latest_records(os.path.join(reference[0], "D004"))
check(expected_records is not None, "uninterrupted run: no generation")
print(f"offload-kill: uninterrupted runs {durations[0]:.2f} and {durations[1]:.2f} s", file=sys.stderr)



def killed_run(label, fraction):
    """The destinations of a run killed at `fraction` of the shortest run
    seen; a run that ends first is one more measure, and the point is tried
    again at that pace."""
    global duration
    for _ in range(2):
        shutil.rmtree(os.path.join(work, label), ignore_errors=True)
        targets = destinations(label)
        started = time.monotonic()
        process = tool.start(command(targets))
        time.sleep(duration * fraction)
        process.kill()
        process.communicate()
        if process.returncode == -signal.SIGKILL:
            return targets
        duration = min(duration, time.monotonic() - started)
        print(f"offload-kill: the run ended before the kill at {fraction:.2f}", file=sys.stderr)
    shutil.rmtree(os.path.join(work, label), ignore_errors=True)
    return None


def killed_at_last_manifest(label):
    """The destinations of a run killed as it says it wrote the last
    destination's manifest: the first destination is complete, the last
    not yet. Its output goes to a terminal, so that each line comes as it
    is said."""
    targets = destinations(label)
    leader, follower = pty.openpty()
    process = subprocess.Popen(tool.command(command(targets)), stdout=follower, stderr=follower,
                               env=tool.env)
    os.close(follower)
    said = b""
    while said.count(b'"type": "manifest"') < 2:
        try:
            chunk = os.read(leader, 65536)
        except OSError:  # the terminal closed: the run ended
            break
        if not chunk:
            break
        said += chunk
    process.kill()
    process.wait()
    os.close(leader)
    if process.returncode == -signal.SIGKILL:
        return targets
    print("offload-kill: the run ended before the kill at its last manifest", file=sys.stderr)
    shutil.rmtree(os.path.join(work, label), ignore_errors=True)
    return None


def says_complete(target):
    """Whether the journal of target ends saying its destination is complete."""
    with open(journal_path(target, "D004"), "rb") as journal:
        lines = [line for line in journal.read().split(b"\n") if line]
    return bool(lines) and lines[-1].startswith(b"complete ")


# ---- killed at ten fractions of it and at its last manifest, then resumed ----
landed = 0
resume_seconds = []
for point in range(11):
    fraction = (point + 0.5) / 10
    label = f"kill-{point}"
    at = f"{fraction:.2f}" if point < 10 else "the last manifest"
    targets = killed_run(label, fraction) if point < 10 else killed_at_last_manifest(label)
    if targets is None:
        continue
    landed += point < 10
    before, ended = {}, {}
    for destination in targets:
        target = os.path.join(destination, "D004")
        if not os.path.isdir(target):
            continue
        journal = os.path.lexists(journal_path(target, "D004"))
        print(f"offload-kill: killed at {at}: {len(final_files(target))} files under "
              f"their final names, {len(temps(target))} temps, {len(generations(target))} "
              f"generations, {int(journal)} journal in {destination}", file=sys.stderr)
        check(copies_differing(card, target) == [],
              f"{label}: after the kill at {at}, {copies_differing(card, target)} differ")
        before[destination] = state(target)
        # Its generation written and its journal gone: the run was removing
        # the journals, and the next run takes this one for a finished copy.
        ended[destination] = bool(generations(target)) and not journal
    if any(ended.values()):
        unfinished = [destination for destination in targets if not ended.get(destination)
                      and not says_complete(os.path.join(destination, "D004"))]
        check(unfinished == [], f"{label}: after the kill at {at}, a journal was gone while "
              f"{unfinished} had not completed")

    started = time.monotonic()
    status, out, err = tool.run(command(targets))
    resume_seconds.append(time.monotonic() - started)
    check(status == 0, f"{label}: the resumed run exits {status}: {err!r}")
    already = {event_path(event) for event in json_events(out)
               if event_kind(event) == "already-proven"}
    for destination in targets:
        target = os.path.join(destination, "D004")
        after = state(target)
        check({path: info[2] for path, info in after.items()} == expected,
              f"{label}: {target} files and mtimes differ from the uninterrupted run's")
        differing = copies_differing(card, target)
        check(differing == [], f"{label}: {differing} differ")
        check(leftovers(target, "D004") == [], f"{label}: left behind {leftovers(target, 'D004')}")
        done = ended.get(destination, False)
        check(len(generations(target)) == 1 + done, f"{label}: generations {generations(target)}"
              + (" after a kill as the journals were removed" if done else ""))
        if done:
            check(latest_records(target) == verified(expected_records),
                  f"{label}: {target} manifest records are not the uninterrupted run's, verified")
        else:
            check(latest_records(target) == expected_records,
                  f"{label}: {target} manifest records differ from the uninterrupted run's")
        for path, info in before.get(destination, {}).items():
            if info[2] != expected[path]:
                continue  # renamed before its time was set: the resumed run may mend it
            check(after.get(path) == info, f"{label}: {target}/{path.decode()} proven before the "
                  f"kill was written again (inode, ctime, mtime {info} -> {after.get(path)})")
            check(path in already, f"{label}: {path.decode()} proven before the kill is not reported "
                  "already-proven")
    shutil.rmtree(os.path.join(work, label), ignore_errors=True)

print(f"offload-kill: {landed} of 10 kills landed inside a run; resumed runs "
      f"{', '.join(f'{seconds:.2f}' for seconds in resume_seconds)} s", file=sys.stderr)
if landed < 5:
    fail(f"only {landed} of 10 kills landed inside a run: the runs are too short to test this")
finish(work)
