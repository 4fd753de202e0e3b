"""keoutil.dask on a real distributed scheduler, its workers separate processes on the loopback network."""

import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import pytest

distributed = pytest.importorskip(
    "distributed", reason="keoutil.dask needs distributed (Debian: python3-distributed)")
pd = pytest.importorskip("pandas", reason="keoutil.dask needs pandas (Debian: python3-pandas)")

import keoutil  # noqa: E402
import keoutil.dask  # noqa: E402

LOOPBACK = "127.0.0.1"
WIDE_FILES = 8000
FOLDERS = 48
FILES_PER_FOLDER = 250  # with WIDE_FILES, 20,000 files


def MakeTree(root):
    """20,000 small files of distinct contents: one wide folder, and folders three deep."""
    wide = os.path.join(root, "WIDE")
    os.makedirs(wide)
    for i in range(WIDE_FILES):
        with open(os.path.join(wide, f"C{i:05d}.MXF"), "w") as f:
            f.write(f"wide {i}")
    for d in range(FOLDERS):
        folder = os.path.join(root, f"CARD{d % 4}", f"REEL{d // 4 % 3}", f"CLIPS {d}")
        os.makedirs(folder)
        for i in range(FILES_PER_FOLDER):
            with open(os.path.join(folder, f"A{i:03d}_é.mov"), "w") as f:
                f.write(f"{d} {i}")
    os.makedirs(os.path.join(root, "EMPTY"))
    os.symlink("WIDE/C00000.MXF", os.path.join(root, "LINK.MXF"))
    with open(os.path.join(os.fsencode(root), b"NOT UTF-8 \xff.MXF"), "w") as f:
        f.write("latin-1")


def Rows(entries):
    """keoutil.scan's entries as tuples of the DataFrame's columns."""
    return [tuple(e._asdict()[c] for c in keoutil.dask.COLUMNS) for e in entries]


def FrameRows(frame):
    """The rows of a computed frame as Python values, NaT as None."""
    frame = frame.astype({"modified": object})
    frame["modified"] = [None if d is pd.NaT else d.to_pydatetime() for d in frame["modified"]]
    return [tuple(r) for r in frame.itertuples(index=False)]


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    root = str(tmp_path_factory.mktemp("dask-tree"))
    MakeTree(root)
    return root


@pytest.fixture(scope="module")
def expected(tree):
    rows = Rows(keoutil.scan(tree))
    assert sum(r[2] == "file" for r in rows) == WIDE_FILES + FOLDERS * FILES_PER_FOLDER + 1
    return rows


def StartCluster():
    return distributed.LocalCluster(n_workers=4, processes=True, threads_per_worker=1, host=LOOPBACK,
                                    dashboard_address=None, scheduler_kwargs={"dashboard_address": f"{LOOPBACK}:0"})


@pytest.fixture(scope="module")
def client():
    with StartCluster() as cluster, distributed.Client(cluster) as c:
        yield c


def test_scan_gives_the_rows_of_keoutil_scan_in_bounded_batches(tree, expected, client):
    frame = keoutil.dask.scan(tree, client=client, batch_size=500)
    assert FrameRows(frame.compute()) == expected
    # The wide folder alone is 16 batches; none is larger than asked for.
    sizes = frame.map_partitions(len).compute().tolist()
    assert max(sizes) <= 500
    assert len(sizes) >= WIDE_FILES // 500 + FOLDERS


def test_scan_gives_the_entries_of_the_tool(tree, expected, client):
    tool = os.environ.get("KEOUTIL_TOOL")
    if not tool:
        pytest.skip("KEOUTIL_TOOL (the keoutil program) is not set")
    lines = subprocess.run([tool, "scan", "--recursive", "--json", tree], check=True,
                           capture_output=True).stdout.decode().splitlines()

    def Bytes(o, key):
        return base64.b64decode(o[key + "_bytes"]) if key + "_bytes" in o else o[key].encode()

    def Kind(name):  # the tool's kinds as the module names them; a tree holds no other
        return {"file": "file", "directory": "folder", "symlink": "link", None: None}[name]

    printed = [json.loads(line) for line in lines]
    tool_rows = [(Bytes(o, "path"), Bytes(o, "name"), Kind(o["kind"]), Kind(o.get("target")),
                  o["modifiedUTC"], o["url"], o["umid"]) for o in printed if o["type"] == "entry"]
    frame = keoutil.dask.scan(tree, client=client, batch_size=700).compute()
    dates = [None if d is pd.NaT else d.strftime("%Y-%m-%dT%H:%M:%SZ") for d in frame["modified"]]
    rows = list(zip(map(os.fsencode, frame["path"]), map(os.fsencode, frame["name"]), frame["kind"],
                    frame["target"], dates, frame["url"], frame["umid"]))
    assert len(rows) == len(expected)
    assert rows == tool_rows


def test_scan_without_recursion_lists_the_root_alone(tree, client):
    frame = keoutil.dask.scan(tree, client=client, recursive=False).compute()
    assert FrameRows(frame) == Rows(keoutil.scan(tree, recursive=False))


def test_empty_folder_gives_an_empty_frame_of_the_columns(tree, client):
    frame = keoutil.dask.scan(os.path.join(tree, "EMPTY"), client=client).compute()
    assert list(frame.columns) == list(keoutil.dask.COLUMNS)
    assert len(frame) == 0


@pytest.mark.parametrize("case", ["missing", "file"])
def test_a_root_that_is_no_folder_fails_naming_it(tree, client, case):
    root = {"missing": os.path.join(tree, "NO SUCH CARD"), "file": os.path.join(tree, "WIDE", "C00001.MXF")}[case]
    with pytest.raises((OSError, keoutil.Error)) as raised:
        keoutil.dask.scan([tree, root], client=client)
    assert ErrorNames(raised.value, root)


def ErrorNames(error, path):
    if isinstance(error, OSError) and error.filename is not None:
        return os.fspath(error.filename) == path
    return path in str(error)


@pytest.mark.parametrize("below, restriction, message", [
    ("", {"hosts": "no-such-worker"}, "hosts: no worker 'no-such-worker'"),
    ("", {"resources": {"tape-library": 1}}, "resources: no worker of the cluster has"),
    ("WIDE", {"hosts": "0"}, "is not one of the paths given"),
])
def test_a_restriction_that_cannot_hold_fails_at_once(tree, client, below, restriction, message):
    (kind, value), = restriction.items()
    with pytest.raises(ValueError, match=message):
        keoutil.dask.scan(tree, client=client, **{kind: {os.path.join(tree, below): value}})


def test_a_worker_killed_mid_scan_loses_and_doubles_no_row(tree, expected):
    with StartCluster() as cluster, distributed.Client(cluster) as client:
        pids = client.run(os.getpid)
        outcome = {}

        def Scan():
            try:
                outcome["rows"] = FrameRows(keoutil.dask.scan(tree, client=client, batch_size=100).compute())
            except BaseException as e:  # handed to the test's own thread
                outcome["error"] = e

        scanning = threading.Thread(target=Scan)
        scanning.start()
        victim = BusyWorker(client, deadline=time.monotonic() + 60)
        os.kill(pids[victim], signal.SIGKILL)
        killed_mid_scan = scanning.is_alive()
        scanning.join(timeout=120)
        assert not scanning.is_alive(), "the scan did not end after its worker was killed"
        assert killed_mid_scan, "the scan ended before the worker was killed"
        if "error" in outcome:
            raise outcome["error"]
        assert outcome["rows"] == expected
        assert victim not in client.scheduler_info()["workers"]


def BusyWorker(client, deadline):
    """A worker that holds finished batches of the scan and is computing another."""
    while time.monotonic() < deadline:
        held = client.has_what()
        for worker, keys in client.processing().items():
            done = [k for k in held.get(worker, ()) if k.startswith("keoutil-examine-")]
            if done and any(k.startswith("keoutil-") for k in keys):
                return worker
        time.sleep(0.005)
    pytest.fail("no worker was ever busy with the scan")


# Workers that are not root: a folder only root may read is then readable by
# one worker of the cluster and by no other, as a path only one host sees.

GUEST_UID = 65534  # nobody


class ScriptedCluster:
    """`dask scheduler` and `dask worker` processes, started as on separate hosts."""

    def __init__(self, folder):
        self.mFolder = folder
        self.mProcesses = []
        self.mSchedulerFile = os.path.join(folder, "scheduler.json")

    def Start(self):
        self.Spawn(["scheduler", "--host", LOOPBACK, "--port", "0", "--no-dashboard",
                    "--scheduler-file", self.mSchedulerFile])
        deadline = time.monotonic() + 60
        while not os.path.exists(self.mSchedulerFile):
            if time.monotonic() > deadline:
                raise RuntimeError("dask scheduler wrote no scheduler file")
            time.sleep(0.05)

    def Worker(self, name, uid=None, resources=None):
        local = os.path.join(self.mFolder, name)
        os.makedirs(local)
        argv = ["worker", "--scheduler-file", self.mSchedulerFile, "--name", name, "--host", LOOPBACK,
                "--nthreads", "1", "--no-nanny", "--no-dashboard", "--local-directory", local]
        if resources:
            argv += ["--resources", resources]
        if uid is not None:
            os.chown(local, uid, uid)
        self.Spawn(argv, uid, home=local)

    def Spawn(self, argv, uid=None, home=None):
        command = [sys.executable, "-m", "dask"] + argv
        env = dict(os.environ)
        if uid is not None:
            command = ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups"] + command
            # A home of its own, as a user has, for keoutil's log.
            env.update(HOME=home, TMPDIR=home)
        log = open(os.path.join(self.mFolder, f"{argv[0]}-{len(self.mProcesses)}.log"), "w")
        with log:
            self.mProcesses.append(subprocess.Popen(command, env=env, stdout=log, stderr=subprocess.STDOUT))

    def Stop(self):
        for p in reversed(self.mProcesses):
            p.terminate()
        for p in reversed(self.mProcesses):
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


@pytest.fixture(scope="module")
def shared_folder():
    """A folder every user may enter, outside pytest's own, which only its owner enters."""
    folder = tempfile.mkdtemp(prefix="keoutil-dask-")
    os.chmod(folder, 0o755)
    yield folder
    shutil.rmtree(folder)


@pytest.fixture(scope="module")
def mixed_client(shared_folder):
    if os.geteuid() != 0:
        pytest.skip("workers of another user need root")
    cluster = ScriptedCluster(os.path.join(shared_folder, "cluster"))
    os.makedirs(cluster.mFolder)
    os.chmod(cluster.mFolder, 0o755)
    try:
        cluster.Start()
        cluster.Worker("storage", resources="storage-a=1")
        for name in ("guest-1", "guest-2"):
            cluster.Worker(name, uid=GUEST_UID)
        with distributed.Client(scheduler_file=cluster.mSchedulerFile) as c:
            c.wait_for_workers(3, timeout=60)
            yield c
    finally:
        cluster.Stop()


@pytest.fixture(scope="module")
def private_and_open(shared_folder):
    """A card only root may read and one anybody may, each of a few folders."""
    trees = []
    for name, mode in (("private", 0o700), ("open", 0o755)):
        root = os.path.join(shared_folder, name)
        os.makedirs(root)
        for d in range(3):
            os.makedirs(os.path.join(root, f"REEL{d}"))
            for i in range(40):
                with open(os.path.join(root, f"REEL{d}", f"{name}{i}.MXF"), "w") as f:
                    f.write(f"{name} {d} {i}")
        os.chmod(root, mode)
        trees.append(root)
    return trees


@pytest.mark.parametrize("restriction", [
    {"hosts": "storage"},
    {"resources": {"storage-a": 1}},
])
def test_a_restricted_root_is_read_by_the_worker_that_can(mixed_client, private_and_open, restriction):
    private, open_ = private_and_open
    (kind, value), = restriction.items()
    frame = keoutil.dask.scan([private, open_], client=mixed_client, batch_size=10, **{kind: {private: value}})
    assert FrameRows(frame.compute()) == Rows(keoutil.scan(private)) + Rows(keoutil.scan(open_))


def test_a_root_the_worker_cannot_read_fails_naming_it(mixed_client, private_and_open):
    private, open_ = private_and_open
    with pytest.raises((OSError, keoutil.Error)) as raised:
        keoutil.dask.scan([open_, private], client=mixed_client, hosts={private: "guest-1"})
    assert ErrorNames(raised.value, private)
    if isinstance(raised.value, OSError):
        assert isinstance(raised.value, PermissionError)
