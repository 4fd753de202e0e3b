"""The GIL is released while files are read and hashed: calls from several
threads run at once. Structural, not timed: with the interpreter's switch
interval made longer than the test, a thread that holds the GIL keeps it
until it blocks, so two calls can only overlap when the calls let it go."""

import os
import sys
import threading
import time

import pytest

import keoutil
from conftest import BLOCK, write

THREADS = 8


@pytest.fixture
def long_switch_interval():
    before = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    yield
    sys.setswitchinterval(before)


def most_at_once(intervals):
    """The most intervals open at one moment."""
    edges = sorted([(start, 1) for start, _ in intervals] + [(end, -1) for _, end in intervals],
                   key=lambda edge: (edge[0], edge[1]))
    most = current = 0
    for _, step in edges:
        current += step
        most = max(most, current)
    return most


def run_together(calls):
    """Runs each call on a thread of its own, all released at once; each
    call's (start, end)."""
    intervals = [None] * len(calls)
    barrier = threading.Barrier(len(calls))

    def run(index):
        barrier.wait()
        start = time.monotonic()
        calls[index]()
        intervals[index] = (start, time.monotonic())

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(calls))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return intervals


def test_umid_calls_on_eight_threads_overlap(tmp_path, long_switch_interval):
    chunk = os.urandom(1 << 20)
    # Three sampled blocks each: 12 MiB read and hashed per call.
    files = [write(str(tmp_path / f"clip{i}.mxf"), bytes([i]) + chunk * (3 * BLOCK >> 20))
             for i in range(THREADS)]
    results = {}
    intervals = run_together([lambda f=f: results.__setitem__(f, keoutil.umid(f)) for f in files])
    assert len(set(results.values())) == THREADS
    assert most_at_once(intervals) > 1


def test_examine_calls_on_several_threads_overlap(tmp_path, long_switch_interval):
    folders = []
    for i in range(THREADS):
        folder = tmp_path / f"F{i}"
        for j in range(4):
            write(str(folder / f"C{j}.MXF"), os.urandom(1 << 16) * 32)
        folders.append(folder)
    intervals = run_together([lambda f=f: keoutil.examine(f, sorted(os.listdir(f)))
                              for f in folders])
    assert most_at_once(intervals) > 1


def test_the_switch_interval_alone_makes_no_overlap(long_switch_interval):
    # The check itself: calls that keep the GIL never overlap under it.
    intervals = run_together([lambda: sum(range(300_000)) for _ in range(4)])
    assert most_at_once(intervals) == 1
