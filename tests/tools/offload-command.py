#!/usr/bin/env python3
"""keoutil offload's command layer: every refused argument (a destination
inside the source, the source inside a destination, one destination named
twice, a destination that is a file, a missing source) exits 1 naming the
path and writes nothing; bad usage exits 2; a card offloaded to two folders
ends its summary with the verdict, names what it skipped and could not
record, and its JSON Lines form has an object per file on each destination
and a summary; `mhl verify` then finds every copy OK. The library's log
holds the run.

  offload-command.py KEOUTIL SCHEMA_FOLDER
"""
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile

KEOUTIL = sys.argv[1]
TIMEOUT = 120
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what, file=sys.stderr)
    return condition


work = tempfile.mkdtemp(prefix="keoutil-offload-command-")
LOG = os.path.join(work, "log")
os.mkdir(LOG)
ENV = dict(os.environ, KEOUTIL_LOG_FOLDER=LOG, TZ="UTC")
ENV.pop("KEOUTIL_OFFLOAD_FAULT", None)


def run(*args):
    try:
        done = subprocess.run([KEOUTIL, *map(os.fsencode, args)], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=TIMEOUT, env=ENV)
    except subprocess.TimeoutExpired:
        check(False, f"{args} did not end within {TIMEOUT} s")
        return None, b"", b""
    return done.returncode, done.stdout, done.stderr


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def snapshot(root):
    """{path: (kind, bytes or link target)} of everything below root."""
    shot = {}
    for folder, names, files in os.walk(os.fsencode(root)):
        for name in names + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            if stat.S_ISREG(info.st_mode):
                shot[path] = ("file", open(path, "rb").read())
            elif stat.S_ISLNK(info.st_mode):
                shot[path] = ("link", os.readlink(path))
            else:
                shot[path] = ("other", None)
    return shot


tree = os.path.join(work, "tree")
card = os.path.join(tree, "A001")
clips = {b"CLIPS/A001C001.MXF": b"clip one\n" * 5000, b"CLIPS/A001C002.MXF": b"clip two\n",
         b"CARD.XML": b"<card/>\n"}
for path, data in clips.items():
    write(os.path.join(os.fsencode(card), path), data)
unrecordable = b"caf\xe9.MXF"
write(os.path.join(os.fsencode(card), unrecordable), b"latin-1 name\n")
os.symlink("CARD.XML", os.path.join(card, "link.XML"))
for folder in ("raid", "shuttle", os.path.join("holder", "inner")):
    os.makedirs(os.path.join(tree, folder))
write(os.path.join(tree, "a file"), b"not a folder\n")
t = lambda *parts: os.path.join(tree, *parts)

for what, args, named, expected_status in [
        ("destination inside the source", [card, t("A001", "CLIPS")], t("A001", "CLIPS"), 1),
        ("source inside a destination", [t("holder", "inner"), t("raid"), t("holder")],
         t("holder"), 1),
        ("same destination twice", [card, t("raid"), t("shuttle"), t("raid")], t("raid"), 1),
        ("destination is a file", [card, t("a file")], t("a file"), 1),
        ("missing source", [t("no card"), t("raid")], t("no card"), 1),
        ("unknown hash format", [card, t("raid"), "--hash", "xxh64,crc32"], "crc32", 2),
        ("no destination", [card], "DEST", 2)]:
    before = snapshot(tree)
    status, out, err = run("offload", *args)
    check(status == expected_status, f"{what}: exit {status}, expected {expected_status}, {err!r}")
    check(named.encode() in err, f"{what}: the message does not name {named!r}: {err!r}")
    check(out == b"", f"{what}: printed {out!r}")
    check(snapshot(tree) == before, f"{what}: something was written")

status, out, err = run("offload", card, t("raid"), t("shuttle"), "--hash", "xxh64,md5",
                       "--author", "Data Wrangler", "--comment", "day 1")
check(status == 0, f"offload: exit {status}, {err!r}")
verdict = out.splitlines()[-1] if out else b""
check(verdict.startswith(b"4 files, ") and verdict.endswith(b", verified on 2 of 2 destinations"),
      f"offload: the summary does not end with the verdict: {out!r}")
# The summary's lines for what was skipped and not recorded, each naming it.
summary = out.splitlines()
check(any(line.startswith(b"\\") and b"A001/caf\\351.MXF: " in line and b"manifest" in line
          for line in summary), f"offload: the unrecordable name: {out!r}")
check(any(b"A001/link.XML: " in line and b"link" in line.split(b": ", 1)[1] for line in summary),
      f"offload: the link: {out!r}")
for destination in ("raid", "shuttle"):
    target = t(destination, "A001")
    check(os.path.join(target, "ascmhl").encode() in out, f"{target}: no manifest named: {out!r}")
    status, out_verify, err_verify = run("mhl", "verify", target)
    expected = b"".join(sorted(path + b": OK\n" for path in clips)) + \
        b"\\caf\\351.MXF: NEW (a manifest cannot hold this name: it is not UTF-8 or holds a " \
        b"character XML does not allow)\n"
    check(status == 0 and out_verify == expected,
          f"mhl verify {target}: exit {status}, {out_verify!r}, {err_verify!r}")

# In JSON Lines, to two fresh folders: every file proven on each.
for folder in ("raid2", "shuttle2"):
    os.mkdir(t(folder))
status, out, err = run("offload", card, t("raid2"), t("shuttle2"), "--json")
records = [json.loads(line) for line in out.splitlines()]
files = [r for r in records if r.get("type") == "file"]
check(status == 0 and records and records[-1].get("type") == "summary"
      and records[-1].get("succeeded") is True
      and records[-1].get("verdict", "").endswith("verified on 2 of 2 destinations"),
      f"offload --json: exit {status}, summary {records[-1:]}")
native = lambda record, key: (__import__("base64").b64decode(record[key + "_bytes"])
                              if key + "_bytes" in record else record[key].encode())
check(sorted((native(r, "path"), r["destination"], r.get("status")) for r in files)
      == sorted((p, t(d, "A001"), "proven") for p in [*clips, unrecordable]
                for d in ("raid2", "shuttle2")),
      f"offload --json: file objects {files}")
latin = [r for r in records if r.get("type") == "not-recorded"]
check(latin and latin[0].get("path_bytes") == "Y2Fm6S5NWEY=",
      f"offload --json: the unrecordable name's bytes: {latin}")

log = b"".join(open(os.path.join(LOG, name), "rb").read() for name in os.listdir(LOG))
check(b"\tkeoutil offload\toffload " + card.encode() in log
      and b"verified on 2 of 2 destinations; succeeded" in log
      and b"refused: " in log, f"the log lacks offload's lines: {log[-800:]!r}")

shutil.rmtree(work)
print(f"{len(failures)} failed" if failures else "all checks passed", file=sys.stderr)
sys.exit(1 if failures else 0)
