"""What the keoutil offload tests share: running the tool, trees made and
compared by their bytes, every hash format and the directory hashes computed
apart from the tool (hashlib, python3-xxhash), ASC MHL manifests and chains
read with xml.etree and checked with xmllint.
"""
import base64
import datetime
import hashlib
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

import xxhash

MHL = "{urn:ASC:MHL:v2.0}"
CHAIN = "{urn:ASC:MHL:DIRECTORY:v2.0}"
FORMATS = ("c4", "md5", "sha1", "xxh128", "xxh3", "xxh64")  # schema order
BASE58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
GENERATION = re.compile(r"^(\d{4})_(.+)_(\d{4}-\d{2}-\d{2})_(\d{6})Z\.mhl$")
failures = []


def fail(what):
    failures.append(what)
    print("FAILED:", what, file=sys.stderr)


def check(condition, what):
    if not condition:
        fail(what)
    return condition


def finish(work):
    shutil.rmtree(work, ignore_errors=True)
    print(f"{len(failures)} failed" if failures else "all checks passed", file=sys.stderr)
    sys.exit(1 if failures else 0)


class Tool:
    """keoutil with its log in a folder of the test's own."""

    def __init__(self, keoutil, work, timeout=120):
        self.keoutil, self.timeout = keoutil, timeout
        log = os.path.join(work, "log")
        os.makedirs(log, exist_ok=True)
        self.env = dict(os.environ, KEOUTIL_LOG_FOLDER=log, TZ="UTC")
        self.env.pop("KEOUTIL_OFFLOAD_FAULT", None)

    def command(self, args):
        return [self.keoutil, *[os.fsencode(arg) for arg in args]]

    def environment(self, fault):
        return dict(self.env, KEOUTIL_OFFLOAD_FAULT=fault) if fault else self.env

    def run(self, args, fault=None):
        """Exit status, standard output and standard error (bytes); None on a timeout."""
        try:
            done = subprocess.run(self.command(args), stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=self.timeout,
                                  env=self.environment(fault))
        except subprocess.TimeoutExpired:
            fail(f"keoutil {args} did not end within {self.timeout} s")
            return None, b"", b""
        return done.returncode, done.stdout, done.stderr

    def start(self, args, fault=None):
        return subprocess.Popen(self.command(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=self.environment(fault))


# ---- trees ----

def arguments():
    """KEOUTIL SCHEMA_FOLDER WORK_FOLDER [--sanitized], the arguments of every offload test."""
    if len(sys.argv) < 4:
        sys.exit(f"usage: {sys.argv[0]} KEOUTIL SCHEMA_FOLDER WORK_FOLDER [--sanitized]")
    return sys.argv[1], sys.argv[2], sys.argv[3], "--sanitized" in sys.argv[4:]


def make_work(parent):
    os.makedirs(parent, exist_ok=True)
    work = tempfile.mkdtemp(prefix="keoutil-offload-", dir=parent)
    os.chmod(work, 0o755)
    return work


def write(path, data, mtime_ns=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)
    if mtime_ns is not None:
        os.utime(path, ns=(mtime_ns, mtime_ns))


def random_bytes(size, seed):
    """Reproducible content; the generator takes at most 16 MiB at a time."""
    generator = __import__("random").Random(seed)
    chunk = 16 << 20
    return b"".join(generator.randbytes(min(chunk, size - at)) for at in range(0, size, chunk))


def walk(root):
    """{relative path (bytes): lstat} of everything below root, links not followed."""
    found = {}
    root = os.fsencode(root)
    pending = [b""]
    while pending:
        folder = pending.pop()
        for name in os.listdir(os.path.join(root, folder) if folder else root):
            relative = folder + b"/" + name if folder else name
            info = os.lstat(os.path.join(root, relative))
            found[relative] = info
            if stat.S_ISDIR(info.st_mode):
                pending.append(relative)
    return found


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as source:
        while block := source.read(1 << 20):
            digest.update(block)
    return digest.hexdigest()


def snapshot(root):
    """{relative path: (kind, size, mtime ns, content digest or link target)}."""
    shot = {}
    for relative, info in walk(root).items():
        full = os.path.join(os.fsencode(root), relative)
        if stat.S_ISREG(info.st_mode):
            shot[relative] = ("file", info.st_size, info.st_mtime_ns, file_digest(full))
        elif stat.S_ISLNK(info.st_mode):
            shot[relative] = ("link", 0, info.st_mtime_ns, os.readlink(full))
        elif stat.S_ISDIR(info.st_mode):
            shot[relative] = ("folder", 0, None, None)
        else:
            shot[relative] = ("special", 0, info.st_mtime_ns, stat.S_IFMT(info.st_mode))
    return shot


def history_snapshot(root):
    folder = os.path.join(root, "ascmhl")
    return snapshot(folder) if os.path.isdir(folder) else {}


def snapshot_differences(before, after):
    return sorted((path, before.get(path), after.get(path))
                  for path in set(before) | set(after) if before.get(path) != after.get(path))


def same_bytes(first, second):
    with open(first, "rb") as a, open(second, "rb") as b:
        while True:
            block_a, block_b = a.read(1 << 20), b.read(1 << 20)
            if block_a != block_b:
                return False
            if not block_a:
                return True


def is_temp(name):
    base = os.path.basename(name)
    return base.startswith(b".keoutil-") and base.endswith(b".part")


def temps(target):
    """The offload's temps anywhere in the destination that holds target."""
    parent = os.path.dirname(os.fsencode(target))
    if not os.path.isdir(parent):
        return []
    return [b"/".join([parent, path]) for path in walk(parent) if is_temp(path)]


def journal_path(target, name):
    """Where the offload keeps its journal of target, beside it."""
    return os.path.join(os.path.dirname(os.fsencode(target)),
                        b".keoutil-offload-" + os.fsencode(name) + b".journal")


def leftovers(target, name):
    """The temps and the journal that a finished offload leaves none of."""
    journal = journal_path(target, name)
    return temps(target) + ([journal] if os.path.lexists(journal) else [])


def final_files(target):
    """{relative path: lstat} of the regular files under their final names, history excluded."""
    return {path: info for path, info in walk(target).items()
            if stat.S_ISREG(info.st_mode) and not is_temp(path)
            and not (path == b"ascmhl" or path.startswith(b"ascmhl/"))}


def copies_differing(source, target):
    """Final-named files under target that are not byte for byte their source."""
    return [path for path in final_files(target)
            if not os.path.isfile(os.path.join(os.fsencode(source), path))
            or not same_bytes(os.path.join(os.fsencode(source), path),
                              os.path.join(os.fsencode(target), path))]


# ---- messages ----

def escape_name(raw):
    """keoutil's escaping of a name in a line of text (tools/keoutil/NameText.h)."""
    text = raw.decode("utf-8", "surrogateescape")
    out = []
    for char in text:
        code = ord(char)
        if char in "\\\n\t\r":
            out.append({"\\": "\\\\", "\n": "\\n", "\t": "\\t", "\r": "\\r"}[char])
        elif 0xDC80 <= code <= 0xDCFF:
            out.append("\\%03o" % (code - 0xDC00))
        elif code < 0x20 or code == 0x7F:
            out.append("\\%03o" % code)
        else:
            out.append(char)
    return "".join(out).encode()


def mentions(output, path):
    """Whether output names `path` (bytes) as it is, escaped, as JSON or as base64."""
    path = os.fsencode(path)
    forms = [path, escape_name(path), json.dumps(path.decode("utf-8", "replace"))[1:-1].encode(),
             base64.b64encode(path)]
    return any(form in output for form in forms)


def json_events(output):
    """The JSON objects of JSON Lines output; other lines are left out."""
    events = []
    for line in output.split(b"\n"):
        try:
            record = json.loads(line)
        except ValueError:
            continue
        if isinstance(record, dict):
            events.append(record)
    return events


def event_kind(record):
    """A file record's status ("proven", "already-proven"...), else the record's type."""
    for key in ("status", "type"):
        if isinstance(record.get(key), str):
            return record[key]
    return None


def event_path(record):
    if "path_bytes" in record:
        return base64.b64decode(record["path_bytes"])
    return os.fsencode(record["path"]) if isinstance(record.get("path"), str) else None


# ---- hashes computed apart from the tool ----

def c4_of_digest(digest):
    number, text = int.from_bytes(digest, "big"), ""
    while number:
        number, digit = divmod(number, 58)
        text = BASE58[digit] + text
    return "c4" + text.rjust(88, "1")


def c4_to_bytes(text):
    number = 0
    for char in text[2:]:
        number = number * 58 + BASE58.index(char)
    return number.to_bytes(64, "big")


HASHERS = {
    "c4": hashlib.sha512, "md5": hashlib.md5, "sha1": hashlib.sha1,
    "xxh128": lambda: xxhash.xxh3_128(seed=0), "xxh3": lambda: xxhash.xxh3_64(seed=0),
    "xxh64": lambda: xxhash.xxh64(seed=0),
}


def text_of(format_name, hasher):
    return c4_of_digest(hasher.digest()) if format_name == "c4" else hasher.hexdigest()


def hash_file(path, formats=FORMATS):
    hashers = {name: HASHERS[name]() for name in formats}
    with open(path, "rb") as source:
        while block := source.read(1 << 20):
            for hasher in hashers.values():
                hasher.update(block)
    return {name: text_of(name, hasher) for name, hasher in hashers.items()}


def hash_bytes(format_name, data):
    hasher = HASHERS[format_name]()
    hasher.update(data)
    return text_of(format_name, hasher)


def text_to_bytes(format_name, text):
    return c4_to_bytes(text) if format_name == "c4" else bytes.fromhex(text)


def hash_of_hashes(format_name, texts):
    hasher = HASHERS[format_name]()
    for text in sorted(texts):
        hasher.update(text_to_bytes(format_name, text))
    return text_of(format_name, hasher)


def directory_hashes(format_name, files, folders):
    """{folder ("" for the root): (content, structure)} from {file path: hash
    text} and every folder's path, each folder from its immediate children:
    content over the files' hashes and the sub-folders' content hashes,
    structure over, per child, the hash of its UTF-8 name followed by the
    bytes of its file hash or of its sub-folder's structure hash."""
    children = {folder: ([], []) for folder in folders | {""}}  # (files, sub-folders)
    for path in files:
        children[path.rpartition("/")[0]][0].append(path)
    for folder in folders:
        children[folder.rpartition("/")[0]][1].append(folder)
    result = {}

    def compute(folder):
        file_paths, sub_folders = children[folder]
        for sub in sub_folders:
            compute(sub)
        content = [files[path] for path in file_paths] + [result[sub][0] for sub in sub_folders]
        structure = [hash_bytes(format_name, path.rpartition("/")[2].encode()
                                + text_to_bytes(format_name, files[path])) for path in file_paths]
        structure += [hash_bytes(format_name, sub.rpartition("/")[2].encode()
                                 + text_to_bytes(format_name, result[sub][1])) for sub in sub_folders]
        result[folder] = (hash_of_hashes(format_name, content), hash_of_hashes(format_name, structure))

    compute("")
    return result


# ---- manifests ----

def hash_elements(parent):
    """{format: (text, action)} of the hash elements directly in parent."""
    return {element.tag[len(MHL):]: (element.text, element.get("action"))
            for element in parent if element.tag[len(MHL):] in FORMATS}


def read_manifest(path):
    """The records of a manifest file: files {path: {size, modified, hashes}},
    folders {path: {content, structure}}, root {content, structure}, process."""
    tree = ElementTree.parse(path).getroot()
    manifest = {"files": {}, "folders": {}, "root": None, "process": None,
                "creationdate": tree.findtext(f"{MHL}creatorinfo/{MHL}creationdate")}
    process = tree.find(f"{MHL}processinfo")
    if process is not None:
        manifest["process"] = process.findtext(f"{MHL}process")
        root = process.find(f"{MHL}roothash")
        if root is not None:
            manifest["root"] = {part: hash_elements(root.find(MHL + part))
                                for part in ("content", "structure")}
    for record in tree.iterfind(f"{MHL}hashes/{MHL}hash"):
        path = record.find(f"{MHL}path")
        if path.text in manifest["files"]:
            fail(f"{path}: {path.text!r} recorded twice")
        manifest["files"][path.text] = {"size": path.get("size"),
                                        "modified": path.get("lastmodificationdate"),
                                        "hashes": hash_elements(record)}
    for record in tree.iterfind(f"{MHL}hashes/{MHL}directoryhash"):
        manifest["folders"][record.findtext(f"{MHL}path")] = {
            part: hash_elements(record.find(MHL + part)) for part in ("content", "structure")}
    return manifest


def hash_records(manifest):
    """What a manifest says of the files and folders, without dates: for
    comparing two offloads of one tree."""
    files = {path: (record["size"], record["hashes"]) for path, record in manifest["files"].items()}
    return files, manifest["folders"], manifest["root"]


def read_chain(path):
    tree = ElementTree.parse(path).getroot()
    return [(int(entry.get("sequencenr")), entry.findtext(f"{CHAIN}path"),
             entry.findtext(f"{CHAIN}c4")) for entry in tree.iterfind(f"{CHAIN}hashlist")]


def xml_datetime_seconds(text):
    return int(datetime.datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp())


def generations(target):
    folder = os.path.join(target, "ascmhl")
    if not os.path.isdir(folder):
        return []
    return sorted(name for name in os.listdir(folder) if name.endswith(".mhl"))


def check_history(label, target, name, schemas, expected_count):
    """The history under target: generations 1..expected_count named for the
    folder, the chain listing each with the C4 of its bytes, both valid
    against the schemas. The latest generation's records, or None."""
    names = generations(target)
    if not check(len(names) == expected_count,
                 f"{label}: generations {names}, expected {expected_count}"):
        return None
    for sequence, generation in enumerate(names, 1):
        match = GENERATION.match(generation)
        check(match and int(match[1]) == sequence and match[2] == name,
              f"{label}: generation file name {generation!r}")
    chain_path = os.path.join(target, "ascmhl", "ascmhl_chain.xml")
    if not check(os.path.isfile(chain_path), f"{label}: no {chain_path}"):
        return None
    chain = read_chain(chain_path)
    expected_chain = [(sequence, generation, c4_of_digest(hashlib.sha512(
        open(os.path.join(target, "ascmhl", generation), "rb").read()).digest()))
        for sequence, generation in enumerate(names, 1)]
    check(chain == expected_chain, f"{label}: chain {chain}, expected {expected_chain}")
    validate(label, schemas, "ASCMHLDirectory.xsd", chain_path)
    for generation in names:
        validate(label, schemas, "ASCMHL.xsd", os.path.join(target, "ascmhl", generation))
    return read_manifest(os.path.join(target, "ascmhl", names[-1]))


skipped_validation = []


def validate(label, schemas, schema, path):
    if not schemas or not os.path.isfile(os.path.join(schemas, schema)):
        if not skipped_validation:
            print(f"offload tests: no schema folder {schemas!r}: manifests not validated",
                  file=sys.stderr)
        skipped_validation.append(path)
        return
    done = subprocess.run(["xmllint", "--noout", "--nonet", "--schema", os.path.join(schemas, schema),
                           path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    check(done.returncode == 0, f"{label}: {path} does not validate against {schema}: "
          f"{done.stdout.decode(errors='replace')}")


def check_file_records(label, manifest, source, recorded, formats, action):
    """Every recorded file with its size, modification second and every format
    as hashed here; nothing recorded but them."""
    files = manifest["files"]
    check(set(files) == set(recorded),
          f"{label}: recorded {sorted(set(files) ^ set(recorded))} differ from the source")
    for path in sorted(set(files) & set(recorded)):
        full = os.path.join(source, path)
        info = os.stat(full)
        record = files[path]
        check(record["size"] == str(info.st_size), f"{label}: {path!r} size {record['size']}")
        check(record["modified"]
              and xml_datetime_seconds(record["modified"]) == info.st_mtime_ns // 10**9,
              f"{label}: {path!r} lastmodificationdate {record['modified']}, file {info.st_mtime}")
        expected = {name: (text, action) for name, text in hash_file(full, formats).items()}
        check(record["hashes"] == expected, f"{label}: {path!r} hashes {record['hashes']}, "
              f"computed here {expected}")


def check_directory_records(label, manifest, folders, formats):
    """Every folder's and the root's content and structure hashes, recomputed
    from the file hashes of the manifest."""
    check(set(manifest["folders"]) == folders,
          f"{label}: folder records {sorted(set(manifest['folders']) ^ folders)} differ from the tree")
    if not check(manifest["root"] is not None, f"{label}: no roothash"):
        return
    for name in formats:
        files = {path: record["hashes"][name][0] for path, record in manifest["files"].items()
                 if name in record["hashes"]}
        expected = directory_hashes(name, files, folders)
        for folder, (content, structure) in sorted(expected.items()):
            record = manifest["root"] if folder == "" else manifest["folders"].get(folder)
            if record is None:
                continue
            got = (record["content"].get(name, (None,))[0], record["structure"].get(name, (None,))[0])
            check(got == (content, structure),
                  f"{label}: {name} of folder {folder or '(root)'!r}: content, structure {got}, "
                  f"computed here {(content, structure)}")
