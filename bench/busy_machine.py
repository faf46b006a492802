"""Time per call of a small frame pair against the team size, from Python.

On a machine whose cores are busy with other work, a call is as slow as the
slowest of its threads: a large team waits on threads that share their core.
This times a 600 x 512 pair (cubic) under threadpoolctl's OpenMP limits and
prints the median and 90th percentile per team size, with the steal time
(the hypervisor's share, /proc/stat) over each measurement.

    python3 bench/busy_machine.py [--calls=200] [--threads=15,8,4,2,1]
"""

import argparse
import os
import time

import numpy as np
from threadpoolctl import threadpool_limits

import symwarp


def cpu_times():
    """(steal, total) jiffies over this process's CPUs."""
    allowed = os.sched_getaffinity(0)
    steal = total = 0
    with open("/proc/stat") as stat:
        for line in stat:
            name, *fields = line.split()
            if not name.startswith("cpu") or name == "cpu" or int(name[3:]) not in allowed:
                continue
            values = [int(v) for v in fields[:8]]
            steal += values[7]
            total += sum(values)
    return steal, total


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--calls", type=int, default=200)
    cores = len(os.sched_getaffinity(0))
    default = [cores] + [n for n in (8, 4, 2, 1) if n < cores]
    parser.add_argument("--threads", default=",".join(map(str, default)))
    args = parser.parse_args()

    rng = np.random.default_rng(1)
    src0, src1 = rng.random((2, 600, 512), dtype=np.float32)
    disp_y, disp_x = rng.uniform(-3, 3, (2, 11, 9)).astype(np.float32)
    knots_y = np.linspace(0, 599, 11, dtype=np.float32)
    knots_x = np.linspace(0, 511, 9, dtype=np.float32)
    out = (np.empty_like(src0), np.empty_like(src1))

    print(f"600 x 512 pair, cubic, {args.calls} calls per team size")
    print(f"{'threads':>8} {'median ms':>10} {'p90 ms':>8} {'steal':>7}")
    for n in [int(t) for t in args.threads.split(",")]:
        with threadpool_limits(limits=n, user_api="openmp"):
            for _ in range(10):  # wakes the team
                symwarp.warp(src0, src1, disp_y, disp_x, knots_y, knots_x, out=out)
            times = []
            steal0, total0 = cpu_times()
            for _ in range(args.calls):
                start = time.perf_counter()
                symwarp.warp(src0, src1, disp_y, disp_x, knots_y, knots_x, out=out)
                times.append(time.perf_counter() - start)
            steal1, total1 = cpu_times()
        share = (steal1 - steal0) / max(total1 - total0, 1)
        median, p90 = np.percentile(times, [50, 90]) * 1e3
        print(f"{n:>8} {median:>10.2f} {p90:>8.2f} {100 * share:>6.1f}%")


if __name__ == "__main__":
    main()
