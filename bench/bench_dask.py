# SPDX-License-Identifier: Apache-2.0
"""Times symwarp.dask.warp on a local two-process cluster against one local
batch call on the same stack, and what the input checks of symwarp.warp
(check=True) cost next to the warp. A benchmark, not a test.

    PYTHONPATH=python SYMWARP_LIBRARY=build/libsymwarp.so.0 \
    /usr/bin/python3 bench/bench_dask.py [--frames 64] [--size 1024 1024] [--chunk 8]
                                         [--method lanczos3] [--workers 2] [--repeats 3]
                                         [--local-only]

(or with an installed package on the path instead of PYTHONPATH and
SYMWARP_LIBRARY).

Prints a Markdown table: seconds per run (best of --repeats) and megapixels
per second, counting one frame pair as one megapixel per million pixels.
"""

from __future__ import annotations

import argparse
import ctypes
import os
import time

import numpy as np

# Loaded before any cluster starts, with this process's OMP_NUM_THREADS: the
# clusters below change that variable.
import symwarp  # noqa: I001
import dask
import dask.array as da
import distributed
import symwarp.dask
from symwarp import _warp


def make_stack(frames: int, height: int, width: int, grid: int, seed: int = 0):
    rng = np.random.default_rng(seed)
    return (rng.random((frames, height, width), np.float32),
            rng.random((frames, height, width), np.float32),
            rng.normal(0, 3, (frames, grid, grid)).astype(np.float32),
            rng.normal(0, 3, (frames, grid, grid)).astype(np.float32),
            np.linspace(0, height - 1, grid, dtype=np.float32),
            np.linspace(0, width - 1, grid, dtype=np.float32))


def best_of(repeats: int, run) -> float:
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def check_inputs(stack) -> None:
    """The value checks that check=True adds to a call."""
    for name, field in (("disp_y", stack[2]), ("disp_x", stack[3])):
        _warp.check_field(name, field)
    for name, knots in (("knots_y", stack[4]), ("knots_x", stack[5])):
        _warp.check_knots(name, knots)


def print_check_cost(stack, args) -> None:
    """The checks alone and the warp without them, for the whole stack and for
    its first pair (where the checks weigh most)."""
    first_pair = (stack[0][0], stack[1][0], stack[2][0], stack[3][0], stack[4], stack[5])
    print("| input checks (check=True) | checks alone ms | warp with check=False ms | share |")
    print("|---|---|---|---|")
    for label, inputs in ((f"stack of {args.frames} pairs", stack), ("one pair", first_pair)):
        checks = best_of(args.repeats * 20, lambda: check_inputs(inputs))
        unchecked = best_of(args.repeats * 3,
                            lambda: symwarp.warp(*inputs, method=args.method, check=False))
        print(f"| {label}, {args.grid}x{args.grid} grid | {checks * 1e3:.3f} "
              f"| {unchecked * 1e3:.2f} | {checks / unchecked:.2%} |")
    print()


def omp_team_size() -> int:
    """The OpenMP team a symwarp call gets in this process."""
    __import__("symwarp")  # a worker loads the library, and libgomp, on first use
    return ctypes.CDLL("libgomp.so.1").omp_get_max_threads()


def lazy_inputs(stack, chunk: int, run: int):
    """Dask arrays over the stack under names of their own, so that no run
    finds the results of an earlier one still in worker memory."""
    return [da.from_array(a, chunks=(chunk,) + a.shape[1:], name=f"{name}-{run}")
            for name, a in zip(("src0", "src1", "disp_y", "disp_x"), stack[:4])]


def bench_threaded(stack, args, expected) -> float:
    """dask's threaded scheduler in this process, the package's automatic teams."""
    runs = iter(range(10**6))

    def run():
        inputs = lazy_inputs(stack, args.chunk, next(runs))
        return dask.compute(*symwarp.dask.warp(*inputs, *stack[4:], method=args.method),
                            scheduler="threads")

    for g, e in zip(run(), expected):
        assert np.array_equal(g.view(np.uint32), e.view(np.uint32)), "results differ"
    return best_of(args.repeats, run)


def bench_cluster(stack, args, threads_per_worker: int, omp_threads, expected):
    # The nanny copies OMP_NUM_THREADS from this process's environment into the
    # workers before they start (env= would come too late for a worker that
    # loads the library while it re-imports this script). None leaves the
    # nanny's own default, which the package does not take for a choice.
    saved = os.environ.get("OMP_NUM_THREADS")
    os.environ.pop("OMP_NUM_THREADS", None)
    if omp_threads is not None:
        os.environ["OMP_NUM_THREADS"] = str(omp_threads)
    cluster = distributed.LocalCluster(
        n_workers=args.workers, threads_per_worker=threads_per_worker, processes=True,
        host="127.0.0.1", dashboard_address=None)
    with cluster, distributed.Client(cluster) as client:
        teams = sorted(client.run(omp_team_size).values())
        runs = iter(range(10**6))

        def end_to_end():
            inputs = lazy_inputs(stack, args.chunk, next(runs))
            return dask.compute(*symwarp.dask.warp(*inputs, *stack[4:], method=args.method))

        got = end_to_end()
        for g, e in zip(got, expected):
            assert np.array_equal(g.view(np.uint32), e.view(np.uint32)), "results differ"
        total = best_of(args.repeats, end_to_end)

        # Inputs already on the workers, outputs left there (as when writing to Zarr).
        resident = []
        for _ in range(args.repeats + 1):
            inputs = client.persist(lazy_inputs(stack, args.chunk, next(runs)))
            distributed.wait(inputs)
            start = time.perf_counter()
            outputs = client.persist(list(symwarp.dask.warp(*inputs, *stack[4:],
                                                            method=args.method)))
            distributed.wait(outputs)
            resident.append(time.perf_counter() - start)
            del inputs, outputs
    if saved is None:
        os.environ.pop("OMP_NUM_THREADS", None)
    else:
        os.environ["OMP_NUM_THREADS"] = saved
    return teams, total, min(resident[1:])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=64)
    parser.add_argument("--size", type=int, nargs=2, default=(1024, 1024))
    parser.add_argument("--grid", type=int, default=9)
    parser.add_argument("--chunk", type=int, default=8, help="frame pairs per dask block")
    parser.add_argument("--method", default="lanczos3", choices=["cubic", "lanczos3"])
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--local-only", action="store_true",
                        help="only the check cost and the local call, no clusters")
    args = parser.parse_args()

    cores = len(os.sched_getaffinity(0))
    stack = make_stack(args.frames, *args.size, args.grid)
    megapixels = args.frames * args.size[0] * args.size[1] / 1e6
    print(f"{args.frames} pairs of {args.size[0]}x{args.size[1]}, {args.method}, "
          f"{args.grid}x{args.grid} grid, blocks of {args.chunk} pairs, {cores} cores, "
          f"load average {os.getloadavg()[0]:.1f}\n")

    print_check_cost(stack, args)
    expected = symwarp.warp(*stack, method=args.method)
    local = best_of(args.repeats, lambda: symwarp.warp(*stack, method=args.method))
    print("| run | dask threads x OpenMP threads | end to end s | inputs on workers s "
          "| Mpixel/s |")
    print("|---|---|---|---|---|")
    print(f"| one local batch call | - x auto | {local:.3f} | - "
          f"| {megapixels / local:.0f} |")
    threaded = bench_threaded(stack, args, expected)
    print(f"| threaded scheduler, this process | {cores} x auto | {threaded:.3f} | - "
          f"| {megapixels / threaded:.0f} |")

    if args.local_only:
        return
    per_worker = max(1, cores // args.workers)
    configs = [("defaults", 1, None),
               ("defaults, several threads each", per_worker, None),
               ("OMP_NUM_THREADS = cores / workers", 1, per_worker),
               ("oversubscribed by hand", per_worker, per_worker)]
    for label, threads, omp in configs:
        teams, total, resident = bench_cluster(stack, args, threads, omp, expected)
        team = "auto" if omp is None else "/".join(map(str, teams))
        print(f"| {args.workers} workers, {label} | {threads} x {team} "
              f"| {total:.3f} | {resident:.3f} | {megapixels / resident:.0f} |")


if __name__ == "__main__":
    main()
