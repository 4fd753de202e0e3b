#!/usr/bin/python3
"""keoutil.dask.scan of 40,000 small files on 4 worker processes against 1.

Both clusters run on this machine (distributed's LocalCluster on the
loopback network, one thread per worker) and are measured in the same run,
alternately, after a warm-up scan of each, so that both read a warm page
cache. A time is a whole scan: from the first listing until every batch has
been examined and held by a worker. Prints each configuration's median,
minimum and maximum, and the ratio of the medians with the spread of the
per-repetition ratios.

    PYTHONPATH=build/bench/python /usr/bin/python3 bench/python/dask_scan_bench.py [--repetitions 5]
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

from distributed import Client, LocalCluster

import keoutil.dask

FOLDERS = 40
FILES_PER_FOLDER = 1000


def MakeTree(root):
    for d in range(FOLDERS):
        folder = os.path.join(root, f"REEL{d // 8}", f"CLIPS{d:02d}")
        os.makedirs(folder)
        for i in range(FILES_PER_FOLDER):
            with open(os.path.join(folder, f"A{i:04d}.MXF"), "wb") as f:
                f.write(b"%d %d\n" % (d, i) * 64)


def TimeScan(client, root, batch_size):
    start = time.perf_counter()
    frame = keoutil.dask.scan(root, client=client, batch_size=batch_size)
    elapsed = time.perf_counter() - start
    rows = sum(client.compute(frame.map_partitions(len)).result())
    if rows != FOLDERS * FILES_PER_FOLDER + FOLDERS + FOLDERS // 8:
        raise SystemExit(f"dask_scan_bench: the scan gave {rows} rows")
    return elapsed


def Spread(times):
    return f"median {statistics.median(times):.3f} s (min {min(times):.3f}, max {max(times):.3f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--batch-size", type=int, default=keoutil.dask.DEFAULT_BATCH_SIZE)
    parser.add_argument("--workers", type=int, default=4)
    args = parser.parse_args()

    root = tempfile.mkdtemp(prefix="keoutil-dask-bench-")
    try:
        MakeTree(root)
        options = dict(processes=True, threads_per_worker=1, host="127.0.0.1", dashboard_address=None,
                       scheduler_kwargs={"dashboard_address": "127.0.0.1:0"})
        with LocalCluster(n_workers=1, **options) as one, Client(one) as one_client, \
                LocalCluster(n_workers=args.workers, **options) as many, Client(many) as many_client:
            many_client.wait_for_workers(args.workers)
            clients = {1: one_client, args.workers: many_client}
            times = {n: [] for n in clients}
            for n, client in clients.items():
                TimeScan(client, root, args.batch_size)  # imports on the workers, fills the page cache
            for _ in range(args.repetitions):
                for n, client in clients.items():
                    times[n].append(TimeScan(client, root, args.batch_size))
    finally:
        shutil.rmtree(root)

    files = FOLDERS * FILES_PER_FOLDER
    for n, measured in times.items():
        print(f"dask scan, {files} files, {n} worker{'s' if n > 1 else ''}: {Spread(measured)}")
    ratios = [a / b for a, b in zip(times[1], times[args.workers])]
    ratio = statistics.median(times[1]) / statistics.median(times[args.workers])
    print(f"dask scan, {args.workers} workers against 1: {ratio:.2f}x "
          f"(per repetition {min(ratios):.2f}x to {max(ratios):.2f}x, {args.repetitions} repetitions, "
          f"batches of {args.batch_size}, {os.cpu_count()} CPUs)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
