"""ASC MHL histories, as keoutil mhl works on them: verify a folder's files
against its history (or a stand-alone manifest).

    report = keoutil.mhl.verify("/mnt/raid/A001")
    if not report.succeeded:
        for file in report.files:
            if file.status != keoutil.mhl.Status.OK: print(file.path, file.status)
"""

from __future__ import annotations

import enum
import os
from dataclasses import dataclass
from typing import Callable, Optional, Union

from . import _core

__all__ = ["Status", "FileResult", "VerifyProgress", "VerifyReport", "verify"]


class Status(str, enum.Enum):
    """A file's outcome; equal to its text ("OK", "FAILED"...)."""

    OK = "OK"                  # hashed, matches the recorded hash
    FAILED = "FAILED"          # hashed, differs from the recorded hash
    MISSING = "MISSING"        # recorded, and no regular file at its path
    NEW = "NEW"                # present and not recorded
    UNREADABLE = "UNREADABLE"  # could not be listed, opened or read

    def __str__(self) -> str:
        return self.value


_STATUS = {"verified": Status.OK, "failed": Status.FAILED, "missing": Status.MISSING,
           "new": Status.NEW, "unreadable": Status.UNREADABLE}


@dataclass(frozen=True)
class FileResult:
    path: str
    """Relative to the scope, "/" separated."""
    status: Status
    message: str
    """Why, where the status alone does not say (the system's reason for UNREADABLE)."""
    size: int
    hashes: dict[str, str]
    """Computed now, by format name."""
    expected: dict[str, str]
    """Recorded, for the formats compared."""


@dataclass(frozen=True)
class VerifyProgress:
    files_done: int
    files_total: int
    bytes_done: int
    bytes_total: int
    seconds: float


@dataclass(frozen=True)
class VerifyReport:
    scope: str
    """The folder whose files were examined."""
    files: list[FileResult]
    """A FileResult per file, in byte order of the paths."""
    counts: dict[Status, int]
    """The number of files of each Status."""
    manifest_path: Optional[str]
    """The generation the results were appended as; None for none (a
    stand-alone manifest, or nothing hashed)."""
    failure: Optional[str]
    """Set when the results could not be recorded."""
    succeeded: bool
    """No file failed, missing or unreadable, and no failure."""

    @property
    def verdict(self) -> str:
        """"10 OK, 0 failed, 0 missing, 1 new, 0 unreadable", as keoutil mhl verify counts."""
        c = self.counts
        return (f"{c[Status.OK]} OK, {c[Status.FAILED]} failed, {c[Status.MISSING]} missing, "
                f"{c[Status.NEW]} new, {c[Status.UNREADABLE]} unreadable")


def verify(path: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"],
           progress: Optional[Callable[[VerifyProgress], object]] = None) -> VerifyReport:
    """Hashes every recorded file of the folder path (or of the stand-alone
    manifest path) with the fastest format recorded for it: OK, FAILED,
    MISSING or UNREADABLE; files present and not recorded are NEW. On a
    history the results are appended as a new generation. progress is called
    with a VerifyProgress on the calling thread with the GIL held; the GIL is
    released while files are read.

    The OSError of a path that is not there; keoutil.Error when the history
    cannot be read."""
    callback = None
    if progress is not None:
        def callback(state):
            progress(VerifyProgress(*state))
    raw = _core.mhl_verify(path, callback)
    files = [FileResult(p, _STATUS[s], m, size, h, e) for p, s, m, size, h, e in raw["files"]
             if s in _STATUS]
    counts = {status: raw["counts"].get(name, 0) for name, status in _STATUS.items()}
    return VerifyReport(scope=raw["scope"], files=files, counts=counts,
                        manifest_path=raw["manifest_path"], failure=raw["failure"],
                        succeeded=raw["succeeded"])
