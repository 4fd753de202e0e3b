#!/usr/bin/env python3
"""keoutil mhl on trees made here. On a history: create, then verify after a
byte flipped, a file deleted and one added (each named, exit 1), diff and
info, with a name that must be escaped and names no manifest can hold. On a
stand-alone manifest: create --output (never over a file), verify, diff and
info, its scope derived or given with --root. JSON Lines parsed, manifests
validated against the schemas, the library's log read, bad usage refused.

  mhl-command.py KEOUTIL SCHEMA_FOLDER
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

KEOUTIL, SCHEMAS = sys.argv[1], sys.argv[2]
TIMEOUT = 60
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what, file=sys.stderr)
    return condition


work = tempfile.mkdtemp(prefix="keoutil-mhl-")
os.chmod(work, 0o755)
LOG = os.path.join(work, "log")
os.mkdir(LOG)
ENV = dict(os.environ, KEOUTIL_LOG_FOLDER=LOG, TZ="UTC")
# Root reads every file: the unreadable cases run as nobody, with a log of its own.
IS_ROOT = os.geteuid() == 0
NOBODY_LOG = os.path.join(work, "log-nobody")
os.mkdir(NOBODY_LOG)
os.chmod(NOBODY_LOG, 0o777)


def run(*args, as_nobody=False):
    """Exit status, standard output and standard error (bytes)."""
    command, env = [KEOUTIL, *map(os.fsencode, args)], ENV
    if as_nobody and IS_ROOT:
        command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", *command]
        env = dict(ENV, KEOUTIL_LOG_FOLDER=NOBODY_LOG)
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=TIMEOUT, env=env)
    except subprocess.TimeoutExpired:
        check(False, f"{args} did not end within {TIMEOUT} s")
        return None, b"", b""
    return done.returncode, done.stdout, done.stderr


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def escaped(path):
    """A path as keoutil writes it in a line (NameText.h), and whether it was escaped."""
    out = bytearray()
    text = path.decode("utf-8", "surrogateescape")
    for char in text:
        code = ord(char)
        if char in "\\\n\t\r":
            out += {"\\": b"\\\\", "\n": b"\\n", "\t": b"\\t", "\r": b"\\r"}[char]
        elif 0xDC80 <= code <= 0xDCFF:
            out += b"\\%03o" % (code - 0xDC00)
        elif code < 0x20 or code == 0x7F:
            out += b"\\%03o" % code
        else:
            out += char.encode()
    return bytes(out), bytes(out) != path


def lines(pairs):
    """The lines verify or diff print for (path, word) pairs, in path order."""
    out = b""
    for path, word in sorted(pairs):
        text, was_escaped = escaped(path)
        out += (b"\\" if was_escaped else b"") + text + b": " + word + b"\n"
    return out


def generations(root):
    folder = os.path.join(root, "ascmhl")
    return sorted(name for name in os.listdir(folder) if name.endswith(".mhl")) \
        if os.path.isdir(folder) else []


def validate(path, schema):
    if not shutil.which("xmllint") or not os.path.isfile(os.path.join(SCHEMAS, schema)):
        return
    done = subprocess.run(["xmllint", "--noout", "--nonet", "--schema",
                           os.path.join(SCHEMAS, schema), path],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    check(done.returncode == 0, f"{path} against {schema}: {done.stdout!r}")


def validate_history(root):
    for name in generations(root):
        validate(os.path.join(root, "ascmhl", name), "ASCMHL.xsd")
    validate(os.path.join(root, "ascmhl", "ascmhl_chain.xml"), "ASCMHLDirectory.xsd")


# ---- a history ----
card = os.path.join(work, "A001")
files = {b"CLIPS/A001C001.MXF": b"first clip\n" * 1000, b"CLIPS/A001C002.MXF": b"second clip\n",
         b"CLIPS/new\nline.MXF": b"a name with a line feed\n", b"back\\slash.XML": b"<x/>\n",
         b"AUDIO/A001.WAV": b"audio\n"}
unsafe = [b"caf\xe9.MXF", b"CLIPS/bell\x07.MXF"]
for path, data in files.items():
    write(os.path.join(os.fsencode(card), path), data)
for path in unsafe:
    write(os.path.join(os.fsencode(card), path), b"no manifest holds this name\n")
write(os.path.join(card, ".DS_Store"), b"ignored by default\n")

status, out, err = run("mhl", "create", card)
check(status == 0, f"create: exit {status}, {err!r}")
made = generations(card)
check(len(made) == 1 and made[0].startswith("0001_A001_"), f"create made {made}")
check(out.endswith(b": 5 files recorded (5 original, 0 verified, 0 failed), 2 not recorded: "
                   b"their names cannot be held by a manifest\n"), f"create said {out!r}")
for path in unsafe:
    check(escaped(path)[0] + b": not recorded" in out, f"create does not name {path!r}: {out!r}")
validate_history(card)

status, out, err = run("mhl", "verify", card)
check(status == 0 and err == b"", f"verify: exit {status}, {err!r}")
check(out == lines([(path, b"OK") for path in files] +
                   [(path, b"NEW (a manifest cannot hold this name: it is not UTF-8 or holds a "
                           b"character XML does not allow)") for path in unsafe]),
      f"verify printed {out!r}")
check(len(generations(card)) == 2, f"verify appended no generation: {generations(card)}")

# One byte flipped, one file deleted, one added.
flipped, deleted, added = b"CLIPS/A001C001.MXF", b"CLIPS/new\nline.MXF", b"CLIPS/A001C003.MXF"
data = bytearray(files[flipped])
data[5000] ^= 0x01
write(os.path.join(os.fsencode(card), flipped), bytes(data))
os.remove(os.path.join(os.fsencode(card), deleted))
write(os.path.join(os.fsencode(card), added), b"added later\n")
for path in unsafe:
    os.remove(os.path.join(os.fsencode(card), path))
status, out, err = run("mhl", "verify", card)
expected = {path: b"OK" for path in files}
expected.update({flipped: b"FAILED", deleted: b"MISSING", added: b"NEW"})
check(status == 1, f"verify after changes: exit {status}")
check(out == lines(expected.items()), f"verify after changes printed {out!r}")
check(err == b"keoutil: mhl verify: 2 of 5 files FAILED: 1 did not match, 1 missing, "
             b"0 could not be read\n", f"verify after changes: {err!r}")
check(len(generations(card)) == 3, f"generations {generations(card)}")
validate_history(card)

status, out, err = run("mhl", "verify", card, "--json")
records = [json.loads(line) for line in out.splitlines()]
by_path = {record["path"]: record for record in records if record["type"] == "file"}
check(status == 1 and records[-1]["type"] == "summary" and records[-1]["succeeded"] is False
      and records[-1]["counts"]["failed"] == 1 and records[-1]["counts"]["missing"] == 1
      and records[-1]["counts"]["new"] == 1, f"verify --json summary {records[-1:]}")
record = by_path.get(flipped.decode(), {})
check(record.get("status") == "failed" and record["hashes"]["xxh64"] != record["expected"]["xxh64"],
      f"verify --json of the flipped file: {record}")
check(by_path.get(deleted.decode(), {}).get("status") == "missing", f"verify --json: {by_path}")

status, out, err = run("mhl", "diff", card)
check(status == 1 and out == lines([(deleted, b"MISSING"), (added, b"NEW")]),
      f"diff: exit {status}, {out!r}")
check(err == b"keoutil: mhl diff: 1 file missing, 0 could not be read\n", f"diff: {err!r}")
write(os.path.join(os.fsencode(card), deleted), files[deleted])
status, out, err = run("mhl", "diff", card)
check(status == 0 and out == lines([(added, b"NEW")]) and err == b"",
      f"diff with only a new file: exit {status}, {out!r}, {err!r}")
check(len(generations(card)) == 4, "diff wrote a generation" if len(generations(card)) > 4 else
      f"generations {generations(card)}")

status, out, err = run("mhl", "info", card)
check(status == 0 and out.count(b"generation ") == 4 and b"process in-place" in out
      and b"5 files: 5 original, 0 verified, 0 failed; 2 directory hashes, root hash" in out
      and b"4 files: 0 original, 3 verified, 1 failed; 0 directory hashes, no root hash" in out,
      f"info: exit {status}, {out!r}")
status, out, err = run("mhl", "info", card, "--json")
described = [json.loads(line) for line in out.splitlines()]
check([g["sequence"] for g in described] == [1, 2, 3, 4]
      and described[0]["files"]["original"] == 5 and described[2]["files"]["failed"] == 1
      and described[0]["tool"] == "keoutil" and all(g["process"] == "in-place" for g in described),
      f"info --json: {described}")

# A second create knows the history: verified, failed, and the new file original.
status, out, err = run("mhl", "create", card, "--hash", "md5,xxh3")
check(status == 1 and lines([(flipped, b"FAILED")]) in out
      and out.endswith(b": 6 files recorded (1 original, 4 verified, 1 failed)\n"),
      f"create over the history: exit {status}, {out!r}")
validate_history(card)

# ---- a stand-alone manifest ----
loose = os.path.join(work, "B001")
for path, data in files.items():
    write(os.path.join(os.fsencode(loose), path), data)
manifest = os.path.join(loose, "B001.mhl")
status, out, err = run("mhl", "create", loose, "--output", manifest)
check(status == 0 and os.path.isfile(manifest) and not os.path.exists(os.path.join(loose, "ascmhl")),
      f"create --output: exit {status}, {err!r}")
validate(manifest, "ASCMHL.xsd")
with open(manifest, "rb") as kept:
    kept_bytes = kept.read()
status, out, err = run("mhl", "create", loose, "--output", manifest)
check(status == 1 and manifest.encode() in err and b"already exists" in err,
      f"create --output over a file: exit {status}, {err!r}")
check(open(manifest, "rb").read() == kept_bytes, "create --output replaced the manifest")

write(os.path.join(os.fsencode(loose), flipped), bytes(data))
status, out, err = run("mhl", "verify", manifest)
expected = {path: b"OK" for path in files}
expected[flipped] = b"FAILED"
check(status == 1 and out == lines(expected.items()), f"verify MANIFEST: exit {status}, {out!r}")
check(not os.path.exists(os.path.join(loose, "ascmhl")), "verify MANIFEST appended a generation")

away = os.path.join(work, "elsewhere", "B001.mhl")
os.makedirs(os.path.dirname(away))
shutil.move(manifest, away)
status, out, err = run("mhl", "verify", away, "--root", loose)
check(status == 1 and out == lines(expected.items()), f"verify --root: exit {status}, {out!r}")
status, out, err = run("mhl", "diff", away)
check(status == 1 and out == lines([(path, b"MISSING") for path in files]),
      f"diff of a manifest away from its folder: exit {status}, {out!r}")
status, out, err = run("mhl", "diff", away, "--root", loose)
check(status == 0 and out == b"", f"diff --root: exit {status}, {out!r}, {err!r}")
os.makedirs(os.path.join(loose, "ascmhl"))
inside = os.path.join(loose, "ascmhl", "B001.mhl")
shutil.copy(away, inside)
status, out, err = run("mhl", "diff", inside)
check(status == 0 and out == b"", f"diff of a manifest in ascmhl/: exit {status}, {out!r}, {err!r}")
status, out, err = run("mhl", "info", away)
check(status == 0 and out.startswith(b"manifest: B001.mhl\n")
      and b"5 files: 5 original, 0 verified, 0 failed" in out, f"info MANIFEST: {out!r}")

# ---- a file that cannot be read, on a history that cannot be written ----
locked = os.path.join(work, "C001")
write(os.path.join(locked, "open.MXF"), b"anyone reads this\n")
write(os.path.join(locked, "secret.MXF"), b"no one reads this\n")
status, out, err = run("mhl", "create", locked)
check(status == 0, f"create {locked}: exit {status}, {err!r}")
os.chmod(os.path.join(locked, "secret.MXF"), 0)
status, out, err = run("mhl", "verify", locked, as_nobody=True)
check(status == 1 and out == b"open.MXF: OK\nsecret.MXF: FAILED open or read\n",
      f"verify of an unreadable file: exit {status}, {out!r}")
check(b"keoutil: mhl verify: secret.MXF: Permission denied\n" in err
      and b"1 of 2 files FAILED: 0 did not match, 0 missing, 1 could not be read" in err,
      f"verify of an unreadable file: {err!r}")
if IS_ROOT:  # nobody cannot write the history either: the results are not recorded, and it says so
    check(b"keoutil: mhl verify: " + os.path.join(locked, "ascmhl").encode() in err
          and len(generations(locked)) == 1, f"verify on a history nobody can write: {err!r}")

# ---- refused ----
for args, expected_status, named in [
        (["mhl", "create", card, "--hash", "xxh64,crc32"], 2, b"crc32"),
        (["mhl"], 2, b"keoutil mhl --help"),
        (["mhl", "verify"], 2, b"keoutil mhl verify --help"),
        (["mhl", "verify", card, "--root", loose], 1, card.encode()),
        (["mhl", "verify", os.path.join(work, "nowhere")], 1, b"No such file or directory"),
        (["mhl", "verify", os.path.dirname(away)], 1, b"no ASC MHL history"),
        (["mhl", "info", os.path.join(work, "elsewhere")], 1, b"no ASC MHL history"),
        (["mhl", "create", away], 1, away.encode())]:
    before = generations(card)
    status, out, err = run(*args)
    check(status == expected_status and named in err,
          f"{args}: exit {status}, expected {expected_status}, {err!r}")
    check(generations(card) == before, f"{args} wrote a generation")

# ---- the library's log ----
log = b"".join(open(os.path.join(LOG, name), "rb").read() for name in os.listdir(LOG))
check(b"\tkeoutil mhl verify\tmhl verify " + card.encode() in log
      and b"\tkeoutil mhl verify\tCLIPS/A001C001.MXF: failed" in log
      and b"; FAILED" in log,
      f"the log lacks verify's lines: {log[-600:]!r}")

shutil.rmtree(work)
print(f"{len(failures)} failed" if failures else "all checks passed", file=sys.stderr)
sys.exit(1 if failures else 0)
