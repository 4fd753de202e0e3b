#!/usr/bin/env python3
"""keoutil scan on a hostile tree made here: link loops, a self-link and a
dangling link, `Reel..2`, a FIFO, a socket, a device node, names with tab,
newline, backslash, quotes and bytes that are not UTF-8, an unreadable folder
and file, and a path 40 levels deep. Both the text and the JSON Lines output
are parsed and checked against the tree as the system lists it: every entry
once with its kind, every regular file with the identifier computed apart from
the library, each problem reported exactly once, every run within its time.

  scan-hostile.py KEOUTIL REFERENCE_UMID_SCRIPT
"""
import base64
import json
import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile

KEOUTIL, REFERENCE = sys.argv[1], sys.argv[2]
TIMEOUT = 30
failures = []


def fail(what):
    failures.append(what)
    print("FAILED:", what, file=sys.stderr)


def run(args, user=None, stdout=subprocess.PIPE):
    """keoutil's exit status, standard output and standard error (bytes)."""
    command = [KEOUTIL, *args]
    env = ENV
    if user:
        command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", *command]
        env = dict(ENV, KEOUTIL_LOG_FOLDER=NOBODY_LOG)
    try:
        done = subprocess.run(command, stdout=stdout, stderr=subprocess.PIPE, timeout=TIMEOUT,
                              env=env)
    except subprocess.TimeoutExpired:
        fail(f"{args} did not end within {TIMEOUT} s")
        return None, b"", b""
    return done.returncode, done.stdout, done.stderr


# ---- the tree ----
work = tempfile.mkdtemp()
os.chmod(work, 0o755)
ENV = dict(os.environ, KEOUTIL_LOG_FOLDER=os.path.join(work, "log"), TZ="UTC")
os.mkdir(ENV["KEOUTIL_LOG_FOLDER"])
# Each user logs in a folder of its own.
NOBODY_LOG = os.path.join(work, "log-nobody")
os.mkdir(NOBODY_LOG)
os.chmod(NOBODY_LOG, 0o777)
top = os.path.join(work, "T")
os.mkdir(top)
is_root = os.geteuid() == 0


def write(path, data):
    with open(path, "wb") as out:
        out.write(data)


os.makedirs(os.path.join(top, "Reel..2", "inner"))
write(os.path.join(top, "Reel..2", "clip.mxf"), b"reel clip\n")
write(os.path.join(top, "Reel..2", "inner", "deeper.mxf"), b"deeper\n")
os.symlink(".", os.path.join(top, "loopA"))
os.symlink(".", os.path.join(top, "loopB"))
os.makedirs(os.path.join(top, "sub"))
os.symlink("..", os.path.join(top, "sub", "back"))
os.symlink("self", os.path.join(top, "self"))
os.symlink("nowhere", os.path.join(top, "dangling"))
os.symlink("Reel..2", os.path.join(top, "linked"))
os.symlink("Reel..2/clip.mxf", os.path.join(top, "tofile.mxf"))
os.mkfifo(os.path.join(top, "fifo"))
unix = socket.socket(socket.AF_UNIX)
os.chdir(top)
unix.bind("sock")
os.chdir(work)
try:
    os.mknod(os.path.join(top, "null"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
except OSError:
    print("scan-hostile: mknod is not permitted here, the tree holds no device node",
          file=sys.stderr)
hostile_names = [b"tab\there.mxf", b"new\nline.mxf", b"back\\slash.mxf", b"quote\"s'.mxf",
                 b"caf\xe9.mxf", b"\\starts.mxf", b"caf\xc3\xa9 ok.mxf"]
for i, name in enumerate(hostile_names):
    write(os.path.join(top.encode(), name), b"hostile %d\n" % i)
os.makedirs(os.path.join(top, "locked"))
write(os.path.join(top, "locked", "hidden.mxf"), b"hidden\n")
write(os.path.join(top, "secret.mxf"), b"secret\n")
# 40 levels of 108-byte names: past the system's path limit.
fd = os.open(top, os.O_RDONLY)
for level in range(40):
    name = ("L%02d" % level).ljust(108, "x")
    os.mkdir(name, dir_fd=fd)
    inner = os.open(name, os.O_RDONLY, dir_fd=fd)
    os.close(fd)
    fd = inner
bottom = os.open("bottom.mxf", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
os.write(bottom, b"at the bottom\n")
os.close(bottom)
os.close(fd)


def reference_umid(dir_fd, name):
    """The identifier of `name` in the folder `dir_fd`, by the reference script."""
    done = subprocess.run([REFERENCE, name], stdout=subprocess.PIPE, check=True,
                          preexec_fn=lambda: os.fchdir(dir_fd))
    return done.stdout[:36].decode()


KINDS = [(stat.S_ISREG, "file"), (stat.S_ISDIR, "directory"), (stat.S_ISLNK, "symlink"),
         (stat.S_ISFIFO, "fifo"), (stat.S_ISSOCK, "socket"), (stat.S_ISCHR, "char-device"),
         (stat.S_ISBLK, "block-device")]


def kind_of(mode):
    return next(name for test, name in KINDS if test(mode))


def expected_tree(readable, follow):
    """{native path: (kind, umid or None)} as the system lists the tree, and
    the set of folders listed; `readable(path)` tells which the user reads."""
    entries, folders = {}, set()
    top_info = os.stat(top)
    pending = [(top.encode() + b"/", os.open(top, os.O_RDONLY), {(top_info.st_ino, top_info.st_dev)})]
    while pending:
        path, fd, ancestors = pending.pop()
        folders.add(path)
        for name in sorted(os.listdir(fd)):
            name = os.fsencode(name)
            info = os.lstat(name, dir_fd=fd)
            kind = kind_of(info.st_mode)
            umid = None
            target = None
            try:
                target = os.stat(name, dir_fd=fd)
            except OSError:
                pass
            reached = target is not None and stat.S_ISREG(target.st_mode)
            if reached and readable(path + name):
                umid = reference_umid(fd, name)
            entries[path + name] = (kind, umid)
            enters = kind == "directory" or (follow and kind == "symlink" and target is not None
                                             and stat.S_ISDIR(target.st_mode))
            if enters and (target.st_ino, target.st_dev) not in ancestors and readable(path + name):
                inner = os.open(name, os.O_RDONLY, dir_fd=fd)
                pending.append((path + name + b"/", inner,
                                ancestors | {(target.st_ino, target.st_dev)}))
        os.close(fd)
    return entries, folders


def unescape(text):
    out, i = bytearray(), 0
    while i < len(text):
        if text[i] != 0x5C:
            out.append(text[i])
            i += 1
        elif text[i + 1:i + 2] in (b"\\", b"n", b"t", b"r"):
            out += {b"\\": b"\\", b"n": b"\n", b"t": b"\t", b"r": b"\r"}[text[i + 1:i + 2]]
            i += 2
        else:
            out.append(int(text[i + 1:i + 4], 8))
            i += 4
    return bytes(out)


def parse_text(out):
    """{path: (kind, umid)} and the folders, from the tab-separated lines."""
    entries, folders, folder = {}, [], None
    lines = out.split(b"\n")
    if lines[-1] != b"":
        fail("text output does not end with a line break")
    for line in lines[:-1]:
        escaped = line.startswith(b"\\")
        fields = line[1:].split(b"\t") if escaped else line.split(b"\t")
        if escaped:
            fields = [unescape(field) for field in fields]
        if fields[0] == b"volume":
            continue
        if fields[0] == b"directory" and len(fields) == 2:
            folder = fields[1]
            folders.append(folder)
            continue
        if len(fields) != 5 or folder is None:
            fail(f"text line {line!r}")
            continue
        path = folder + fields[0]
        if path in entries:
            fail(f"{path!r} listed twice")
        entries[path] = (fields[1].decode(), None if fields[3] == b"-" else fields[3].decode())
    return entries, folders


def parse_json(out):
    entries, folders = {}, []
    for line in out.split(b"\n")[:-1]:
        record = json.loads(line)
        def native(key):
            if key + "_bytes" in record:
                raw = base64.b64decode(record[key + "_bytes"])
                if raw.decode("utf-8", "replace") != record[key]:
                    fail(f"lossy {key} {record[key]!r} is not that of {raw!r}")
                return raw
            return record[key].encode()
        if record["type"] == "directory":
            folders.append(native("path"))
        elif record["type"] == "entry":
            path = native("path")
            if path != folders[-1] + native("name"):
                fail(f"entry path {path!r} outside its folder")
            entries[path] = (record["kind"], record["umid"])
    return entries, folders


def problems(err):
    """{path: [reasons]} of the failure lines on standard error."""
    found = {}
    for line in err.split(b"\n")[:-1]:
        prefix = b"keoutil: scan: "
        if not line.startswith(prefix):
            fail(f"message {line!r}")
            continue
        path, _, reason = line[len(prefix):].rpartition(b": ")
        found.setdefault(unescape(path), []).append(reason.decode("utf-8", "replace"))
    return found


def check_run(label, args, user, expected, expected_folders, expected_problems):
    status, out, err = run(args, user)
    if status is None:
        return
    parse = parse_json if "--json" in args else parse_text
    entries, folders = parse(out)
    if status != (1 if expected_problems else 0):
        fail(f"{label}: exit {status}")
    if set(folders) != expected_folders or len(folders) != len(set(folders)):
        fail(f"{label}: folders {sorted(set(folders) ^ expected_folders)}")
    for path in sorted(set(entries) | set(expected)):
        if entries.get(path) != expected.get(path):
            fail(f"{label}: {path!r} listed as {entries.get(path)}, expected {expected.get(path)}")
    found = problems(err)
    for path in sorted(set(found) | set(expected_problems)):
        reasons = found.get(path, [])
        if reasons != [expected_problems.get(path, "-")]:
            fail(f"{label}: problem {path!r}: {reasons}, expected {expected_problems.get(path)}")


T = top.encode() + b"/"
# A link that reaches nothing is a fault only where links are followed: find
# lists it as a link and exits 0, find -L reports it.
link_problems = {T + b"dangling": "dangling link (No such file or directory)",
                 T + b"self": "dangling link (Too many levels of symbolic links)"}
loops = {T + b"loopA": "a loop back to " + top + "/", T + b"loopB": "a loop back to " + top + "/",
         T + b"sub/back": "a loop back to " + top + "/"}
everyone = lambda path: True
for follow in (False, True):
    expected, folders = expected_tree(everyone, follow)
    wanted = {**link_problems, **loops} if follow else {}
    flags = ["-r"] + (["-L"] if follow else [])
    for form in ([], ["--json"]):
        for jobs in (["-j", "1"], ["-j", "8"]):
            check_run(f"scan {flags + form + jobs}", ["scan", top, *flags, *form, *jobs], None,
                      expected, folders, wanted)

# NUL records: the path of every entry that is not a folder, bytes exact.
expected, _ = expected_tree(everyone, False)
status, out, err = run(["scan", top, "-r", "-0"])
records = out.split(b"\0")
if status != 0 or records[-1] != b"" or sorted(records[:-1]) != sorted(
        path for path, (kind, _) in expected.items()
        if kind != "directory" and not (kind == "symlink" and os.path.isdir(path))):
    fail(f"scan -0: {records}")

# The unreadable folder and file, as a user who cannot read them: nobody when
# the test runs as root (who reads everything), else the user itself.
user = "nobody" if is_root else None
os.chmod(os.path.join(top, "locked"), 0)
os.chmod(os.path.join(top, "secret.mxf"), 0)
locked = {T + b"locked", T + b"secret.mxf"}
readable = lambda path: path not in locked
expected, folders = expected_tree(readable, False)
wanted = {T + b"locked/": "Permission denied (E_ACCESSDENIED)",
          T + b"secret.mxf": "Permission denied (E_ACCESSDENIED)"}
for form in ([], ["--json"]):
    check_run(f"scan as {user or 'this user'} {form}", ["scan", top, "-r", *form], user, expected,
              folders, wanted)
# An unreadable root is reported as such, not as missing.
status, out, err = run(["scan", os.path.join(top, "locked")], user)
if status != 1 or out or b": Permission denied (E_ACCESSDENIED)" not in err:
    fail(f"unreadable root: {status} {out!r} {err!r}")
os.chmod(os.path.join(top, "locked"), 0o755)

# A write error fails the run, with the system's reason and no library code:
# the library was not asked.
with open("/dev/full", "wb") as full:
    status, _, err = run(["scan", top, "-r"], stdout=full)
if status != 1 or err != b"keoutil: scan: standard output: No space left on device\n":
    fail(f"> /dev/full: exit {status}, {err!r}")

unix.close()
shutil.rmtree(work)
sys.exit(1 if failures else 0)
