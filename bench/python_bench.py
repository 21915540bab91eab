#!/usr/bin/env python3
"""The Python module's batch paths beside the program's own: 500 files
(the test data's real-tool files, repeated) converted to PNG by
`qveps convert -j N -o DIR`, by qveps.convert_many with N workers, and by
qveps.dask.convert_many on a LocalCluster of N worker processes; the
median of a few runs each, as files a second and each one's ratio to its
baseline. Never part of a test.

Usage: QVEPS_PROGRAM=build/release/lib/qveps QVEPS_LIBRARY=... \
       bench/python_bench.py [files] [workers] [runs]
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "python"))
import qveps  # noqa: E402

try:
    from distributed import Client, LocalCluster
    import qveps.dask
except ImportError:
    LocalCluster = None


def median_seconds(runs, job):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        job()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def inputs(work, count):
    samples = os.path.join(here, "..", "tests", "data", "samples")
    sources = sorted(os.path.join(samples, name) for name in os.listdir(samples) if name.endswith(".eps"))
    names = []
    for index in range(count):
        name = os.path.join(work, "in", f"{index:04d}.eps")
        shutil.copyfile(sources[index % len(sources)], name)
        names.append(name)
    return names


def fresh(directory):
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    return directory


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 500
    workers = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count() or 1
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    program = qveps._program.find_program()
    with tempfile.TemporaryDirectory() as work:
        os.makedirs(os.path.join(work, "in"))
        names = inputs(work, count)
        out = os.path.join(work, "out")

        def by_program():
            subprocess.run([program, "convert", "-q", "-j", str(workers), "-t", "png", "-o", fresh(out), "--"] + names,
                           check=True)

        def by_module():
            results = qveps.convert_many(names, fresh(out), workers=workers, to="png")
            assert all(result.ok for result in results)

        program_s = median_seconds(runs, by_program)
        module_s = median_seconds(runs, by_module)
        print(f"Python batches: {count} files to PNG, {workers} workers, median of {runs} runs")
        print(f"{'':42} {'files/s':>9} {'baseline':>9} {'ratio':>7} {'goal':>7}")
        rate = lambda seconds: count / seconds  # noqa: E731
        print(f"{'qveps convert -j N (the baseline)':42} {rate(program_s):9.1f}")
        print(f"{'qveps.convert_many':42} {rate(module_s):9.1f} {rate(program_s):9.1f} "
              f"{module_s / program_s:7.2f} {'<= 1.10':>7}")
        if LocalCluster is None:
            print("(no dask.distributed here: the cluster row is left out)")
            return
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
                Client(cluster) as client:
            def by_cluster():
                results = qveps.dask.convert_many(client, names, fresh(out), to="png")
                assert all(result.ok for result in results)

            by_cluster()  # the workers import the module once, before the timing
            cluster_s = median_seconds(runs, by_cluster)
        # Throughput at least 0.8 x convert_many's: time at most 1.25 x.
        print(f"{'qveps.dask.convert_many, LocalCluster':42} {rate(cluster_s):9.1f} {rate(module_s):9.1f} "
              f"{cluster_s / module_s:7.2f} {'<= 1.25':>7}")
        print("(ratio: time over the baseline's; the cluster's baseline is convert_many)")


if __name__ == "__main__":
    main()
