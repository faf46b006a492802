# SPDX-License-Identifier: Apache-2.0
"""Dask front end: the batch warp mapped over chunks of a stack of frame pairs.

The task function is a plain module-level function and the graph holds only
numpy arrays and strings, so it pickles for any scheduler; each worker
process loads the shared library when it first imports this module.
"""

from __future__ import annotations

import math
import multiprocessing
import os
import threading
import time
from typing import Optional

import dask
import dask.array as da
import numpy as np
from numpy.typing import ArrayLike

from . import _library, _threads, _warp

# How long a worker process keeps what it learnt of its cluster's threads.
_CLUSTER_INFO_SECONDS = 10.0
_cluster_info: Optional[tuple[float, int]] = None


def _distributed_threads_on_host() -> Optional[int]:
    """The dask threads of every distributed worker on this worker's host,
    None outside a distributed worker."""
    global _cluster_info
    try:
        from distributed import get_client, get_worker
        worker = get_worker()
    except (ImportError, ValueError):
        return None
    now = time.monotonic()
    if _cluster_info is None or now - _cluster_info[0] > _CLUSTER_INFO_SECONDS:
        own = worker.state.nthreads if hasattr(worker, "state") else worker.nthreads
        try:
            workers = get_client().scheduler_info()["workers"].values()
            on_host = sum(w["nthreads"] for w in workers if w.get("host") == worker.ip)
        except Exception:  # the scheduler out of reach: count this worker alone
            on_host = 0
        _cluster_info = (now, max(own, on_host))
    return _cluster_info[1]


_this_thread = threading.local()


def _threaded_pool_size() -> int:
    """The threads of the pool of dask's threaded scheduler that runs this
    task (those it was given as num_workers), else dask's default."""
    size = getattr(_this_thread, "pool_size", None)
    if size is None:
        size = _this_thread.pool_size = _find_pool_size()
    return size


def _find_pool_size() -> int:
    try:
        from dask import threaded
    except ImportError:
        threaded = None
    me = threading.current_thread()
    # A pool lists a thread only after starting it, which may be after the
    # thread has taken its first task: look again for a moment.
    for _ in range(50):
        pools = [] if threaded is None else [
            pool for pool in [threaded.default_pool] + [
                pool for by_size in threaded.pools.values() for pool in by_size.values()]
            if pool is not None]
        for pool in pools:
            if me in getattr(pool, "_threads", ()):
                return pool._max_workers
        time.sleep(1e-4)
    return dask.config.get("num_workers", None) or _threads.cpu_budget()


def _nanny_set_omp_num_threads() -> bool:
    """True when OMP_NUM_THREADS is the value distributed's nanny gives every
    worker it starts, rather than a choice of the user's."""
    given = os.environ.get("OMP_NUM_THREADS")
    preset = dask.config.get("distributed.nanny.pre-spawn-environ", {}).get("OMP_NUM_THREADS")
    return given is not None and preset is not None and given.strip() == str(preset)


def _task_team(threads: Optional[int], work: int, blocks: int) -> Optional[int]:
    """The team for one task's call: one that, with the tasks dask runs
    beside it, fits the CPUs. None leaves the user's OpenMP setting."""
    if threads is not None:
        return threads
    if _threads.get_threads() is not None:
        return _threads.get_threads()
    host_threads = _distributed_threads_on_host()
    if host_threads is None and multiprocessing.parent_process() is not None:
        # dask's processes scheduler: one task per worker process at once
        host_threads = dask.config.get("num_workers", None) or _threads.cpu_budget()
    if host_threads is None:  # threads of this process: the threaded or synchronous scheduler
        if _threads.user_has_chosen():
            return None
        on_pool = threading.current_thread() is not threading.main_thread()
        pool = _threaded_pool_size() if on_pool else 1
        concurrent = max(_threads.calls_running() + 1, min(blocks, pool))
        return _threads.automatic(work, concurrent)
    if _threads.user_has_chosen() and not _nanny_set_omp_num_threads():
        return None
    # Other worker processes on this host run tasks too: each task takes its
    # share of the CPUs, and no more than the load leaves free.
    share = max(1, _threads.cpu_budget() // max(1, min(blocks, host_threads)))
    return min(share, _threads.automatic(work, _threads.calls_running() + 1))


def _warp_block(src0: np.ndarray, src1: np.ndarray, disp_y: np.ndarray, disp_x: np.ndarray,
                pair_numbers: np.ndarray, *, knots_y: np.ndarray, knots_x: np.ndarray,
                method: str, channel_axis: Optional[int], check: bool, border: str, t: float,
                out_dtype: np.dtype, threads: Optional[int], blocks: int) -> np.ndarray:
    """One batch call on a block of whole frames; dst0 and dst1 stacked on a new axis 0."""
    stacked = np.empty((2,) + src0.shape, out_dtype)
    if pair_numbers.size == 0:  # dask may hand over an empty block
        return stacked
    work = src0.size * (2 if method == "lanczos3" else 1)
    team = _task_team(threads, work, blocks)
    if check:  # the knots were checked when the graph was built; the fields on the call's team
        first_pair = int(pair_numbers[0]) if disp_y.ndim == 3 else 0
        with _threads.team(team):
            _warp.check_field("disp_y", disp_y, first_pair=first_pair)
            _warp.check_field("disp_x", disp_x, first_pair=first_pair)
    _warp.warp(src0, src1, disp_y, disp_x, knots_y, knots_x, method=method,
               channel_axis=channel_axis, check=False, out=(stacked[0], stacked[1]),
               border=border, t=t, dtype=out_dtype, threads=team)
    return stacked


def _as_dask(name: str, value: object, frames: bool = False) -> da.Array:
    array = value if isinstance(value, da.Array) else da.asarray(
        _warp.as_numeric_array(name, value))
    if array.dtype.kind not in "buif":
        raise TypeError(f"{name} must hold real numbers, got dtype {array.dtype}")
    if any(math.isnan(size) for size in array.shape):
        raise ValueError(f"{name} has unknown chunk sizes; call compute_chunk_sizes() first")
    # Frames of a type the library converts keep it until the task.
    if frames and array.dtype in _library.TYPES:
        return array
    return array.astype(np.float32)  # no-op when already float32


def warp(src0: da.Array, src1: da.Array, disp_y: da.Array, disp_x: da.Array,
         knots_y: ArrayLike, knots_x: ArrayLike, *, method: _warp.Method = "cubic",
         channel_axis: Optional[int] = _warp.NOT_GIVEN, check: bool = True,
         border: _warp.Border = "zeros", t: float = 0.5,
         dtype: object = None, threads: Optional[int] = None) -> tuple[da.Array, da.Array]:
    """Lazy :func:`symwarp.warp` over frame pairs held in dask arrays.

    Each block of frame pairs along N becomes one batch call of the C library;
    the result equals one ``symwarp.warp`` call on the whole stack, bit for
    bit, whatever the chunking and the scheduler.

    Parameters
    ----------
    src0, src1 : dask.array.Array, shape (N, H, W) or (H, W)
        Frame pairs, any chunking; rechunked to whole frames along H and W
        when split there (the chunks along N are kept, those of ``src1``
        follow ``src0``). With ``channel_axis``, shape (N, H, W, C) or
        (H, W, C), the channel axis anywhere; it is not split either.
    disp_y, disp_x : dask.array.Array, shape (N, gh, gw) or (gh, gw)
        Row and column displacement in pixels: one field per pair (rechunked
        to whole fields, along N like the frames) or one for the whole stack.
    knots_y, knots_x : array_like, shapes (gh,) and (gw,)
        Pixel row of each knot row and pixel column of each knot column.
    method : {"cubic", "lanczos3"}
        Image sampler.
    channel_axis : int or None, optional
        The frames' channel axis, as in :func:`symwarp.warp` (a 3-D colour-like
        ``src0`` without it is refused).
    check : bool
        As in :func:`symwarp.warp`. The knots are checked here, when the graph
        is built. The fields are checked inside each task, on the block it
        warps, so that no field is read before it is needed: a NaN or infinite
        displacement fails the computation with a ValueError that names its
        index in the whole stack (``disp_y[n, i, k]``, n counted from the
        first pair), and blocks that ran before it may already be stored.
    border, t, dtype
        As in :func:`symwarp.warp`, checked when the graph is built.
    threads : int, optional
        The team of threads for every task's call. None: the process default
        of :func:`symwarp.set_threads` where the task runs, else the user's
        own OpenMP setting, else a team that fits the tasks dask runs at once
        (the threads of the threaded scheduler, or of every distributed
        worker on the host, no more than the blocks) into the CPUs.

    Returns
    -------
    dst0, dst1 : dask.array.Array of float32 (or ``dtype``), the frames' shape
        Chunked like the rechunked ``src0``. Both come from the same tasks:
        compute or store them together (``dask.compute(dst0, dst1)``,
        ``da.store``) so that every block is warped once.

    Notes
    -----
    Each task runs one OpenMP loop inside a dask worker thread, on the team
    that ``threads`` describes, so dask threads times OpenMP threads stays
    within the CPUs. The ``OMP_NUM_THREADS=1`` that distributed's nanny
    gives its workers is not taken for a choice of the user's.
    """
    # Bad options fail here, not on a worker.
    _warp.use_lanczos_flag(method)
    _warp.border_code(border)
    t = _warp.check_time(t)
    dtype = _warp.output_dtype(dtype)
    src0 = _as_dask("src0", src0, frames=True)
    src1 = _as_dask("src1", src1, frames=True)
    threads = _threads.check_threads(threads)
    disp_y = _as_dask("disp_y", disp_y)
    disp_x = _as_dask("disp_x", disp_x)
    given_knots = [_warp.as_numeric_array(name, value)
                   for name, value in (("knots_y", knots_y), ("knots_x", knots_x))]
    layout = _warp.check_shapes(src0.shape, src1.shape, disp_y.shape, disp_x.shape,
                                given_knots[0].shape, given_knots[1].shape, channel_axis)
    knots_y, knots_x = _warp.as_float32(given_knots, check)
    if check:
        _warp.check_knots("knots_y", knots_y, given_knots[0])
        _warp.check_knots("knots_x", knots_x, given_knots[1])

    axis = layout.channel_axis
    if layout.pairs is None:  # one pair: a stack of one, with its field shared
        src0, src1 = src0[None], src1[None]
        axis = None if axis is None else axis + 1
    # Blockwise index letters: n pairs, h rows, w columns, c channels.
    frame_index = "nhw" if axis is None else "nhw"[:axis] + "c" + "nhw"[axis:]
    pair_axis = frame_index.index("n")
    src0 = src0.rechunk({a: -1 for a in range(src0.ndim) if a != pair_axis})
    src1 = src1.rechunk(src0.chunks)
    pair_chunks = src0.chunks[pair_axis]
    if layout.shared_grid:
        field_index = "ab"
        disp_y, disp_x = disp_y.rechunk(-1), disp_x.rechunk(-1)
    else:
        field_index = "nab"
        disp_y, disp_x = (field.rechunk((pair_chunks, -1, -1)) for field in (disp_y, disp_x))
    pair_numbers = da.arange(src0.shape[pair_axis], chunks=(pair_chunks,))

    stacked = da.blockwise(
        _warp_block, "t" + frame_index,
        src0, frame_index, src1, frame_index, disp_y, field_index, disp_x, field_index,
        pair_numbers, "n",
        new_axes={"t": 2}, concatenate=True, dtype=dtype,
        meta=np.empty((0,) * (src0.ndim + 1), dtype),
        knots_y=knots_y, knots_x=knots_x, method=method, channel_axis=axis, check=check,
        border=border, t=t, out_dtype=dtype, threads=threads, blocks=len(pair_chunks))
    dst0, dst1 = stacked[0], stacked[1]
    if layout.pairs is None:
        dst0, dst1 = dst0[0], dst1[0]
    return dst0, dst1
