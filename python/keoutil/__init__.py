"""KEOUtilLib for Python: scans of camera cards and folders, identifiers, file
URLs, timecodes, base64, MobIDs, and the ingest component's offload and ASC MHL
verification.

    import keoutil
    for entry in keoutil.scan("/media/card"):
        print(entry.path, entry.kind, entry.modified, entry.umid)

Paths: every path argument takes str, bytes or os.PathLike, read as os.fsencode
reads it; every path handed back is os.fsdecode of the file's own bytes, so a
name that is not UTF-8 comes back with surrogate escapes and reaches its file
again.

Errors: an OS failure raises the OSError subclass of its errno (FileNotFoundError,
PermissionError, NotADirectoryError...) with errno and filename set; another
failure of the library raises keoutil.Error, with the library's result code in
.code and its name in .name. Bad arguments raise TypeError or ValueError.

Threads: the GIL is released while files are listed, read and hashed, so calls
from several threads run at once.
"""

from __future__ import annotations

import math
import os
import re
from dataclasses import dataclass, field
from typing import Callable, Iterable, Iterator, NamedTuple, Optional, Sequence, Union

from . import _core
from ._core import Entry, Error, Volume

__all__ = [
    "__version__", "Entry", "Error", "Volume", "Listing", "MobID", "OffloadEvent",
    "OffloadFile", "OffloadDestination", "OffloadProgress", "OffloadReport",
    "scan", "list_folder", "examine", "umid", "file_url", "b64encode", "b64decode", "mobid",
    "frames_from_timecode", "timecode_from_frames", "offload", "mhl",
]

__version__: str = _core.__version__

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


_MOST_JOBS = 256  # as keoutil scan --jobs


def _default_jobs() -> int:
    return min(8, os.cpu_count() or 1)


# ---- The walk --------------------------------------------------------------


class Listing(NamedTuple):
    """One folder as list_folder finds it."""

    names: list[str]
    """The names of its entries, without "." and "..", in the library's order."""
    subfolders: list[str]
    """The absolute paths of the folders to walk below it, in listing order."""
    loops: list[OSError]
    """An OSError (errno ELOOP, filename the entry) for each folder left out of
    subfolders because it leads back to a folder on the way down from top."""


def list_folder(folder: PathArg, follow_links: bool = False, top: Optional[PathArg] = None) -> Listing:
    """Lists one folder as keoutil scan does, with the GIL released.

    Returns Listing(names, subfolders, loops): the names of the folder's
    entries (to give to examine), the absolute paths of its sub-folders to walk
    (folders, and with follow_links links to folders), and the loops left out.
    A sub-folder that is the folder itself or one of those from top (default:
    the root) down to it, by device and inode, is a loop. A walk of a whole tree
    calls list_folder on the root and then on every sub-folder, passing the
    root as top; scan is that walk on threads of its own.

    Raises the OSError of a folder that cannot be opened or read.
    """
    names, subfolders, loops = _core.list_folder(folder, follow_links, top)
    return Listing(names, subfolders, loops)


def examine(folder: PathArg, names: Iterable[Union[str, bytes]]) -> list[Entry]:
    """The Entry of each name in folder, in the order given, with the GIL released.

    Each entry gets its kind and size from the system, its date from the
    library's volume, its file URL, and the identifier of a file (the
    library's GenerateUMIDFromFileContent). An entry that cannot be identified
    (unreadable, gone since it was listed, a dangling link) has umid None and
    error saying why; it raises nothing. Entries pickle, so they can travel
    between processes. Safe to call from several threads at once.

    Raises the OSError of a folder that cannot be opened, ValueError for a name
    with a "/" or that is "." or "..".
    """
    if isinstance(names, (str, bytes)):
        raise TypeError("names: an iterable of names, not one name")
    return _core.examine(folder, names)


def scan(root: PathArg, recursive: bool = True, jobs: Optional[int] = None,
         follow_links: bool = False,
         onerror: Optional[Callable[[Exception], object]] = None) -> Iterator[Entry]:
    """Yields the Entry of everything below root as keoutil scan lists it.

    A generator: the walk runs on jobs C++ threads (default min(8, CPUs); at most
    256), each
    with a volume of its own, with the GIL released, and keeps only a bounded
    number of entries ahead of the consumer. Entries come in keoutil scan's
    order: a folder's entries, then the walk of each of its sub-folders in
    listing order. Closing the generator (or dropping it) stops the threads.
    Links to folders are entered only with follow_links; a folder met again
    below itself is a loop and is not entered.

    A folder that cannot be read, and a loop, is an OSError (a failure of the
    library a keoutil.Error): given to onerror when one is given, the walk
    going on, else raised, ending the walk.
    """
    jobs = _default_jobs() if jobs is None else jobs
    if isinstance(jobs, bool) or not isinstance(jobs, int):
        raise TypeError(f"jobs: int, not {type(jobs).__name__}")
    if not 1 <= jobs <= _MOST_JOBS:
        raise ValueError(f"jobs: {jobs} is not from 1 to {_MOST_JOBS}")
    scanner = _core.Scanner(root, recursive, follow_links, jobs)
    try:
        while True:
            folder = scanner.next_folder()
            if folder is None:
                return
            entries, problems = folder
            for problem in problems:
                if onerror is None:
                    raise problem
                onerror(problem)
            yield from entries
    finally:
        scanner.close()


# ---- Single functions --------------------------------------------------------


def umid(path: PathArg) -> str:
    """The identifier of the file at path (up to three 4 MiB blocks of it), as
    keoutil umid prints it. The GIL is released while the file is read.

    IsADirectoryError for a folder, the OSError of a file that cannot be
    opened, keoutil.Error for another file that is not a regular file."""
    return _core.umid(path)


def file_url(path: PathArg) -> str:
    """The library's file URL of path, made absolute first:
    /mnt/card/a b.mxf -> file:///mnt/card/a%20b.mxf. A name's bytes that are
    not UTF-8, and its backslashes, are written as %XX of its bytes."""
    return _core.file_url(path)


def b64encode(data: bytes) -> str:
    """The library's RFC 4648 base64 of a bytes-like object, without line breaks."""
    return _core.b64encode(data)


def b64decode(text: Union[str, bytes]) -> bytes:
    """The bytes of base64 text, through the library's decoder. White space
    (line breaks included) is ignored and "=" padding may complete the last
    group; any other character raises ValueError with its position."""
    return _core.b64decode(text)


class MobID(NamedTuple):
    """The fields of a MobID."""

    label: bytes
    """The 12 bytes of the SMPTE label."""
    length: int
    instance: bytes
    """The three instance bytes, high to low."""
    material: str
    """The material identifier's text (8-4-4-4-12, lower case)."""


def mobid(text: str) -> MobID:
    """The fields of a MobID written as 64 hexadecimal digits; ValueError for
    any other text."""
    if not isinstance(text, str):
        raise TypeError(f"mobid: str, not {type(text).__name__}")
    return MobID(*_core.mobid_fields(text))


# ---- Timecodes ---------------------------------------------------------------

_UINT32 = 1 << 32
_TIMECODE_TEXT = re.compile(r"([0-9]{2})[:;.,]([0-9]{2})[:;.,]([0-9]{2})[:;.,]([0-9]{2})")


def _check_fps(fps: int) -> int:
    if isinstance(fps, bool) or not isinstance(fps, int):
        raise TypeError(f"fps: int, not {type(fps).__name__}{_video_rate_hint(fps)}")
    if not 0 < fps < _UINT32:
        raise ValueError(f"fps: {fps} is not a frame rate above 0")
    return fps


def _video_rate_hint(fps) -> str:
    """For a video rate of 1000/1001 of a whole one (29.97, 23.976), the whole
    rate its timecode counts in, which is what its user means."""
    if not isinstance(fps, float) or not 0 < fps < 1000:
        return ""
    counted = math.ceil(fps)
    if abs(fps - counted * 1000 / 1001) > 0.01:
        return ""
    drop = " (with drop_frame=True for drop-frame timecode)" if counted in (30, 60) else ""
    return f": the timecode of {fps:g} fps video counts {counted} a second, so give {counted}{drop}"


def _text_fields(text: str) -> tuple:
    """(hours, minutes, seconds, frames) of text HH:MM:SS:FF, two digits a
    field, as keoutil timecode takes it: the library, which reads digits from
    the right, would take 1:2:3:4 as frame 34 of second 12."""
    match = _TIMECODE_TEXT.fullmatch(text)
    if match is None:
        raise ValueError(f"{text!r} is not a timecode HH:MM:SS:FF "
                         "(two digits a field; HH:MM:SS;FF for drop-frame)")
    return tuple(int(part) for part in match.groups())


def frames_from_timecode(timecode: Union[str, Sequence[int]], fps: int, drop_frame: bool = False) -> int:
    """The frame count of a timecode at a whole frame rate, by the library.

    timecode: text HH:MM:SS:FF, two digits a field and any of : ; . , between
    them, as keoutil timecode takes it, or the fields (hours, minutes,
    seconds, frames).
    drop_frame counts 30 as 29.97 and 60 as 59.94 (two or four frame numbers
    skipped each minute but every tenth); other rates ignore it.
    01:00:00;00 at 30 with drop_frame is 107892.

    ValueError for a frame not below fps, a minute or second over 59, a count
    past 32 bits or text that is no timecode."""
    fps = _check_fps(fps)
    if isinstance(timecode, str):
        fields = _text_fields(timecode)
    else:
        fields = tuple(timecode)
        if len(fields) != 4 or any(isinstance(f, bool) or not isinstance(f, int) for f in fields):
            raise TypeError("timecode: text or four ints (hours, minutes, seconds, frames)")
    hours, minutes, seconds, frames = fields
    if min(fields) < 0:
        raise ValueError(f"timecode {fields}: a field below 0")
    if frames >= fps:
        raise ValueError(f"frame {frames} is not below {fps} fps")
    if seconds > 59:
        raise ValueError(f"second {seconds} is over 59")
    if minutes > 59:
        raise ValueError(f"minute {minutes} is over 59")
    if (hours * 3600 + minutes * 60 + seconds + 1) * fps >= _UINT32:
        raise ValueError(f"timecode {fields} at {fps} fps: more frames than 32 bits count")
    if isinstance(timecode, str):
        return _core.frames_from_text(timecode, fps, bool(drop_frame))
    return _core.frames_from_fields(hours, minutes, seconds, frames, fps, bool(drop_frame))


def timecode_from_frames(frames: int, fps: int, drop_frame: bool = False) -> str:
    """The timecode of a frame count, the inverse of frames_from_timecode:
    HH:MM:SS:FF, or HH:MM:SS;FF where frames are dropped (30 and 60 with
    drop_frame, the rates the library drops at). Hours are not wrapped at 24;
    ValueError from 100 hours on, which the text cannot hold."""
    fps = _check_fps(fps)
    if isinstance(frames, bool) or not isinstance(frames, int):
        raise TypeError(f"frames: int, not {type(frames).__name__}")
    if not 0 <= frames < _UINT32:
        raise ValueError(f"frames: {frames} is not a count of 32 bits")
    count = frames
    dropped = _core.frames_dropped_per_minute(fps) if drop_frame else 0
    if dropped:
        # Ten minutes hold one whole minute and nine that skip `dropped`
        # frame numbers at their start.
        minute = fps * 60 - dropped
        ten_minutes = fps * 600 - 9 * dropped
        tens, rest = divmod(frames, ten_minutes)
        skipped = 9 * dropped * tens
        if rest >= fps * 60:
            skipped += dropped * ((rest - fps * 60) // minute + 1)
        frames += skipped
    seconds, frame = divmod(frames, fps)
    minutes, second = divmod(seconds, 60)
    hours, minute = divmod(minutes, 60)
    if hours > 99:
        raise ValueError(f"frames: {count} at {fps} fps is 100 hours or more, past what a "
                         "timecode's text holds")
    return f"{hours:02d}:{minute:02d}:{second:02d}{';' if dropped else ':'}{frame:02d}"


# ---- Offload -----------------------------------------------------------------


@dataclass(frozen=True)
class OffloadProgress:
    """Where an offload stands; bytes_done counts bytes proven on every working
    destination."""

    files_done: int
    files_total: int
    bytes_done: int
    bytes_total: int
    seconds: float
    bytes_per_destination: tuple[int, ...]


@dataclass(frozen=True)
class OffloadEvent:
    """One thing that happened, as it happened.

    kind: "file-proven", "file-already-proven", "file-failed", "source-failed",
    "skipped", "not-recorded", "history-failed", "destination-failed" or
    "manifest-written"; path: relative to the source (a manifest's absolute);
    destination: its index in destinations, -1 for the source."""

    kind: str
    path: str
    destination: int
    message: str
    size: int
    hashes: dict[str, str]


@dataclass(frozen=True)
class OffloadFile:
    """One file of the source and what became of it on each destination.

    source: None when it was read, else "source-failed", "skipped",
    "not-recorded" or "history-failed"; destinations: per destination
    "proven", "already-proven", "failed" or None (not reached)."""

    path: str
    size: int
    hashes: dict[str, str]
    source: Optional[str]
    destinations: tuple[Optional[str], ...]
    messages: tuple[str, ...]


@dataclass(frozen=True)
class OffloadDestination:
    target: str
    """<destination>/<last name of the source>."""
    succeeded: bool
    failure: str
    files_proven: int
    manifest_path: str


@dataclass(frozen=True)
class OffloadReport:
    """What an offload did: per file and per destination, and its verdict."""

    files: list[OffloadFile]
    destinations: list[OffloadDestination]
    events: list[OffloadEvent]
    bytes: int
    source_failures: int
    history_failures: int
    skipped: int
    not_recorded: int
    verdict: str
    """"32 files, 2.0 GiB, verified on 2 of 2 destinations"."""
    succeeded: bool
    """Every file proven on every destination and no history mismatch."""


_DESTINATION_STATES = {"file-proven": "proven", "file-already-proven": "already-proven",
                       "file-failed": "failed"}


def _offload_files(events: list[OffloadEvent], count: int) -> list[OffloadFile]:
    files: dict = {}
    for event in events:
        if event.kind not in _DESTINATION_STATES and event.destination >= 0:
            continue
        if event.kind == "manifest-written":
            continue
        record = files.setdefault(event.path, {"size": event.size, "hashes": {}, "source": None,
                                                 "destinations": [None] * count, "messages": []})
        if event.hashes:
            record["hashes"] = dict(event.hashes)
        if event.message:
            record["messages"].append(event.message)
        if event.kind in _DESTINATION_STATES:
            record["destinations"][event.destination] = _DESTINATION_STATES[event.kind]
        elif record["source"] is None:
            record["source"] = event.kind
    return [OffloadFile(path, r["size"], r["hashes"], r["source"], tuple(r["destinations"]),
                        tuple(r["messages"])) for path, r in sorted(files.items())]


def offload(source: PathArg, destinations: Sequence[PathArg], hashes: Sequence[str] = ("xxh64",),
            progress: Optional[Callable[[OffloadProgress], object]] = None, *,
            authors: Sequence[str] = (), location: str = "", comment: str = "") -> OffloadReport:
    """Copies the folder source to every destination at once, as keoutil offload does.

    Each destination receives <destination>/<last name of source>. Every copy
    is written under a temporary name, made durable, read back and compared by
    hash before it takes its name; each destination then gets an ASC MHL
    generation. hashes: the formats recorded ("c4", "md5", "sha1", "xxh128",
    "xxh3", "xxh64"). progress is called with an OffloadProgress on the calling
    thread, with the GIL held, about ten times a second; an exception it raises
    comes out of offload once the copy has finished. The GIL is released
    otherwise. authors, location and comment go into the manifests.

    The OSError of a source or destination that is missing or not a folder;
    ValueError for a destination inside the source or holding it, or named twice.
    """
    if isinstance(hashes, str):
        hashes = (hashes,)
    if isinstance(destinations, (str, bytes, os.PathLike)):
        raise TypeError("destinations: a sequence of paths, not one path")
    callback = None
    if progress is not None:
        def callback(state):
            progress(OffloadProgress(*state[:5], tuple(state[5])))
    raw = _core.offload(source, list(destinations), list(hashes), callback, list(authors),
                        location, comment)
    events = [OffloadEvent(*event) for event in raw["events"]]
    return OffloadReport(
        files=_offload_files(events, len(raw["destinations"])),
        destinations=[OffloadDestination(*d) for d in raw["destinations"]],
        events=events, bytes=raw["bytes"], source_failures=raw["source_failures"],
        history_failures=raw["history_failures"], skipped=raw["skipped"],
        not_recorded=raw["not_recorded"], verdict=raw["verdict"], succeeded=raw["succeeded"])


from . import mhl  # noqa: E402  (after the names it uses)
