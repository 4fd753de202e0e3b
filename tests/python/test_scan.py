"""keoutil.scan, list_folder and examine on real trees: the same rows as
keoutil scan --json, in its order; a generator that streams and stops; the
two lower-level steps giving what scan gives."""

import base64
import inspect
import json
import os
import pickle
import subprocess
import time
from datetime import timezone

import pytest

import keoutil
from conftest import ODD_NAME, bind_socket, reference_umid, write

# keoutil scan's kinds by the module's names.
TOOL_KINDS = {"file": "file", "directory": "folder", "symlink": "link", "fifo": "other",
              "socket": "other", "char-device": "other", "block-device": "other",
              "unknown": "other", None: None}
TOOL_VOLUME_KINDS = {"cdrom": "optical"}


@pytest.fixture
def card(tmp_path):
    """A card-like tree with what a walk must tell apart."""
    root = tmp_path / "CARD"
    write(str(root / "CLIPS" / "A001.MXF"), os.urandom(300_000))
    write(str(root / "CLIPS" / "A002.MXF"), os.urandom((4 << 20) + 1))
    write(str(root / "CLIPS" / "EMPTY.MXF"))
    write(str(root / "Reel..2" / "deep" / "er" / "B001.MXF"), b"b001")
    write(str(root / "tab\tname" / "note.txt"), b"note")
    write(os.path.join(os.fsencode(root), b"sub", ODD_NAME), b"odd")
    os.symlink("CLIPS/A001.MXF", root / "to-file")
    os.symlink("Reel..2", root / "to-folder")
    os.symlink("nowhere", root / "dangling")
    os.mkfifo(root / "fifo")
    server = bind_socket(str(root / "socket"))
    yield root
    server.close()


def tool_rows(tool, root, *options):
    """keoutil scan --json's volume and entries, as the module's fields."""
    done = subprocess.run([tool, "scan", "-r", "-j", "4", "--json", *options, str(root)],
                          capture_output=True, timeout=60)
    volume, rows = None, []
    for line in done.stdout.splitlines():
        item = json.loads(line)
        if item["type"] == "volume":
            volume = (item["label"], int(item["serial"], 16),
                      TOOL_VOLUME_KINDS.get(item["kind"], item["kind"]))
        elif item["type"] == "entry":
            path = (base64.b64decode(item["path_bytes"]) if "path_bytes" in item
                    else item["path"].encode())
            rows.append((path, TOOL_KINDS[item["kind"]], TOOL_KINDS[item.get("target")],
                         item["modified"] if item["modified"] > 0 else None, item["url"],
                         item["umid"]))
    return volume, rows, done


def module_rows(entries):
    return [(os.fsencode(e.path), e.kind, e.target,
             int(e.modified.timestamp()) if e.modified else None, e.url, e.umid)
            for e in entries]


def test_scan_gives_the_rows_of_keoutil_scan_in_its_order(card, keoutil_tool):
    volume, expected, _ = tool_rows(keoutil_tool, card)
    entries = list(keoutil.scan(card, jobs=4))
    assert module_rows(entries) == expected
    assert {(e.volume.label, e.volume.serial, e.volume.kind) for e in entries} == {volume}
    by_name = {e.name: e for e in entries}
    assert by_name["A002.MXF"].umid == reference_umid(card / "CLIPS" / "A002.MXF")
    assert by_name["to-file"].umid == reference_umid(card / "CLIPS" / "A001.MXF")
    assert by_name["dangling"].umid is None and "dangling link" in by_name["dangling"].error
    assert by_name["fifo"].kind == "other" and by_name["fifo"].umid is None
    assert by_name["fifo"].error is None
    assert by_name["CLIPS"].url is None and by_name["CLIPS"].umid is None
    assert by_name["A002.MXF"].size == (4 << 20) + 1


def test_scan_follows_links_and_reports_a_loop_as_keoutil_does(card, keoutil_tool):
    os.symlink("..", card / "Reel..2" / "up")
    _, expected, done = tool_rows(keoutil_tool, card, "-L")
    problems = []
    entries = list(keoutil.scan(card, follow_links=True, onerror=problems.append))
    assert module_rows(entries) == expected
    assert [(type(p), p.errno, p.filename) for p in problems] == [
        (OSError, 40, str(card / "Reel..2" / "up")),
        (OSError, 40, str(card / "to-folder" / "up"))]
    assert all(p.strerror == f"a loop back to {card}/" for p in problems)
    assert done.stderr.count(b"a loop back to") == 2
    # Without onerror the first problem ends the walk.
    with pytest.raises(OSError, match="a loop back to"):
        list(keoutil.scan(card, follow_links=True))


def test_scan_without_recursion_lists_the_root_alone(card):
    entries = list(keoutil.scan(card, recursive=False))
    assert sorted(e.name for e in entries) == sorted(os.listdir(card))


def test_examine_and_list_folder_walk_as_scan_does(card):
    """A walk by hand from the two lower-level steps (as a distributed scan
    does) gives scan's entries, and entries survive pickling."""
    walked, folders = [], [str(card)]
    while folders:
        folder = folders.pop()
        listing = keoutil.list_folder(folder, top=card)
        assert listing.loops == []
        walked += keoutil.examine(folder, listing.names)
        folders += reversed(listing.subfolders)
    scanned = list(keoutil.scan(card))
    assert walked == scanned
    assert pickle.loads(pickle.dumps(scanned)) == scanned
    assert [e.volume for e in walked] == [e.volume for e in scanned]


def test_list_folder_names_entries_and_the_folders_to_walk(card):
    names, subfolders, loops = keoutil.list_folder(card)
    assert sorted(names) == sorted(os.listdir(card))
    assert subfolders == [str(card / n) for n in names if (card / n).is_dir()
                          and not (card / n).is_symlink()]
    assert loops == []
    followed = keoutil.list_folder(os.fsencode(card), follow_links=True)
    assert str(card / "to-folder") in followed.subfolders


def test_list_folder_leaves_out_a_loop_back_to_a_folder_above(card):
    os.symlink("../..", card / "Reel..2" / "deep" / "top")
    deep = card / "Reel..2" / "deep"
    for top in (card, None):
        listing = keoutil.list_folder(deep, follow_links=True, top=top)
        assert listing.subfolders == [str(deep / "er")]
        assert [(l.errno, l.filename) for l in listing.loops] == [(40, str(deep / "top"))]
    # Below a top that is not above it, nothing leads back.
    listing = keoutil.list_folder(deep, follow_links=True, top=deep)
    assert str(deep / "top") in listing.subfolders


def test_entries_are_immutable_records(card):
    entry = keoutil.examine(card / "CLIPS", ["A001.MXF"])[0]
    with pytest.raises(AttributeError):
        entry.umid = "x"
    row = entry._asdict()
    assert tuple(row) == keoutil.Entry._fields
    assert row["path"] == entry.path and row["volume_serial"] == entry.volume.serial
    assert entry.modified.tzinfo is timezone.utc
    assert abs(entry.modified.timestamp() - os.stat(entry.path).st_mtime) < 2
    assert entry.url == (card / "CLIPS" / "A001.MXF").as_uri()
    assert "A001.MXF" in repr(entry) and entry.umid in repr(entry)
    assert entry == keoutil.examine(card / "CLIPS", [b"A001.MXF"])[0]
    assert entry != keoutil.examine(card / "CLIPS", ["A002.MXF"])[0]
    assert len({entry, keoutil.examine(card / "CLIPS", ["A001.MXF"])[0]}) == 1


def test_examine_gives_an_error_for_what_cannot_be_identified(card):
    gone, = keoutil.examine(card, ["not-there"])
    assert gone.umid is None and gone.error == "No such file or directory"


@pytest.fixture(scope="module")
def wide_tree(tmp_path_factory):
    """20,000 files in 200 folders."""
    root = tmp_path_factory.mktemp("wide")
    for folder in range(200):
        path = root / f"F{folder:03d}"
        path.mkdir()
        for file in range(100):
            (path / f"C{file:03d}.MXF").write_bytes(b"%d" % file)
    return root


def test_scan_is_a_generator_that_streams(wide_tree):
    total = 200 + 200 * 100
    scan = keoutil.scan(wide_tree, jobs=4)
    assert inspect.isgenerator(scan)
    listed_before = keoutil._core._scan_statistics()[0]
    first = next(scan)
    assert first.path == str(wide_tree / "F000")
    # The walk keeps a bounded number of entries ahead of its consumer: while
    # the consumer holds, the threads stop short of the tree, however long
    # they are given.
    time.sleep(0.2)
    assert keoutil._core._scan_statistics()[0] - listed_before < total
    assert 1 + sum(1 for _ in scan) == total
    assert keoutil._core._scan_statistics()[0] - listed_before == total


@pytest.mark.parametrize("end", ["close", "drop"])
def test_ending_the_generator_early_stops_the_threads(wide_tree, end):
    scan = keoutil.scan(wide_tree, jobs=8)
    next(scan)
    assert keoutil._core._scan_statistics()[1] == 8
    if end == "close":
        scan.close()
    else:
        del scan
    assert keoutil._core._scan_statistics()[1] == 0


def test_scan_of_what_is_no_folder_raises_at_the_first_entry(tmp_path):
    scan = keoutil.scan(tmp_path / "missing")
    with pytest.raises(FileNotFoundError) as raised:
        next(scan)
    assert raised.value.filename == str(tmp_path / "missing")
    write(str(tmp_path / "file"))
    with pytest.raises(NotADirectoryError):
        list(keoutil.scan(tmp_path / "file"))
    problems = []
    assert list(keoutil.scan(tmp_path / "missing", onerror=problems.append)) == []
    assert [type(p) for p in problems] == [FileNotFoundError]
