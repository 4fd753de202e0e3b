"""Scans and ASC MHL verifications spread over a Dask cluster.

``scan`` gives the entries of ``keoutil.scan`` as a Dask DataFrame, read by
many workers at once; ``verify`` checks the ASC MHL histories of many folders
at once. Both run on an existing ``distributed`` scheduler through its
client: the tasks are ordinary Dask tasks, placed, retried and rescheduled by
Dask alone. Every worker must import ``keoutil`` and see each path at the
same place as the client names it (relative paths are made absolute on the
client).

    from distributed import Client, LocalCluster
    import keoutil.dask

    with LocalCluster(n_workers=4, threads_per_worker=1) as cluster, Client(cluster) as client:
        entries = keoutil.dask.scan(["/mnt/card-a", "/mnt/card-b"], client=client)
        print(entries.groupby("volume_serial")["size"].sum().compute())

A path that only some hosts can see is read there alone. ``hosts`` names
the workers of a path (``{"/mnt/raid": "tcp://10.0.0.5:40000"}``, or a
worker's name, its host, or a list of these), ``resources`` the worker
resources its tasks need (``{"/mnt/raid": {"storage-a": 1}}``, for workers
started with ``dask worker ... --resources "storage-a=1"``); they are Dask's
own ``workers=`` and ``resources=`` of ``Client.submit``, with no fallback to
other workers. Every task of a root, the listing of each of its folders and
each batch of its entries, carries the root's restriction. A restriction
that no worker of the cluster meets now fails at once rather than waiting
for such a worker. Resources and hosts outlive a worker: one restarted
after a loss takes the tasks again. A worker's address or name pins the
tasks to that worker process, as Dask does: lost, they wait for a worker
at its address (a nanny restarting it on a fixed ``--worker-port``).
"""

from __future__ import annotations

import datetime
import itertools
import os
import uuid
from collections.abc import Mapping
from concurrent.futures import CancelledError

import numpy as np
import pandas as pd

import keoutil
import keoutil.mhl

__all__ = ["COLUMNS", "DEFAULT_BATCH_SIZE", "entries_frame", "scan", "verify", "verify_frame"]

# A row is Entry._asdict(): the entry's fields, its volume's as three columns.
COLUMNS = tuple(keoutil.Entry._fields)
_VOLUME_ATTRIBUTES = {"volume_label": "label", "volume_serial": "serial", "volume_kind": "kind"}
_DTYPES = {column: object for column in COLUMNS}
_DTYPES.update({"size": "int64", "modified": "datetime64[ns, UTC]", "volume_serial": "int64"})

DEFAULT_BATCH_SIZE = 500

# Listings first: each one finished lets more of the tree be handed out.
_LISTING_PRIORITY = 1

_EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
_MICROSECOND = datetime.timedelta(microseconds=1)
_NAT = np.iinfo(np.int64).min  # numpy's NaT as a datetime64's integer


def _empty_frame() -> pd.DataFrame:
    return pd.DataFrame({c: pd.Series(dtype=_DTYPES[c]) for c in COLUMNS}, columns=COLUMNS)


def _utc_column(dates: list) -> pd.DatetimeIndex:
    # Exact integers: pandas' own inference over datetime objects took longer than examining them.
    micros = np.array([_NAT if d is None else (d - _EPOCH) // _MICROSECOND for d in dates], dtype=np.int64)
    return pd.DatetimeIndex(micros.view("datetime64[us]").astype("datetime64[ns]")).tz_localize("UTC")


def entries_frame(entries) -> pd.DataFrame:
    """Entries (of keoutil.scan or keoutil.examine) as a pandas DataFrame of
    COLUMNS, the values of Entry._asdict(): modified in UTC (NaT where the
    library has no date), None where an entry has no value."""
    entries = list(entries)
    if not entries:
        return _empty_frame()
    volumes = [e.volume for e in entries]
    columns = {}
    for column in COLUMNS:
        attribute = _VOLUME_ATTRIBUTES.get(column)
        columns[column] = ([getattr(e, column) for e in entries] if attribute is None else
                           [getattr(v, attribute) for v in volumes])
    columns["size"] = np.array(columns["size"], dtype=np.int64)
    columns["volume_serial"] = np.array(columns["volume_serial"], dtype=np.int64)
    columns["modified"] = _utc_column(columns["modified"])
    return pd.DataFrame(columns, columns=COLUMNS)


# The tasks. Each reads the file system and changes nothing, so running one
# again after its worker was lost gives the same answer, and Dask may do so.

def _list_task(folder: str, follow_links: bool, top: str) -> keoutil.Listing:
    return keoutil.list_folder(folder, follow_links=follow_links, top=top)


def _examine_task(folder: str, names: list) -> pd.DataFrame:
    return entries_frame(keoutil.examine(folder, names))


def _verify_task(folder: str) -> keoutil.mhl.VerifyReport:
    return keoutil.mhl.verify(folder)


def _absolute(path) -> str:
    return os.fsdecode(os.path.abspath(os.fspath(path)))


def _paths(paths) -> list[str]:
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    return [_absolute(p) for p in paths]


class _Placement:
    """Where a path's tasks may run: the submit arguments of its restriction."""

    def __init__(self, workers=None, resources=None):
        self.workers = workers
        self.resources = resources

    def Submit(self, client, function, *args, **options):
        return client.submit(function, *args, workers=self.workers, resources=self.resources,
                             allow_other_workers=False, **options)


def _placements(client, paths: list[str], hosts, resources) -> dict[str, _Placement]:
    """The placement of each path, after checking that the cluster can meet it."""
    hosts = {_absolute(k): v for k, v in (hosts or {}).items()}
    resources = {_absolute(k): v for k, v in (resources or {}).items()}
    for mapping, what in ((hosts, "hosts"), (resources, "resources")):
        strangers = sorted(set(mapping) - set(paths))
        if strangers:
            raise ValueError(f"{what}: {', '.join(map(repr, strangers))} is not one of the paths given")
    workers = client.scheduler_info()["workers"]
    placements = {}
    for path in paths:
        named = hosts.get(path)
        if named is not None:
            named = _worker_restriction(path, workers, [named] if isinstance(named, (str, int)) else named)
        needed = resources.get(path)
        if needed and not any(all(info.get("resources", {}).get(r, 0) >= q for r, q in needed.items())
                              for info in workers.values()):
            raise ValueError(f"resources: no worker of the cluster has {needed!r} to read {path!r}")
        placements[path] = _Placement(named, needed)
    return placements


def _worker_restriction(path: str, workers: Mapping, named) -> list:
    """Each of the workers named for path as the scheduler knows it: an
    address or a host as given, a worker's name as the worker gave it (the
    name "0" of a LocalCluster's worker is the number 0)."""
    restriction = []
    for given in named:
        if any(given in (address, info.get("host")) for address, info in workers.items()):
            restriction.append(given)
            continue
        names = [info["name"] for info in workers.values() if str(info.get("name")) == str(given)]
        if not names:
            raise ValueError(f"hosts: no worker {given!r} in the cluster to read {path!r}")
        restriction.append(names[0])
    return restriction


class _Folder:
    """A folder of the scan: its batches of entries and its sub-folders, in listing order."""

    def __init__(self, path: str, root: str, placement: _Placement):
        self.path = path
        self.root = root
        self.placement = placement
        self.batches = []
        self.children = []

    def Preorder(self):
        # A stack rather than recursion: a tree may be deeper than Python recurses.
        stack = [self]
        while stack:
            folder = stack.pop()
            yield folder
            stack.extend(reversed(folder.children))


def _Failure(future) -> BaseException:
    """The error of a future that failed or was cancelled."""
    if future.status == "cancelled":
        return CancelledError(f"{future.key} was cancelled")
    return future.exception()


def scan(roots, client=None, recursive: bool = True, batch_size: int = DEFAULT_BATCH_SIZE,
         follow_links: bool = False, hosts=None, resources=None, onerror=None):
    """The entries below ``roots`` (a path or a list of paths) as a Dask DataFrame.

    One row per entry with the fields of ``keoutil.scan``'s entries, as
    ``Entry._asdict()`` gives them (COLUMNS; ``modified`` in UTC, NaT where
    the library has no date), in keoutil.scan's order, root after root.

    The work is a dynamic graph of small tasks on ``client`` (default: the
    current client, ``distributed.get_client()``): a task lists a folder
    (``keoutil.list_folder``); each batch of at most ``batch_size`` of its
    names is examined by a task of its own (``keoutil.examine``), and with
    ``recursive`` each sub-folder found becomes a listing task in turn. So a
    folder of a million files, or a volume of many folders, is spread over
    the cluster rather than left to one worker.

    A DataFrame rather than a Bag: the entries are uniform records, and a
    pandas frame per batch makes counting, grouping and summing by volume or
    kind the usual one-liners. The partitions are the batches, already
    examined and held in the workers' memory when ``scan`` returns;
    ``.compute()`` (on the same client) gathers them. A partition lost with
    its worker afterwards is read from disk again when next needed.

    ``hosts`` and ``resources`` map a root to where its tasks may run (see
    the module's help): ``hosts={root: worker address, name or host, or a
    list of them}``, ``resources={root: {"storage-a": 1}}``.

    Each task only reads and is submitted once; Dask reruns the tasks of a
    worker that dies mid-scan, and each task's result is taken once, so no
    entry is lost or given twice.

    Errors: a root that cannot be listed (not there, not a folder, not
    readable by the worker) fails the scan with its task's error, an OSError
    naming the root (errno and filename set) or a ``keoutil.Error``, and the
    scan's other tasks are cancelled. A folder below a root that cannot be
    listed or examined, and a loop (a link back to a folder above, with
    ``follow_links``; an OSError of errno ELOOP), is raised the same way, or,
    when ``onerror`` is given, handed to it on the calling thread, the scan
    going on without that folder.
    """
    from distributed import as_completed, get_client
    import dask.dataframe as dd

    if batch_size < 1:
        raise ValueError(f"batch_size: at least 1, not {batch_size}")
    roots = _paths(roots)
    client = client if client is not None else get_client()
    placements = _placements(client, roots, hosts, resources)

    scan_id = uuid.uuid4().hex
    counter = itertools.count()
    folders = {}  # key -> the folder a listing or batch future is of
    listings = set()  # keys of the listing futures not yet read
    submitted = {}  # key -> future: the batches and the listings not yet read, to cancel on failure
    pending = as_completed()

    def Key(step):
        return f"keoutil-{step}-{scan_id}-{next(counter)}"

    def Submit(folder, function, *args, **options):
        future = folder.placement.Submit(client, function, *args, **options)
        folders[future.key] = folder
        submitted[future.key] = future
        pending.add(future)
        return future

    def ListFolder(folder):
        listings.add(Submit(folder, _list_task, folder.path, follow_links, folder.root,
                            key=Key("list"), priority=_LISTING_PRIORITY).key)

    def Examine(folder, names):
        for start in range(0, len(names), batch_size):
            future = Submit(folder, _examine_task, folder.path, names[start:start + batch_size],
                            key=Key("examine"))
            folder.batches.append(future)

    def Failed(error, fatal):
        if fatal or onerror is None:
            raise error
        onerror(error)

    def Listed(folder, listing):
        for loop in listing.loops:
            Failed(loop, fatal=False)
        Examine(folder, listing.names)
        if recursive:
            for path in listing.subfolders:
                child = _Folder(path, folder.root, folder.placement)
                folder.children.append(child)
                ListFolder(child)

    tops = [_Folder(root, root, placements[root]) for root in roots]
    finished = False
    try:
        for top in tops:
            ListFolder(top)
        for future in pending:
            if future.status in ("lost", "pending"):
                # Its worker died after it finished: Dask computes it again.
                pending.add(future)
                continue
            folder = folders.pop(future.key)
            listing = future.key in listings
            if listing:
                # A listing is read once, here; the worker may forget it then.
                listings.remove(future.key)
                del submitted[future.key]
            if future.status != "finished":
                if not listing:
                    folder.batches.remove(future)
                Failed(_Failure(future), fatal=listing and folder.path == folder.root)
            elif listing:
                Listed(folder, future.result())
        finished = True
    finally:
        if not finished:
            client.cancel(list(submitted.values()))

    batches = [batch for top in tops for folder in top.Preorder() for batch in folder.batches]
    if not batches:
        return dd.from_pandas(_empty_frame(), npartitions=1)
    return dd.from_delayed(batches, meta=_empty_frame(), verify_meta=False)


def verify(folders, client=None, hosts=None, resources=None, onerror=None) -> list:
    """Verifies the ASC MHL history of each folder, one task a folder, as
    ``keoutil.mhl.verify`` does.

    Returns the ``keoutil.mhl.VerifyReport`` of each folder, in the order of
    ``folders``: the reports themselves rather than a frame, since each
    carries its own verdict, counts and the generation it appended;
    ``verify_frame`` turns them into one row per file.

    Each verification appends a generation to its folder's history, so it
    is not a pure task: every folder is verified to the end whatever becomes
    of the others, and one whose worker is lost midway is verified again by
    Dask (which may leave the generation of the lost run too). Then the
    first failure in the order of ``folders`` is raised (an OSError naming
    the folder, or a ``keoutil.Error``), or, with ``onerror``, each failure
    is handed to it and that folder's place in the list holds None.

    ``hosts`` and ``resources`` restrict a folder's task as for ``scan``.
    """
    from distributed import get_client, wait

    folders = _paths(folders)
    client = client if client is not None else get_client()
    placements = _placements(client, folders, hosts, resources)
    futures = [placements[f].Submit(client, _verify_task, f, key=f"keoutil-verify-{uuid.uuid4().hex}")
               for f in folders]
    wait(futures)
    reports = []
    for future in futures:
        try:
            # A report lost with its worker since is waited for again.
            reports.append(future.result())
        except Exception as error:  # the task's own, or its cancellation
            if onerror is None:
                raise
            onerror(error)
            reports.append(None)
    return reports


def verify_frame(reports) -> pd.DataFrame:
    """One row per file of verify's reports: the folder verified (scope), the
    file's path in it, its status text, message and size, and the folder's
    verdict and whether it succeeded. Reports that are None are left out."""
    rows = [(r.scope, f.path, str(f.status), f.message, f.size, r.verdict, r.succeeded)
            for r in reports if r is not None for f in r.files]
    return pd.DataFrame.from_records(
        rows, columns=["scope", "path", "status", "message", "size", "verdict", "succeeded"])
