"""keoutil.dask on a real distributed scheduler, its workers separate processes on the loopback network."""

import base64
import errno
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


def StartCluster(**worker_options):
    return distributed.LocalCluster(n_workers=4, processes=True, threads_per_worker=1, host=LOOPBACK,
                                    dashboard_address=None, **worker_options,
                                    scheduler_kwargs={"dashboard_address": f"{LOOPBACK}:0"})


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


def test_scan_gives_the_entries_of_the_tool(tree, expected, client, keoutil_tool):
    lines = subprocess.run([keoutil_tool, "scan", "--recursive", "--json", tree], check=True,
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


def test_the_example_sums_up_each_volume(tree, expected, client):
    example = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "dask-scan", "scan_cluster.py")
    printed = subprocess.run([sys.executable, example, "--scheduler", client.scheduler.address, tree],
                             check=True, capture_output=True, text=True).stdout.splitlines()
    serial, _label, kind, files, size, date, time_of_day = printed[-1].split()
    volume = {(r[-1], r[-2]) for r in expected}
    assert volume == {(kind, int(serial, 16))}
    assert int(files) == sum(r[2] == "file" for r in expected)
    assert int(size) == sum(r[4] for r in expected if r[2] == "file")
    assert f"{date} {time_of_day}" == str(max(r[5] for r in expected if r[2] == "file"))


def test_scan_without_recursion_lists_the_root_alone(tree, client):
    frame = keoutil.dask.scan(tree, client=client, recursive=False).compute()
    assert FrameRows(frame) == Rows(keoutil.scan(tree, recursive=False))


def test_empty_folder_gives_an_empty_frame_of_the_columns(tree, client):
    frame = keoutil.dask.scan(os.path.join(tree, "EMPTY"), client=client).compute()
    assert list(frame.columns) == list(keoutil.dask.COLUMNS)
    assert len(frame) == 0


def ErrorNames(error, path):
    if isinstance(error, OSError) and error.filename is not None:
        return os.fspath(error.filename) == path
    return path in str(error)


@pytest.mark.parametrize("case", ["missing", "file"])
def test_a_root_that_is_no_folder_fails_naming_it(tree, client, case):
    root = os.path.join(tree, {"missing": "NO SUCH CARD", "file": os.path.join("WIDE", "C00001.MXF")}[case])
    with pytest.raises((OSError, keoutil.Error)) as raised:
        keoutil.dask.scan([tree, root], client=client)
    assert ErrorNames(raised.value, root)


@pytest.mark.parametrize("below, restriction, message", [
    ("", {"hosts": "no-such-worker"}, "hosts: no worker 'no-such-worker'"),
    ("", {"resources": {"tape-library": 1}}, "resources: no worker of the cluster has"),
    ("WIDE", {"hosts": "0"}, "is not one of the paths given"),
])
def test_a_restriction_that_cannot_hold_fails_at_once(tree, client, below, restriction, message):
    (kind, value), = restriction.items()
    with pytest.raises(ValueError, match=message):
        keoutil.dask.scan(tree, client=client, **{kind: {os.path.join(tree, below): value}})


def test_a_root_restricted_to_a_worker_by_name_is_read_there_alone(tree, client):
    # A LocalCluster names its workers 0, 1...: numbers, given here as text.
    card = os.path.join(tree, "CARD1")
    (chosen, _), = [(a, i) for a, i in client.scheduler_info()["workers"].items() if i["name"] == 1]
    with distributed.get_task_stream(client) as stream:
        frame = keoutil.dask.scan(card, client=client, batch_size=50, hosts={card: "1"})
    assert FrameRows(frame.compute()) == Rows(keoutil.scan(card))
    ran = {task["worker"] for task in stream.data if task["key"].startswith("keoutil-")}
    assert ran == {chosen}


@pytest.fixture(scope="module")
def looped(tmp_path_factory):
    """A card with a link from deep inside back to its root."""
    root = str(tmp_path_factory.mktemp("looped"))
    os.makedirs(os.path.join(root, "A", "B"))
    for folder in ("", "A", os.path.join("A", "B")):
        with open(os.path.join(root, folder, "CLIP.MXF"), "w") as f:
            f.write(folder)
    os.symlink(os.path.join("..", ".."), os.path.join(root, "A", "B", "UP"))
    return root


def test_a_loop_with_follow_links_is_an_error_as_keoutil_scan_finds_it(looped, client):
    loop = os.path.join(looped, "A", "B", "UP")
    with pytest.raises(OSError) as raised:
        keoutil.dask.scan(looped, client=client, follow_links=True)
    assert (raised.value.errno, raised.value.filename) == (errno.ELOOP, loop)

    errors, expected_errors = [], []
    frame = keoutil.dask.scan(looped, client=client, follow_links=True, onerror=errors.append)
    expected = Rows(keoutil.scan(looped, follow_links=True, onerror=expected_errors.append))
    assert FrameRows(frame.compute()) == expected
    assert [(e.errno, e.filename) for e in errors] == [(e.errno, e.filename) for e in expected_errors]
    assert [e.filename for e in errors] == [loop]


# Unrestricted, and restricted to a resource that the restarted worker has again.
@pytest.mark.parametrize("resources", [None, {"storage-a": 1}])
def test_a_worker_killed_mid_scan_loses_and_doubles_no_row(tree, expected, resources):
    with StartCluster(resources=resources) as cluster, distributed.Client(cluster) as client:
        pids = client.run(os.getpid)
        outcome = {}
        restriction = {tree: resources} if resources else None

        def Scan():
            try:
                frame = keoutil.dask.scan(tree, client=client, batch_size=100, resources=restriction)
                outcome["rows"] = FrameRows(frame.compute())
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
            env.update(HOME=home, TMPDIR=home, XDG_STATE_HOME=home)
        log = open(os.path.join(self.mFolder, f"{argv[0]}-{len(self.mProcesses)}.log"), "w")
        with log:
            self.mProcesses.append(subprocess.Popen(command, env=env, stdout=log, stderr=subprocess.STDOUT))

    def Stop(self):
        # The workers before the scheduler: a worker told to end while the
        # scheduler closes may wait on a connection that is gone.
        scheduler, *workers = self.mProcesses
        self.End(workers)
        self.End([scheduler])

    @staticmethod
    def End(processes):
        for p in processes:
            p.terminate()
        for p in processes:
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
    frame = keoutil.dask.scan([private, open_], client=mixed_client, batch_size=10,
                              **{kind: {private: value}})
    assert FrameRows(frame.compute()) == Rows(keoutil.scan(private)) + Rows(keoutil.scan(open_))


def test_a_root_the_worker_cannot_read_fails_naming_it(mixed_client, private_and_open):
    private, open_ = private_and_open
    with pytest.raises((OSError, keoutil.Error)) as raised:
        keoutil.dask.scan([open_, private], client=mixed_client, hosts={private: "guest-1"})
    assert ErrorNames(raised.value, private)
    if isinstance(raised.value, OSError):
        assert isinstance(raised.value, PermissionError)


@pytest.fixture(scope="module")
def guarded(shared_folder):
    """A card anybody may read but for one folder of it."""
    root = os.path.join(shared_folder, "guarded")
    for folder in ("REEL0", "LOCKED", "REEL1"):
        os.makedirs(os.path.join(root, folder))
        for i in range(30):
            with open(os.path.join(root, folder, f"{folder}{i}.MXF"), "w") as f:
                f.write(f"{folder} {i}")
    os.chmod(os.path.join(root, "LOCKED"), 0o700)
    return root


def test_a_folder_below_the_root_the_worker_cannot_read_fails_or_goes_to_onerror(mixed_client, guarded):
    locked = os.path.join(guarded, "LOCKED")
    with pytest.raises(PermissionError) as raised:
        keoutil.dask.scan(guarded, client=mixed_client, hosts={guarded: "guest-1"})
    assert raised.value.filename == locked

    errors = []
    frame = keoutil.dask.scan(guarded, client=mixed_client, hosts={guarded: "guest-1"}, onerror=errors.append)
    assert [(type(e), e.filename) for e in errors] == [(PermissionError, locked)]
    readable = [r for r in Rows(keoutil.scan(guarded)) if not r[0].startswith(locked + os.sep)]
    assert FrameRows(frame.compute()) == readable


@pytest.fixture
def offloaded(tmp_path):
    """Three copies of a card, each with its ASC MHL history, then one changed
    file in the second and one file gone and one come in the third; and a
    folder with no history."""
    card = os.path.join(tmp_path, "A001")
    os.makedirs(card)
    for i in range(12):
        with open(os.path.join(card, f"C{i:02d}.MXF"), "w") as f:
            f.write(f"clip {i}" * 100)
    copies = [os.path.join(tmp_path, f"shuttle-{n}") for n in range(3)]
    for copy in copies:
        os.makedirs(copy)
    report = keoutil.offload(card, copies)
    assert report.succeeded, report.verdict
    intact, changed, thinned = (os.path.join(c, "A001") for c in copies)
    with open(os.path.join(changed, "C03.MXF"), "w") as f:
        f.write("not the clip")
    os.remove(os.path.join(thinned, "C05.MXF"))
    with open(os.path.join(thinned, "C99.MXF"), "w") as f:
        f.write("come later")
    return intact, changed, thinned, card


def test_verify_gives_each_folder_its_report_as_keoutil_mhl_verify(client, offloaded):
    intact, changed, thinned, _ = offloaded
    reports = keoutil.dask.verify([intact, changed, thinned], client=client)
    assert [r.scope for r in reports] == [intact, changed, thinned]
    outcomes = [sorted((f.path, str(f.status)) for f in r.files if f.status != keoutil.mhl.Status.OK)
                for r in reports]
    assert outcomes == [[], [("C03.MXF", "FAILED")], [("C05.MXF", "MISSING"), ("C99.MXF", "NEW")]]
    assert [r.succeeded for r in reports] == [True, False, False]
    # Each was verified where it lies: its generation is in its own history,
    # and verifying again here finds the same.
    for report in reports:
        assert report.manifest_path.startswith(os.path.join(report.scope, "ascmhl") + os.sep)
        again = keoutil.mhl.verify(report.scope)
        assert [(f.path, f.status) for f in again.files] == [(f.path, f.status) for f in report.files]

    frame = keoutil.dask.verify_frame(reports)
    assert len(frame) == sum(len(r.files) for r in reports)
    assert frame.groupby("scope")["succeeded"].first().to_dict() == {intact: True, changed: False,
                                                                      thinned: False}


def test_verify_of_a_folder_without_history_fails_naming_it_or_goes_to_onerror(client, offloaded):
    intact, _, _, card = offloaded
    with pytest.raises((OSError, keoutil.Error)) as raised:
        keoutil.dask.verify([intact, card], client=client)
    assert ErrorNames(raised.value, card)

    errors = []
    reports = keoutil.dask.verify([card, intact], client=client, onerror=errors.append)
    assert reports[0] is None and reports[1].scope == intact
    assert len(errors) == 1 and ErrorNames(errors[0], card)
