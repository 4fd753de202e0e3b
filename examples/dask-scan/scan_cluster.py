#!/usr/bin/python3
"""Scan folders on a Dask cluster and print a summary per volume.

    scan_cluster.py /media/card-a /media/card-b              # a LocalCluster of 4 workers here
    scan_cluster.py --scheduler tcp://10.0.0.2:8786 /mnt/raid  # the workers of a running cluster

For each volume: its files, their bytes and the newest modification (UTC).
Every worker must import keoutil and see the folders at the same paths.
"""

import argparse

import pandas as pd
from distributed import Client, LocalCluster

import keoutil.dask


def Summary(entries) -> pd.DataFrame:
    """Files, bytes and the newest modification per volume, reduced on the workers."""
    files = entries[entries["kind"] == "file"]
    files = files.assign(volume_label=files["volume_label"].fillna("-"))
    summary = files.groupby(["volume_serial", "volume_label", "volume_kind"]).agg(
        {"path": "count", "size": "sum", "modified": "max"})
    summary = summary.rename(columns={"path": "files", "size": "bytes", "modified": "newest"}).compute()
    # Serial numbers as keoutil scan prints them.
    return summary.rename(index=lambda serial: f"{serial:08X}", level="volume_serial")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folders", nargs="+")
    parser.add_argument("--scheduler", help="address of a running scheduler (default: a LocalCluster)")
    parser.add_argument("--workers", type=int, default=4, help="the LocalCluster's worker processes")
    args = parser.parse_args()

    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address=None)
        client = Client(cluster)
    with client:
        print(Summary(keoutil.dask.scan(args.folders, client=client)).to_string())
    if cluster is not None:
        cluster.close()


if __name__ == "__main__":
    main()
