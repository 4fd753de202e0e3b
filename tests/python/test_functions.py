"""The single functions against values anyone can recompute: identifiers
from the sampled blocks, RFC 4648 vectors, the README's timecode and MobID,
file URLs; the timecode round trip; volumes against keoutil scan's."""

import json
import os
import pickle
import re
import subprocess

import pytest

import keoutil
from conftest import BLOCK, reference_umid, write


def test_version_is_the_library_s():
    cmake = os.path.join(os.environ.get("KEO_SOURCE_DIR", ""), "CMakeLists.txt")
    if not os.path.exists(cmake):
        pytest.skip("KEO_SOURCE_DIR names no source tree")
    with open(cmake) as file:
        version = re.search(r"project\(KEOUtilLib VERSION ([0-9.]+)", file.read()).group(1)
    assert keoutil.__version__ == version


# Sizes where the sampled blocks change: one block whole, first and last,
# first, middle and last.
@pytest.mark.parametrize("size", [1, 1000, BLOCK, BLOCK + 1, 2 * BLOCK, 2 * BLOCK + 1])
def test_umid_is_the_identifier_of_the_sampled_blocks(tmp_path, size):
    path = write(str(tmp_path / "clip.mxf"), os.urandom(1 << 16) * (size >> 16) + os.urandom(size & 0xFFFF))
    assert keoutil.umid(path) == reference_umid(path)


def test_umid_of_an_empty_file(tmp_path):
    # The library hands no data to the digest: the namespace's own identifier.
    path = write(str(tmp_path / "empty"))
    assert keoutil.umid(path) == reference_umid(path)


@pytest.mark.parametrize("path, url", [
    ("/mnt/card/A001.MXF", "file:///mnt/card/A001.MXF"),
    ("/mnt/card/a b#c%.mxf", "file:///mnt/card/a%20b%23c%25.mxf"),
    ("/mnt/café/x", "file:///mnt/café/x"),
    (b"/mnt/\xff\\x", "file:///mnt/%FF%5Cx"),
])
def test_file_url(path, url):
    assert keoutil.file_url(path) == url


def test_file_url_of_a_relative_path_is_of_the_absolute_one(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert keoutil.file_url("a b") == (tmp_path / "a b").as_uri()


RFC4648 = [(b"", ""), (b"f", "Zg=="), (b"fo", "Zm8="), (b"foo", "Zm9v"), (b"foob", "Zm9vYg=="),
           (b"fooba", "Zm9vYmE="), (b"foobar", "Zm9vYmFy")]


@pytest.mark.parametrize("data, text", RFC4648)
def test_base64_rfc4648_vectors(data, text):
    assert keoutil.b64encode(data) == text
    assert keoutil.b64decode(text) == data
    assert keoutil.b64decode(text.encode()) == data


def test_base64_round_trip_takes_any_bytes_like_and_wrapped_text():
    data = os.urandom(100_001)
    text = keoutil.b64encode(memoryview(data))
    assert keoutil.b64decode(text) == data
    wrapped = "\n".join(text[i:i + 76] for i in range(0, len(text), 76))
    assert keoutil.b64decode(wrapped + "\n") == data
    assert keoutil.b64decode(bytearray(b" Zm9v Yg== ")) == b"foob"


@pytest.mark.parametrize("text, message", [
    ("Zm9v!", "character 4 is not base64"),
    ("Zm9v-_", "character 4 is not base64"),
    ("Zg=x", "character 3 is not base64"),
    ("Zm9vY", "ends inside a group"),
    ("Zg=", "padding does not complete"),
])
def test_base64_refuses_what_is_not_base64(text, message):
    with pytest.raises(ValueError, match=message):
        keoutil.b64decode(text)


def test_mobid_fields():
    mob = keoutil.mobid("0102030405060708090a0b0c0d0e0f10a1b2c3d4e5f60718191a1b1c1d1e1f20")
    assert mob == keoutil.MobID(label=bytes(range(1, 13)), length=0x0D,
                                instance=b"\x0e\x0f\x10",
                                material="a1b2c3d4-e5f6-0718-191a-1b1c1d1e1f20")
    assert keoutil.mobid("0102030405060708090A0B0C0D0E0F10A1B2C3D4E5F60718191A1B1C1D1E1F20") == mob


@pytest.mark.parametrize("timecode, fps, drop, frames", [
    ("01:00:00;00", 30, True, 107892),
    ((1, 0, 0, 0), 30, True, 107892),
    ("01:00:00:00", 30, False, 108000),
    ("00:00:01:05", 25, False, 30),
    ("00:10:00;00", 30, True, 17982),
    ("00:01:00;02", 30, True, 1800),
    ("00:01:00;04", 60, True, 3600),
    ("99.59,59;49", 50, False, ((99 * 60 + 59) * 60 + 59) * 50 + 49),
])
def test_frames_from_timecode(timecode, fps, drop, frames):
    assert keoutil.frames_from_timecode(timecode, fps, drop_frame=drop) == frames


@pytest.mark.parametrize("timecode, fps, message", [
    # The library would read 1:2:3:4, digits from the right, as frame 34 of
    # second 12.
    ("1:2:3:4", 50, r"not a timecode HH:MM:SS:FF \(two digits a field"),
    ("01000000", 25, "two digits a field"),
    ("00:00:00:25", 25, "frame 25 is not below 25"),
    ("00:00:60:00", 25, "second 60 is over 59"),
    ((0, 60, 0, 0), 25, "minute 60 is over 59"),
    ("01:00:00:00", 0, "not a frame rate"),
    ("01h00m", 25, "not a timecode"),
    ("123456789", 25, "not a timecode"),
])
def test_frames_from_timecode_refuses_what_the_tool_refuses(timecode, fps, message):
    with pytest.raises(ValueError, match=message):
        keoutil.frames_from_timecode(timecode, fps)


@pytest.mark.parametrize("fps, message", [
    (29.97, r"^fps: int, not float: the timecode of 29.97 fps video counts 30 a second, "
            r"so give 30 \(with drop_frame=True for drop-frame timecode\)$"),
    (23.976, r"^fps: int, not float: the timecode of 23.976 fps video counts 24 a second, so give 24$"),
    (25.5, r"^fps: int, not float$"),
])
def test_a_video_rate_for_fps_is_told_the_rate_its_timecode_counts_in(fps, message):
    with pytest.raises(TypeError, match=message):
        keoutil.frames_from_timecode("01:00:00:00", fps)


@pytest.mark.parametrize("fps, drop", [(30, True), (60, True), (25, False), (30, False), (24, True)])
def test_timecode_from_frames_is_the_inverse_of_the_library_s_count(fps, drop):
    # Twelve minutes frame by frame (one whole ten-minute cycle and a minute
    # past it), then samples up to the last hour text holds.
    last = keoutil.frames_from_timecode((99, 59, 59, fps - 1), fps, drop)
    for frames in [*range(fps * 60 * 12), *range(0, last, 7919), last]:
        timecode = keoutil.timecode_from_frames(frames, fps, drop)
        assert keoutil.frames_from_timecode(timecode, fps, drop) == frames, timecode
    assert (";" in keoutil.timecode_from_frames(0, fps, drop)) == (drop and fps in (30, 60))
    with pytest.raises(ValueError, match="100 hours"):
        keoutil.timecode_from_frames(last + 1, fps, drop)


def test_volume_is_the_one_keoutil_scan_reads(tmp_path, keoutil_tool):
    (tmp_path / "sub").mkdir()
    volume = keoutil.Volume(tmp_path)
    done = subprocess.run([keoutil_tool, "scan", "--json", str(tmp_path)], capture_output=True,
                          timeout=60)
    line = json.loads(done.stdout.splitlines()[0])
    assert (volume.label, f"{volume.serial:08X}", volume.kind) == (
        line["label"], line["serial"], {"cdrom": "optical"}.get(line["kind"], line["kind"]))
    assert volume.root == str(tmp_path)
    assert volume.kind in {"fixed", "removable", "remote", "optical", "unknown"}
    # The same volume whatever folder it is read from.
    assert keoutil.Volume(tmp_path / "sub") == volume
    assert hash(keoutil.Volume(tmp_path / "sub")) == hash(volume)
    assert pickle.loads(pickle.dumps(volume)) == volume
    assert repr(volume).startswith(f"Volume(root={str(tmp_path)!r}, label=")
