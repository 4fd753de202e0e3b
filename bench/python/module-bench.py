"""Benchmarks of the Python module, each a ratio measured in the same run
(the median of repeated runs of each side):

- identifiers of 8 large files on 8 threads at once vs one thread in turn
  (the GIL is released while files are read and hashed; target <= 0.3);
- keoutil.scan consumed fully vs keoutil scan -r -j 8 --json, on 10,000 small
  files, in files per second (target >= 0.8).

  PYTHONPATH=<build>/python module-bench.py KEOUTIL [--repetitions N]
"""
import argparse
import hashlib
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import keoutil

THREADS = 8
LARGE = 12 << 20  # three sampled blocks
SMALL_FILES = 10_000


def median_seconds(run, repetitions):
    run()  # warm: the page cache, the first thread start
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def identifiers(folder, repetitions):
    chunk = os.urandom(1 << 20)
    files = []
    for i in range(THREADS):
        path = os.path.join(folder, f"large{i}.mxf")
        with open(path, "wb") as file:
            file.write(bytes([i]) + chunk * (LARGE >> 20))
        files.append(path)

    def in_turn():
        for path in files:
            keoutil.umid(path)

    def at_once():
        threads = [threading.Thread(target=keoutil.umid, args=(path,)) for path in files]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

    one = median_seconds(in_turn, repetitions)
    eight = median_seconds(at_once, repetitions)
    print(f"umid of {THREADS} files of {LARGE >> 20} MiB: one thread in turn {one * 1000:.1f} ms, "
          f"{THREADS} threads {eight * 1000:.1f} ms; ratio {eight / one:.2f} (target <= 0.3)")
    # What this machine gives threads now (its cores, its load), from work
    # that shares nothing: hashlib's SHA-1 of data in memory, GIL released.
    data = [bytes([i]) + chunk * (LARGE >> 20) for i in range(THREADS)]
    ceiling_one = median_seconds(lambda: [hashlib.sha1(d).digest() for d in data], repetitions)

    def sha1_at_once():
        threads = [threading.Thread(target=hashlib.sha1, args=(d,)) for d in data]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

    ceiling = median_seconds(sha1_at_once, repetitions) / ceiling_one
    print(f"  the machine's own ratio for the same threads (hashlib.sha1 in memory): {ceiling:.2f}; "
          f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")


def scan(folder, tool, repetitions):
    root = os.path.join(folder, "card")
    for i in range(SMALL_FILES):
        sub = os.path.join(root, f"F{i // 100:03d}")
        if i % 100 == 0:
            os.makedirs(sub)
        with open(os.path.join(sub, f"C{i % 100:03d}.MXF"), "wb") as file:
            file.write(os.urandom(1024))
    entries = SMALL_FILES + SMALL_FILES // 100

    def module():
        count = 0
        for entry in keoutil.scan(root, jobs=THREADS):
            count += entry.umid is not None
        assert count == SMALL_FILES

    def command():
        subprocess.run([tool, "scan", "-r", "-j", str(THREADS), "--json", root], check=True,
                       stdout=subprocess.DEVNULL)

    python = median_seconds(module, repetitions)
    native = median_seconds(command, repetitions)
    print(f"scan of {SMALL_FILES} files of 1 KiB ({entries} entries): keoutil.scan "
          f"{SMALL_FILES / python:,.0f} files/s, keoutil scan -j {THREADS} --json "
          f"{SMALL_FILES / native:,.0f} files/s; ratio {native / python:.2f} (target >= 0.8)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("keoutil")
    parser.add_argument("--repetitions", type=int, default=5)
    options = parser.parse_args()
    print(f"keoutil {keoutil.__version__} module benchmarks, {os.cpu_count()} CPUs, "
          f"median of {options.repetitions} runs", flush=True)
    with tempfile.TemporaryDirectory(prefix="keoutil-bench-") as folder:
        identifiers(folder, options.repetitions)
        scan(folder, options.keoutil, options.repetitions)


if __name__ == "__main__":
    sys.exit(main())
