# SPDX-License-Identifier: Apache-2.0
"""Warps a stack of frame pairs read from a Zarr store into a Zarr output.

    /usr/bin/python3 zarr_example.py WORKDIR [--workers N] [--method cubic|lanczos3]

Writes a synthetic stack to WORKDIR/input.zarr (frames src0 and src1 of shape
(N, H, W) stored in tiles, one field pair per frame pair in disp_y and disp_x,
knot positions in knots_y and knots_x), then warps it with symwarp.dask into
WORKDIR/output.zarr (dst0 and dst1). By default dask's threaded scheduler
runs the tasks; with --workers they run on a local dask.distributed cluster
of N single-threaded worker processes.
"""

from __future__ import annotations

import argparse
import os
from pathlib import Path

import dask
import dask.array as da
import numpy as np
import zarr

import symwarp.dask


def make_input(path: Path, count: int = 10, height: int = 96, width: int = 128,
               seed: int = 0) -> None:
    """A frame pair per item: noise moved by a smooth field on an uneven grid."""
    rng = np.random.default_rng(seed)
    store = zarr.open_group(str(path), mode="w")
    for name in ("src0", "src1"):
        store.array(name, rng.random((count, height, width), np.float32),
                    chunks=(4, height // 2, width // 2))
    grid_h, grid_w = 4, 5
    for name in ("disp_y", "disp_x"):
        store.array(name, rng.normal(0, 2, (count, grid_h, grid_w)).astype(np.float32),
                    chunks=(4, grid_h, grid_w))
    store.array("knots_y", np.array([0, 20, 60, height - 1], np.float32))
    store.array("knots_x", np.linspace(0, width - 1, grid_w, dtype=np.float32))


def warp_store(input_path: Path, output_path: Path, method: str = "lanczos3") -> None:
    """Reads the stack lazily, warps it block by block and stores dst0 and dst1."""
    source = zarr.open_group(str(input_path), mode="r")
    frames = [da.from_zarr(source[name]) for name in ("src0", "src1", "disp_y", "disp_x")]
    dst0, dst1 = symwarp.dask.warp(*frames, source["knots_y"][:], source["knots_x"][:],
                                   method=method)
    # One compute for both outputs: each block is warped once and feeds both.
    writes = [da.to_zarr(array, str(output_path), component=name, overwrite=True,
                         compute=False)
              for name, array in (("dst0", dst0), ("dst1", dst1))]
    dask.compute(*writes)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("workdir", type=Path)
    parser.add_argument("--workers", type=int, default=0,
                        help="run on a local cluster of this many worker processes")
    parser.add_argument("--method", default="lanczos3", choices=["cubic", "lanczos3"])
    args = parser.parse_args()
    args.workdir.mkdir(parents=True, exist_ok=True)
    input_path, output_path = args.workdir / "input.zarr", args.workdir / "output.zarr"
    make_input(input_path)

    if args.workers:
        from distributed import Client, LocalCluster

        # One dask thread per worker, whose warp calls share the worker's cores
        # among their OpenMP threads. Workers take OMP_NUM_THREADS from this
        # process's environment when they start.
        cores_per_worker = max(1, len(os.sched_getaffinity(0)) // args.workers)
        os.environ["OMP_NUM_THREADS"] = str(cores_per_worker)
        with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                          host="127.0.0.1", dashboard_address=None) as cluster, \
                Client(cluster):
            warp_store(input_path, output_path, args.method)
    else:
        warp_store(input_path, output_path, args.method)

    result = zarr.open_group(str(output_path), mode="r")
    print(f"wrote {output_path}: dst0 {result['dst0'].shape}, dst1 {result['dst1'].shape}")


if __name__ == "__main__":
    main()
