# SPDX-License-Identifier: Apache-2.0
"""Times what check=True adds to symwarp.warp: a dense field (one knot per
pixel) at 2048 x 2048 and 1024 x 1024, and a coarse one, check=True and
check=False interleaved in one run. Prints the medians, the share the check
adds, and the CPU time the hypervisor stole meanwhile (/proc/stat).

  python3 bench/python_checks.py [--repeats N] [--threads N (0: automatic)]
"""

import argparse
import os
import statistics
import time

import numpy as np

import symwarp


def steal_counters():
    with open("/proc/stat") as stat:
        fields = [int(v) for v in stat.readline().split()[1:]]
    return fields[7], sum(fields)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=60)
    parser.add_argument("--threads", type=int, default=os.cpu_count(),
                        help="team of each call; 0 for the package's automatic choice")
    args = parser.parse_args()
    rng = np.random.default_rng(0)
    for n, spacing, method in ((2048, 1, "cubic"), (2048, 1, "lanczos3"), (1024, 1, "cubic"),
                               (2048, 64, "cubic")):
        frames = [rng.uniform(0, 1, (n, n)).astype(np.float32) for _ in range(2)]
        knots = np.arange(0, n, spacing, dtype=np.float32)
        dy, dx = rng.uniform(-2, 2, (2, knots.size, knots.size)).astype(np.float32)
        out = (np.empty((n, n), np.float32), np.empty((n, n), np.float32))
        times = {True: [], False: []}
        stolen, total = steal_counters()
        for _ in range(args.repeats):
            for check in (True, False):
                start = time.perf_counter()
                symwarp.warp(*frames, dy, dx, knots, knots, method=method, check=check, out=out,
                             threads=args.threads or None)
                times[check].append(time.perf_counter() - start)
        stolen_after, total_after = steal_counters()
        on, off = (statistics.median(times[c]) * 1e3 for c in (True, False))
        team = f"{args.threads} threads" if args.threads else "automatic team"
        print(f"{n} x {n}, knots every {spacing}, {method}, {team}: "
              f"check=True {on:.2f} ms, check=False {off:.2f} ms, adds {on / off - 1:+.1%}; "
              f"steal {(stolen_after - stolen) / (total_after - total):.1%}")


if __name__ == "__main__":
    main()
