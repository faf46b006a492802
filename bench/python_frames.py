# SPDX-License-Identifier: Apache-2.0
"""Times symwarp.warp on the frames users hold, against planar float32 in the
same run, interleaved: (H, W, 3) float32 and uint8 against (3, H, W) float32
on a 1080 x 1920 pair; border modes and t = 0.25 against the default at
1024 x 1024. Prints the median of each and its ratio to the reference.

  python3 bench/python_frames.py [--repeats N] [--threads N]
"""

import argparse
import statistics
import time

import numpy as np

import symwarp


def field(height, width, rng):
    ky = np.linspace(0, height - 1, 9, dtype=np.float32)
    kx = np.linspace(0, width - 1, 13, dtype=np.float32)
    dy = rng.uniform(-4, 4, (9, 13)).astype(np.float32)
    dx = rng.uniform(-4, 4, (9, 13)).astype(np.float32)
    return dy, dx, ky, kx


def timed(cases, repeats):
    """Median seconds of every case, the cases run round-robin."""
    times = {name: [] for name in cases}
    for _ in range(repeats):
        for name, call in cases.items():
            start = time.perf_counter()
            call()
            times[name].append(time.perf_counter() - start)
    return {name: statistics.median(t) for name, t in times.items()}


def report(title, medians, reference):
    print(title)
    for name, seconds in medians.items():
        print(f"  {name:34s} {seconds * 1e3:8.2f} ms  {seconds / medians[reference]:5.2f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=15)
    parser.add_argument("--threads", type=int, default=None,
                        help="the team of every call (default: the automatic choice)")
    args = parser.parse_args()
    repeats = args.repeats
    symwarp.set_threads(args.threads)
    rng = np.random.default_rng(1)

    h, w = 1080, 1920
    dy, dx, ky, kx = field(h, w, rng)
    planar = [rng.uniform(0, 255, (3, h, w)).astype(np.float32) for _ in range(2)]
    last = [np.ascontiguousarray(np.moveaxis(p, 0, -1)) for p in planar]
    last8 = [np.round(p).astype(np.uint8) for p in last]
    cases = {
        "(3, H, W) float32": lambda: symwarp.warp(*planar, dy, dx, ky, kx, channel_axis=0),
        "(H, W, 3) float32": lambda: symwarp.warp(*last, dy, dx, ky, kx, channel_axis=-1),
        "(H, W, 3) uint8 -> float32": lambda: symwarp.warp(*last8, dy, dx, ky, kx,
                                                           channel_axis=-1),
        "(H, W, 3) uint8 -> uint8": lambda: symwarp.warp(*last8, dy, dx, ky, kx,
                                                         channel_axis=-1, dtype=np.uint8),
    }
    team = args.threads or "automatic"
    report(f"1080 x 1920 colour pair, cubic, {team} threads ({repeats} runs each)",
           timed(cases, repeats),
           "(3, H, W) float32")

    n = 1024
    dy, dx, ky, kx = field(n, n, rng)
    frames = [rng.uniform(0, 1, (n, n)).astype(np.float32) for _ in range(2)]
    out = (np.empty((n, n), np.float32), np.empty((n, n), np.float32))
    for method in ("cubic", "lanczos3"):
        cases = {f"{method} {name}": (lambda kw: lambda: symwarp.warp(
            *frames, dy, dx, ky, kx, method=method, out=out, **kw))(kw)
                 for name, kw in (("default", {}), ("border=replicate", {"border": "replicate"}),
                                  ("border=reflect", {"border": "reflect"}),
                                  ("t=0.25", {"t": 0.25}))}
        report(f"1024 x 1024 pair, {method}, out= given", timed(cases, repeats),
               f"{method} default")


if __name__ == "__main__":
    main()
