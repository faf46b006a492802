"""Argument checks and the call into the C library."""

from __future__ import annotations

from typing import Literal, Optional, Sequence

import numpy as np
from numpy.typing import ArrayLike

from . import _library

Method = Literal["cubic", "lanczos3"]

# Value of the C library's use_lanczos flag for each method.
METHODS = {"cubic": 0, "lanczos3": 1}
INT32_MAX = 2**31 - 1
_NUMERIC_KINDS = "buif"  # bool, signed and unsigned integers, floating point


def use_lanczos_flag(method: object) -> int:
    """The C flag for ``method``; ValueError for anything but a known name."""
    if not isinstance(method, str) or method not in METHODS:
        raise ValueError(f"method must be 'cubic' or 'lanczos3', got {method!r}")
    return METHODS[method]


def as_numeric_array(name: str, value: object) -> np.ndarray:
    """``value`` as an ndarray of numbers, without copying when it is one already."""
    try:
        array = np.asarray(value)
    except ValueError as error:  # ragged nested sequences
        raise ValueError(f"{name} is not a rectangular array: {error}") from None
    if array.dtype.kind not in _NUMERIC_KINDS:
        raise TypeError(
            f"{name} must be an array of real numbers, got {type(value).__name__} "
            f"with dtype {array.dtype}"
        )
    return array


def check_size(name: str, size: int) -> None:
    """Every size crosses into C as a positive signed 32-bit integer."""
    if size <= 0:
        raise ValueError(f"{name} must be at least 1, got {size}")
    if size > INT32_MAX:
        raise ValueError(f"{name} = {size} does not fit a signed 32-bit integer")


def check_shape(name: str, array_shape: tuple, expected: tuple, meaning: str) -> None:
    if tuple(array_shape) != tuple(expected):
        raise ValueError(f"{name} must have shape {tuple(expected)} ({meaning}), "
                         f"got {tuple(array_shape)}")


def check_shapes(src0_shape: tuple, src1_shape: tuple, disp_y_shape: tuple,
                 disp_x_shape: tuple, knots_y_shape: tuple, knots_x_shape: tuple) -> bool:
    """Checks the shapes of the six inputs against each other and returns
    whether one field pair is shared by every frame pair of a stack."""
    if len(src0_shape) not in (2, 3):
        raise ValueError(f"src0 must have shape (H, W) or (N, H, W), got {tuple(src0_shape)}")
    check_shape("src1", src1_shape, src0_shape, "that of src0")
    batched = len(src0_shape) == 3
    if batched:
        count = src0_shape[0]
        if len(disp_y_shape) not in (2, 3) or (len(disp_y_shape) == 3
                                               and disp_y_shape[0] != count):
            raise ValueError(
                f"disp_y must have shape ({count}, gh, gw) (one field per frame pair) or "
                f"(gh, gw) (one field for all {count}), got {tuple(disp_y_shape)}")
    elif len(disp_y_shape) != 2:
        raise ValueError("disp_y must have shape (gh, gw) for frames of shape (H, W), "
                         f"got {tuple(disp_y_shape)}")
    check_shape("disp_x", disp_x_shape, disp_y_shape, "that of disp_y")
    grid_h, grid_w = disp_y_shape[-2:]
    check_shape("knots_y", knots_y_shape, (grid_h,), "one row position per knot row of disp_y")
    check_shape("knots_x", knots_x_shape, (grid_w,),
                "one column position per knot column of disp_y")

    sizes = dict(zip(("height", "width"), src0_shape[-2:]))
    if batched:
        sizes = {"N (frame pairs)": src0_shape[0], **sizes}
    sizes.update({"grid_h": grid_h, "grid_w": grid_w})
    for name, size in sizes.items():
        check_size(name, int(size))
    return batched and len(disp_y_shape) == 2


def _outputs(out: object, shape: tuple, inputs: Sequence[np.ndarray]) -> tuple:
    if out is None:
        return np.empty(shape, np.float32), np.empty(shape, np.float32)
    if not isinstance(out, (tuple, list)) or len(out) != 2:
        raise TypeError(f"out must be a pair (dst0, dst1) of numpy arrays, got "
                        f"{type(out).__name__}")
    for name, array in zip(("out[0]", "out[1]"), out):
        if not isinstance(array, np.ndarray):
            raise TypeError(f"{name} must be a numpy array, got {type(array).__name__}")
        if array.dtype != np.float32:
            raise TypeError(f"{name} must have dtype float32, got {array.dtype}")
        check_shape(name, array.shape, shape, "that of src0")
        if not array.flags.c_contiguous:
            raise ValueError(f"{name} must be C-contiguous")
        if not array.flags.writeable:
            raise ValueError(f"{name} is read-only")
    dst0, dst1 = out
    # The library writes its outputs while it reads every input.
    if np.may_share_memory(dst0, dst1):
        raise ValueError("out[0] and out[1] overlap")
    for array in inputs:
        if np.may_share_memory(dst0, array) or np.may_share_memory(dst1, array):
            raise ValueError("out overlaps an input array")
    return dst0, dst1


def warp(src0: ArrayLike, src1: ArrayLike, disp_y: ArrayLike, disp_x: ArrayLike,
         knots_y: ArrayLike, knots_x: ArrayLike, *, method: Method = "cubic",
         out: Optional[tuple[np.ndarray, np.ndarray]] = None) -> tuple[np.ndarray, np.ndarray]:
    """Warp a frame pair, or a stack of frame pairs, to the midpoint of their motion.

    The displacement field, given on a knot grid, is upsampled to every pixel
    by Keys cubic convolution (edge values extended). With ``d`` the
    displacement at pixel ``p``, ``dst0[p] = src0`` sampled at ``p - d/2`` and
    ``dst1[p] = src1`` sampled at ``p + d/2``; pixels outside a frame count
    as zero. Results are bit-identical whatever the thread count.

    Positions are (row, column) in pixels, row first throughout: ``disp_y``,
    ``knots_y`` and H go with rows, ``disp_x``, ``knots_x`` and W with columns.

    Parameters
    ----------
    src0, src1 : array_like, shape (H, W) or (N, H, W)
        Frame pairs, one frame per ``(H, W)`` plane. Pixel ``(r, c)`` lies at
        position ``(r, c)`` (no half-pixel offset).
    disp_y, disp_x : array_like, shape (gh, gw) or (N, gh, gw)
        Row and column components of the displacement in pixels, at knot
        ``(i, k)`` in element ``[i, k]``. For a stack, shape ``(N, gh, gw)``
        gives each pair its own field and ``(gh, gw)`` one field for all.
    knots_y : array_like, shape (gh,)
        Pixel row of each knot row (increasing, any spacing).
    knots_x : array_like, shape (gw,)
        Pixel column of each knot column.
    method : {"cubic", "lanczos3"}
        Image sampler: Keys cubic over 4x4 pixels or Lanczos-3 over 6x6.
    out : pair of ndarray, optional
        ``(dst0, dst1)`` to write into: float32, C-contiguous, writable, of
        the frames' shape, overlapping neither each other nor any input.

    Returns
    -------
    dst0, dst1 : ndarray of float32, the frames' shape
        ``out`` itself when given.

    Raises
    ------
    TypeError
        An argument is not an array of real numbers, or ``out`` is not a pair
        of float32 arrays.
    ValueError
        Unknown ``method``; shapes that do not match (the message names the
        argument and the shape expected); an empty axis or a size above
        2**31 - 1; ``out`` not C-contiguous, read-only or overlapping.
    MemoryError
        The library could not allocate its scratch memory.

    Notes
    -----
    Inputs are converted to C-contiguous float32 only when they are not so
    already. The GIL is released during the call, which runs one OpenMP
    parallel loop (``OMP_NUM_THREADS`` threads).
    """
    use_lanczos = use_lanczos_flag(method)
    names = ("src0", "src1", "disp_y", "disp_x", "knots_y", "knots_x")
    arrays = [as_numeric_array(name, value)
              for name, value in zip(names, (src0, src1, disp_y, disp_x, knots_y, knots_x))]
    shared_grid = check_shapes(*(array.shape for array in arrays))
    s0, s1, dy, dx, ky, kx = (np.ascontiguousarray(array, dtype=np.float32) for array in arrays)
    dst0, dst1 = _outputs(out, s0.shape, (s0, s1, dy, dx, ky, kx))

    height, width = s0.shape[-2:]
    grid_h, grid_w = dy.shape[-2:]
    if s0.ndim == 2:
        status = _library.lib.fused_symmetric_warp(
            s0, s1, dst0, dst1, dy, dx, height, width, grid_h, grid_w, ky, kx, use_lanczos)
    else:
        status = _library.lib.fused_symmetric_warp_batch(
            s0, s1, dst0, dst1, dy, dx, s0.shape[0], height, width, grid_h, grid_w, ky, kx,
            use_lanczos, int(shared_grid))
    if status != 0:
        # Every argument is checked above, so only an allocation can fail.
        raise MemoryError("symwarp: the library could not allocate its scratch memory")
    return dst0, dst1
