#!/usr/bin/env python3
"""keoutil scan keeps its memory to the widest folder and the jobs' buffers:
the walk of 200,000 files in 200 folders peaks within a little of the walk of
20,000 files in 20 folders of the same width. Prints both peaks.

  scan-memory.py KEOUTIL
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

KEOUTIL = sys.argv[1]
WIDTH = 1000
TIMEOUT = 300


def make_tree(top, folders):
    for f in range(folders):
        folder = os.path.join(top, "F%03d" % (f // 10), "G%03d" % f)
        os.makedirs(folder)
        for i in range(WIDTH):
            os.close(os.open(os.path.join(folder, "C%04d.MXF" % i), os.O_WRONLY | os.O_CREAT, 0o644))


def peak_rss_kib(top, env):
    """The peak resident size of one recursive scan, and its run time."""
    start = time.monotonic()
    with open(os.devnull, "wb") as null:
        child = subprocess.Popen([KEOUTIL, "scan", top, "-r", "-j", "4"], stdout=null, env=env)
    while True:
        pid, status, usage = os.wait4(child.pid, os.WNOHANG)
        if pid:
            break
        if time.monotonic() - start > TIMEOUT:
            child.kill()
            sys.exit(f"FAILED: the scan of {top} did not end within {TIMEOUT} s")
        time.sleep(0.05)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"FAILED: the scan of {top} exited {os.waitstatus_to_exitcode(status)}")
    return usage.ru_maxrss, time.monotonic() - start


# Empty files in memory, where there is a memory file system, make the tree
# quickly and cost no disk; each is still listed, examined and identified.
work = tempfile.mkdtemp(dir="/dev/shm" if os.access("/dev/shm", os.W_OK) else None)
try:
    env = dict(os.environ, KEOUTIL_LOG_FOLDER=work)
    small, large = os.path.join(work, "small"), os.path.join(work, "large")
    make_tree(small, 20)
    make_tree(large, 200)
    small_rss, small_time = peak_rss_kib(small, env)
    large_rss, large_time = peak_rss_kib(large, env)
    print(f"peak RSS: 20,000 files {small_rss} KiB ({small_time:.1f} s); "
          f"200,000 files {large_rss} KiB ({large_time:.1f} s)")
    if large_rss > small_rss * 1.25 + 4096:
        sys.exit("FAILED: memory grows with the size of the tree")
finally:
    shutil.rmtree(work)
