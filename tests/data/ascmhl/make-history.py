#!/usr/bin/python3
"""Writes A002R2EC/, a managed folder with a two-generation ASC MHL history in
the form the ASC's Python reference tool writes one: its declaration and root
line, two-space lxml indentation, local-time creation dates with offsets,
hash dates on every hash (microseconds on a verification's), its default
ignore patterns, directory hashes without a trailing "/", a root hash,
generation files named NNNN_<folder>_<YYYY-MM-DD>_<HHMMSS>Z.mhl and a chain of
file name and C4 id. The second generation verifies the card: one clip
verifies, one fails, and the sidecar was renamed (its previousPath line
inserted as that tool's rename tests insert it, without indentation).

Every value is computed here: the xxh64 of each file, the directory content
and structure hashes (hash of the sorted child hashes' bytes; per child the
hash of its name's UTF-8 bytes and its hash's bytes) and the C4 id of each
generation's bytes. Run it with Debian's python3 (python3-xxhash) from this
folder; the tests read what it leaves.
"""

import hashlib
import os
import xxhash

ROOT = "A002R2EC"
C4_ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"

ORIGINAL = {
    "Clips/A002C006_141024_R2EC.mov": b"A002C006 picture and sound\n",
    "Clips/A002C007_141024_R2EC.mov": b"A002C007 picture and sound\n",
    "Sidecar.txt": b"Camera A, card 2, day 1.\n",
}
# On the card now: A002C007 damaged, the sidecar moved to Notes/.
CURRENT = {
    "Clips/A002C006_141024_R2EC.mov": ORIGINAL["Clips/A002C006_141024_R2EC.mov"],
    "Clips/A002C007_141024_R2EC.mov": b"A002C007 picture and sounD\n",
    "Notes/Sidecar.txt": ORIGINAL["Sidecar.txt"],
}


def xxh64(data):
    return xxhash.xxh64(data).hexdigest()


def hash_of_hashes(hashes):
    hasher = xxhash.xxh64()
    for text in sorted(hashes):
        hasher.update(bytes.fromhex(text))
    return hasher.hexdigest()


def directory_hashes(files, folder):
    """(content, structure) of `folder` ("" for the root) from {path: xxh64}."""
    prefix = folder + "/" if folder else ""
    children = {}
    for path in files:
        if path.startswith(prefix):
            name = path[len(prefix):].split("/")[0]
            children[name] = "/" in path[len(prefix):]
    content, structure = [], []
    for name, is_folder in sorted(children.items()):
        if is_folder:
            child_content, child_structure = directory_hashes(files, prefix + name)
            content.append(child_content)
            structure.append(xxh64(name.encode() + bytes.fromhex(child_structure)))
        else:
            content.append(files[prefix + name])
            structure.append(xxh64(name.encode() + bytes.fromhex(files[prefix + name])))
    return hash_of_hashes(content), hash_of_hashes(structure)


def c4(data):
    number = int.from_bytes(hashlib.sha512(data).digest(), "big")
    text = ""
    while number:
        number, digit = divmod(number, 58)
        text = C4_ALPHABET[digit] + text
    return "c4" + text.rjust(88, "1")


def directory_element(tag, path, hashes, hashdate, indent):
    content, structure = hashes
    path_line = f'{indent}  <path lastmodificationdate="2020-01-15T13:00:00+00:00">{path}</path>\n' if path else ""
    return (f"{indent}<{tag}>\n{path_line}"
            f"{indent}  <content>\n{indent}    <xxh64 hashdate=\"{hashdate}\">{content}</xxh64>\n{indent}  </content>\n"
            f"{indent}  <structure>\n{indent}    <xxh64 hashdate=\"{hashdate}\">{structure}</xxh64>\n"
            f"{indent}  </structure>\n{indent}</{tag}>\n")


def file_element(path, data, action, value, hashdate, previous=None):
    lines = (f'    <hash>\n      <path size="{len(data)}" lastmodificationdate="2020-01-15T13:00:00+00:00">'
             f'{path}</path>\n      <xxh64 action="{action}" hashdate="{hashdate}">{value}</xxh64>\n')
    if previous:
        lines += f"<previousPath>{previous}</previousPath>\n"
    return lines + "    </hash>\n"


def manifest(creationdate, hashdate, files, entries, folders):
    values = {path: xxh64(data) for path, data in files.items()}
    text = ('<?xml version="1.0" encoding="UTF-8"?>\n<hashlist version="2.0" xmlns="urn:ASC:MHL:v2.0">\n'
            f"  <creatorinfo>\n    <creationdate>{creationdate}</creationdate>\n"
            "    <hostname>myHost.local</hostname>\n    <tool version=\"1.0\">ascmhl.py</tool>\n  </creatorinfo>\n"
            "  <processinfo>\n    <process>in-place</process>\n"
            + directory_element("roothash", None, directory_hashes(values, ""), hashdate, "    ")
            + "    <ignore>\n      <pattern>.DS_Store</pattern>\n      <pattern>ascmhl</pattern>\n"
            "      <pattern>ascmhl/</pattern>\n    </ignore>\n  </processinfo>\n  <hashes>\n")
    for entry in entries:
        if entry in folders:
            text += directory_element("directoryhash", entry, directory_hashes(values, entry), hashdate, "    ")
        else:
            text += entry
    return text + "  </hashes>\n</hashlist>\n"


def main():
    original = {path: xxh64(data) for path, data in ORIGINAL.items()}
    first_date = "2020-01-16T09:15:00+00:00"
    first = manifest(first_date, first_date, ORIGINAL, [
        file_element(path, ORIGINAL[path], "original", original[path], first_date)
        for path in ("Clips/A002C006_141024_R2EC.mov", "Clips/A002C007_141024_R2EC.mov")
    ] + ["Clips", file_element("Sidecar.txt", ORIGINAL["Sidecar.txt"], "original", original["Sidecar.txt"],
                               first_date)], {"Clips"})
    second_date = "2020-01-17T15:30:00.512345+01:00"
    clip6, clip7 = "Clips/A002C006_141024_R2EC.mov", "Clips/A002C007_141024_R2EC.mov"
    second = manifest("2020-01-17T15:30:00+01:00", second_date, CURRENT, [
        file_element(clip6, CURRENT[clip6], "verified", xxh64(CURRENT[clip6]), second_date),
        file_element(clip7, CURRENT[clip7], "failed", xxh64(CURRENT[clip7]), second_date),
        "Clips",
        file_element("Notes/Sidecar.txt", CURRENT["Notes/Sidecar.txt"], "verified",
                     xxh64(CURRENT["Notes/Sidecar.txt"]), second_date, previous="Sidecar.txt"),
        "Notes",
    ], {"Clips", "Notes"})

    names = [f"0001_{ROOT}_2020-01-16_091500Z.mhl", f"0002_{ROOT}_2020-01-17_143000Z.mhl"]
    os.makedirs(f"{ROOT}/ascmhl", exist_ok=True)
    chain = '<?xml version="1.0" encoding="UTF-8"?>\n<ascmhldirectory xmlns="urn:ASC:MHL:DIRECTORY:v2.0">\n'
    for number, (name, text) in enumerate(zip(names, (first, second)), start=1):
        data = text.encode()
        with open(f"{ROOT}/ascmhl/{name}", "wb") as out:
            out.write(data)
        chain += (f'  <hashlist sequencenr="{number}">\n    <path>{name}</path>\n'
                  f"    <c4>{c4(data)}</c4>\n  </hashlist>\n")
    with open(f"{ROOT}/ascmhl/ascmhl_chain.xml", "wb") as out:
        out.write((chain + "</ascmhldirectory>\n").encode())
    for path, data in CURRENT.items():
        os.makedirs(os.path.dirname(f"{ROOT}/{path}"), exist_ok=True)
        with open(f"{ROOT}/{path}", "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
