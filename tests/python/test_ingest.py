"""keoutil.offload and keoutil.mhl.verify on real trees: per file and per
destination results, the hashes against an independent xxHash, statuses
after a copy is tampered with, progress on the calling thread."""

import os
import threading

import pytest
import xxhash

import keoutil
from keoutil.mhl import Status
from conftest import write


@pytest.fixture
def card(tmp_path):
    root = tmp_path / "A001"
    files = {"CLIPS/A001.MXF": os.urandom(3 << 20), "CLIPS/A002.MXF": os.urandom(1000),
             "README.TXT": b"card"}
    for name, data in files.items():
        write(str(root / name), data)
    os.symlink("README.TXT", root / "link")
    return root, files


@pytest.fixture
def destinations(tmp_path):
    folders = [tmp_path / "raid", tmp_path / "shuttle"]
    for folder in folders:
        folder.mkdir()
    return folders


def test_offload_proves_every_file_on_every_destination(card, destinations):
    root, files = card
    calls = []
    report = keoutil.offload(root, destinations, hashes=("xxh64", "md5"),
                             progress=lambda p: calls.append((threading.get_ident(), p)))
    assert report.succeeded
    assert report.verdict.startswith("3 files") and "verified on 2 of 2 destinations" in report.verdict
    proven = {f.path: f for f in report.files if f.source is None}
    assert set(proven) == set(files)
    for name, data in files.items():
        assert proven[name].destinations == ("proven", "proven")
        assert proven[name].hashes["xxh64"] == xxhash.xxh64(data).hexdigest()
        for folder in destinations:
            assert (folder / "A001" / name).read_bytes() == data
    skipped, = [f for f in report.files if f.source is not None]
    assert (skipped.path, skipped.source) == ("link", "skipped")
    assert [d.target for d in report.destinations] == [str(f / "A001") for f in destinations]
    assert all(d.succeeded and d.files_proven == 3 and os.path.exists(d.manifest_path)
               for d in report.destinations)
    assert calls and {ident for ident, _ in calls} == {threading.get_ident()}
    last = calls[-1][1]
    assert (last.files_done, last.files_total) == (3, 3)
    assert last.bytes_done == last.bytes_total == sum(map(len, files.values()))


def test_offload_refuses_a_destination_inside_the_source(card):
    root, _ = card
    (root / "inside").mkdir()
    with pytest.raises(ValueError, match="inside"):
        keoutil.offload(root, [root / "inside"])


def test_an_exception_of_progress_comes_out_after_the_copy(card, destinations):
    root, files = card

    def stop(progress):
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        keoutil.offload(root, destinations[:1], progress=stop)
    for name, data in files.items():
        assert (destinations[0] / "A001" / name).read_bytes() == data


def test_verify_tells_each_file_s_status(card, destinations):
    root, files = card
    keoutil.offload(root, destinations[:1])
    copy = destinations[0] / "A001"
    report = keoutil.mhl.verify(copy)
    assert report.succeeded and report.scope == str(copy)
    assert {f.path: f.status for f in report.files} == dict.fromkeys(files, Status.OK)
    assert report.verdict == "3 OK, 0 failed, 0 missing, 0 new, 0 unreadable"

    (copy / "README.TXT").write_bytes(b"changed")
    (copy / "CLIPS" / "A002.MXF").unlink()
    write(str(copy / "NEW.TXT"), b"new")
    seen = []
    report = keoutil.mhl.verify(os.fsencode(copy), progress=seen.append)
    assert not report.succeeded
    assert {f.path: str(f.status) for f in report.files} == {
        "CLIPS/A001.MXF": "OK", "CLIPS/A002.MXF": "MISSING", "NEW.TXT": "NEW",
        "README.TXT": "FAILED"}
    failed, = [f for f in report.files if f.status == "FAILED"]
    assert failed.hashes["xxh64"] == xxhash.xxh64(b"changed").hexdigest() != failed.expected["xxh64"]
    assert report.counts[Status.FAILED] == report.counts[Status.MISSING] == 1
    assert seen and seen[-1].files_total == 2


def test_verify_of_a_folder_without_history_is_a_library_failure(tmp_path):
    with pytest.raises(keoutil.Error):
        keoutil.mhl.verify(tmp_path)
