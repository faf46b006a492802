"""Dask front end: the batch warp mapped over chunks of a stack of frame pairs.

The task function is a plain module-level function and the graph holds only
numpy arrays and strings, so it pickles for any scheduler; each worker
process loads the shared library when it first imports this module.
"""

from __future__ import annotations

import math

import dask.array as da
import numpy as np
from numpy.typing import ArrayLike

from . import _warp


def _warp_block(src0: np.ndarray, src1: np.ndarray, disp_y: np.ndarray, disp_x: np.ndarray,
                *, knots_y: np.ndarray, knots_x: np.ndarray, method: str) -> np.ndarray:
    """One batch call on a block of whole frames; dst0 and dst1 stacked on a new axis 0."""
    stacked = np.empty((2,) + src0.shape, np.float32)
    if src0.shape[0] > 0:  # dask may hand over an empty block
        _warp.warp(src0, src1, disp_y, disp_x, knots_y, knots_x, method=method,
                   out=(stacked[0], stacked[1]))
    return stacked


def _as_dask(name: str, value: object) -> da.Array:
    array = value if isinstance(value, da.Array) else da.asarray(
        _warp.as_numeric_array(name, value))
    if array.dtype.kind not in "buif":
        raise TypeError(f"{name} must hold real numbers, got dtype {array.dtype}")
    if any(math.isnan(size) for size in array.shape):
        raise ValueError(f"{name} has unknown chunk sizes; call compute_chunk_sizes() first")
    return array.astype(np.float32)  # no-op when already float32


def warp(src0: da.Array, src1: da.Array, disp_y: da.Array, disp_x: da.Array,
         knots_y: ArrayLike, knots_x: ArrayLike, *,
         method: _warp.Method = "cubic") -> tuple[da.Array, da.Array]:
    """Lazy :func:`symwarp.warp` over a stack of frame pairs held in dask arrays.

    Each block of frame pairs along N becomes one batch call of the C library;
    the result equals one ``symwarp.warp`` call on the whole stack, bit for
    bit, whatever the chunking and the scheduler.

    Parameters
    ----------
    src0, src1 : dask.array.Array, shape (N, H, W)
        Frame pairs, any chunking; rechunked to whole frames along H and W
        when split there (the chunks along N are kept, those of ``src1``
        follow ``src0``).
    disp_y, disp_x : dask.array.Array, shape (N, gh, gw) or (gh, gw)
        Row and column displacement in pixels: one field per pair (rechunked
        to whole fields, along N like the frames) or one for the whole stack.
    knots_y, knots_x : array_like, shapes (gh,) and (gw,)
        Pixel row of each knot row and pixel column of each knot column.
    method : {"cubic", "lanczos3"}
        Image sampler.

    Returns
    -------
    dst0, dst1 : dask.array.Array of float32, shape (N, H, W)
        Chunked like the rechunked ``src0``. Both come from the same tasks:
        compute or store them together (``dask.compute(dst0, dst1)``,
        ``da.store``) so that every block is warped once.

    Notes
    -----
    Each task runs one OpenMP loop of ``OMP_NUM_THREADS`` threads inside a
    dask worker thread. Run one dask thread per worker process and set
    ``OMP_NUM_THREADS`` to the cores of a worker.
    """
    _warp.use_lanczos_flag(method)  # an unknown method fails here, not on a worker
    src0 = _as_dask("src0", src0)
    src1 = _as_dask("src1", src1)
    disp_y = _as_dask("disp_y", disp_y)
    disp_x = _as_dask("disp_x", disp_x)
    if src0.ndim != 3:
        raise ValueError(f"src0 must have shape (N, H, W), got {src0.shape}")
    knots_y = np.ascontiguousarray(_warp.as_numeric_array("knots_y", knots_y), np.float32)
    knots_x = np.ascontiguousarray(_warp.as_numeric_array("knots_x", knots_x), np.float32)
    shared = _warp.check_shapes(src0.shape, src1.shape, disp_y.shape, disp_x.shape,
                                knots_y.shape, knots_x.shape)

    src0 = src0.rechunk({1: -1, 2: -1})
    src1 = src1.rechunk(src0.chunks)
    if shared:
        field_index = "ab"
        disp_y, disp_x = disp_y.rechunk(-1), disp_x.rechunk(-1)
    else:
        field_index = "nab"
        field_chunks = (src0.chunks[0], -1, -1)
        disp_y, disp_x = disp_y.rechunk(field_chunks), disp_x.rechunk(field_chunks)

    stacked = da.blockwise(
        _warp_block, "tnhw",
        src0, "nhw", src1, "nhw", disp_y, field_index, disp_x, field_index,
        new_axes={"t": 2}, concatenate=True, dtype=np.float32,
        meta=np.empty((0, 0, 0, 0), np.float32),
        knots_y=knots_y, knots_x=knots_x, method=method)
    return stacked[0], stacked[1]
