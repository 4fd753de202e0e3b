"""Paths as Python has them (str, bytes, os.PathLike; names that are not
UTF-8 coming back as os.fsdecode gives them and reaching their files again),
failures as Python raises them, and inputs that must not crash."""

import errno
import os
import pathlib

import pytest

import keoutil
from conftest import ODD_NAME, bind_socket, reference_umid, run_as_unprivileged, write

E_ACCESSDENIED = 0x80000009 - (1 << 32)


@pytest.fixture
def odd(tmp_path):
    """A folder and a file in it, both named with bytes 0xff 0xfe, a backslash
    and a newline."""
    folder = os.path.join(os.fsencode(tmp_path), b"F\xff\\\n")
    file = write(os.path.join(folder, ODD_NAME), os.urandom(5000))
    return folder, file


def test_odd_names_come_back_as_fsdecode_gives_them_and_reach_their_files(odd):
    folder, file = odd
    entry, = list(keoutil.scan(folder))
    assert entry.name == os.fsdecode(ODD_NAME)
    assert entry.path == os.fsdecode(file)
    with open(entry.path, "rb") as opened:
        assert reference_umid(file) == entry.umid
        assert len(opened.read()) == entry.size == 5000
    assert entry.url.endswith("/F%FF%5C%0A/odd%FF%FE%5Cname%0AA.MXF")
    for path in (entry.path, os.fsencode(entry.path), pathlib.Path(entry.path)):
        assert keoutil.umid(path) == entry.umid
        assert keoutil.file_url(path) == entry.url
    assert keoutil.list_folder(folder).names == [entry.name]
    assert keoutil.examine(os.fsdecode(folder), [ODD_NAME]) == [entry]
    assert keoutil.examine(pathlib.Path(os.fsdecode(folder)), [entry.name]) == [entry]
    assert keoutil.Volume(folder).root == os.fsdecode(folder)


def test_a_name_the_library_would_read_as_its_backslash_stays_apart(tmp_path):
    # U+F05C is how the library holds a backslash of a name; a name really
    # holding it is another file.
    root = os.fsencode(tmp_path)
    write(os.path.join(root, b"a\\b"), b"backslash")
    write(os.path.join(root, "a\uf05cb".encode()), b"private use")
    entries = {e.name: e for e in keoutil.scan(root)}
    assert set(entries) == {"a\\b", "a\uf05cb"}
    for name, entry in entries.items():
        assert entry.umid == reference_umid(os.path.join(root, os.fsencode(name)))


# (what is called, on what, the OSError it raises, its errno)
OS_FAILURES = [
    (keoutil.umid, "missing", FileNotFoundError, errno.ENOENT),
    (keoutil.umid, "folder", IsADirectoryError, errno.EISDIR),
    (keoutil.umid, "file/below", NotADirectoryError, errno.ENOTDIR),
    (keoutil.list_folder, "missing", FileNotFoundError, errno.ENOENT),
    (keoutil.list_folder, "file", NotADirectoryError, errno.ENOTDIR),
    (lambda p: keoutil.examine(p, ["x"]), "missing", FileNotFoundError, errno.ENOENT),
    (lambda p: keoutil.examine(p, ["x"]), "file", NotADirectoryError, errno.ENOTDIR),
    (keoutil.Volume, "missing", FileNotFoundError, errno.ENOENT),
    (keoutil.Volume, "file", NotADirectoryError, errno.ENOTDIR),
    (lambda p: list(keoutil.scan(p)), "missing", FileNotFoundError, errno.ENOENT),
    (lambda p: list(keoutil.scan(p)), "file", NotADirectoryError, errno.ENOTDIR),
    (keoutil.mhl.verify, "missing", FileNotFoundError, errno.ENOENT),
    (lambda p: keoutil.offload(p, ["folder"]), "missing", FileNotFoundError, errno.ENOENT),
    (lambda p: keoutil.offload("folder", [p]), "file", NotADirectoryError, errno.ENOTDIR),
]


@pytest.mark.parametrize("call, where, raised, number", OS_FAILURES)
def test_os_failures_raise_their_oserror_with_errno_and_filename(tmp_path, monkeypatch, call,
                                                                where, raised, number):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "folder").mkdir()
    write(str(tmp_path / "file"), b"x")
    with pytest.raises(raised) as failure:
        call(str(tmp_path / where))
    assert failure.value.errno == number
    assert failure.value.filename == str(tmp_path / where)


def test_permission_failures_raise_permissionerror(open_tmp):
    locked = open_tmp / "locked"
    locked.mkdir()
    write(str(locked / "in.MXF"), b"x")
    write(str(open_tmp / "secret.MXF"), b"x")
    os.chmod(open_tmp / "secret.MXF", 0)
    os.chmod(locked, 0)
    code = f"""
import keoutil
for call in (lambda: keoutil.umid({str(open_tmp / 'secret.MXF')!r}),
             lambda: keoutil.list_folder({str(locked)!r})):
    try:
        call()
    except PermissionError as e:
        print(type(e).__name__, e.errno, e.filename)
problems = []
entries = {{e.name: e for e in keoutil.scan({str(open_tmp)!r}, onerror=problems.append)}}
print(entries["secret.MXF"].umid, entries["secret.MXF"].error)
print([(type(p).__name__, p.filename) for p in problems])
"""
    done = run_as_unprivileged(code, open_tmp)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        f"PermissionError 13 {open_tmp / 'secret.MXF'}",
        f"PermissionError 13 {locked}",
        "None Permission denied",
        f"[('PermissionError', '{locked}')]"]


def test_other_failures_raise_keoutil_error_with_the_library_code(tmp_path):
    os.mkfifo(tmp_path / "fifo")
    for path in (tmp_path / "fifo", "/dev/null"):
        with pytest.raises(keoutil.Error) as failure:
            keoutil.umid(path)
        assert not isinstance(failure.value, OSError)
        assert (failure.value.code, failure.value.name) == (E_ACCESSDENIED, "E_ACCESSDENIED")
        assert str(path) in str(failure.value) and "0x80000009" in str(failure.value)
    # A socket cannot be opened at all: the system's failure.
    server = bind_socket(str(tmp_path / "socket"))
    with pytest.raises(OSError) as failure:
        keoutil.umid(tmp_path / "socket")
    assert failure.value.errno == errno.ENXIO
    server.close()


# (call, the exception a bad argument raises)
BAD_ARGUMENTS = [
    (lambda: keoutil.umid(None), TypeError),
    (lambda: keoutil.umid(3), TypeError),
    (lambda: keoutil.umid(""), ValueError),
    (lambda: keoutil.umid(b""), ValueError),
    (lambda: keoutil.umid("a\0b"), ValueError),
    (lambda: keoutil.umid(b"a\0b"), ValueError),
    (lambda: keoutil.file_url("a\0b"), ValueError),
    (lambda: keoutil.Volume(2 ** 100), TypeError),
    (lambda: keoutil.list_folder(".", top=""), ValueError),
    (lambda: keoutil.examine(".", ["a/b"]), ValueError),
    (lambda: keoutil.examine(".", [".."]), ValueError),
    (lambda: keoutil.examine(".", [""]), ValueError),
    (lambda: keoutil.examine(".", "name"), TypeError),
    (lambda: keoutil.examine(".", [3]), TypeError),
    (lambda: next(keoutil.scan(".", jobs=0)), ValueError),
    (lambda: next(keoutil.scan(".", jobs=2 ** 70)), ValueError),
    (lambda: next(keoutil.scan(".", jobs="8")), TypeError),
    (lambda: keoutil.b64encode("text"), TypeError),
    (lambda: keoutil.b64decode(3), TypeError),
    (lambda: keoutil.b64decode("é"), ValueError),
    (lambda: keoutil.mobid(b"00" * 32), TypeError),
    (lambda: keoutil.mobid("00" * 31 + "zz"), ValueError),
    (lambda: keoutil.mobid("00" * 33), ValueError),
    (lambda: keoutil.frames_from_timecode("01:00:00:00", 2 ** 64), ValueError),
    (lambda: keoutil.frames_from_timecode((10 ** 30, 0, 0, 0), 25), ValueError),
    (lambda: keoutil.frames_from_timecode((0, 0, 0, -1), 25), ValueError),
    (lambda: keoutil.frames_from_timecode((0, 0, 0), 25), TypeError),
    (lambda: keoutil.frames_from_timecode("", 25), ValueError),
    (lambda: keoutil.timecode_from_frames(2 ** 64, 25), ValueError),
    (lambda: keoutil.timecode_from_frames(-1, 25), ValueError),
    (lambda: keoutil.timecode_from_frames(1.5, 25), TypeError),
    (lambda: keoutil.offload(".", "dest"), TypeError),
    (lambda: keoutil.offload(".", []), ValueError),
    (lambda: keoutil.offload(".", ["."], hashes=["crc32"]), ValueError),
]


@pytest.mark.parametrize("call, raised", BAD_ARGUMENTS)
def test_bad_arguments_raise_and_never_crash(tmp_path, monkeypatch, call, raised):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(raised):
        call()
