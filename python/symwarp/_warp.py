# SPDX-License-Identifier: Apache-2.0
"""Argument checks and the call into the C library."""

from __future__ import annotations

import contextlib
import ctypes
import threading
from typing import Iterator, Literal, NamedTuple, Optional, Sequence

import numpy as np
from numpy.typing import ArrayLike

from . import _library, _threads
from ._sizes import as_integer, check_size

Method = Literal["cubic", "lanczos3"]

# Value of the C library's use_lanczos flag for each method.
METHODS = {"cubic": 0, "lanczos3": 1}
_NUMERIC_KINDS = "buif"  # bool, signed and unsigned integers, floating point


Border = Literal["zeros", "replicate", "reflect"]


class _NotGiven:
    """The default of ``channel_axis``: told apart from an explicit None."""

    def __repr__(self) -> str:
        return "<not given>"


NOT_GIVEN = _NotGiven()
# Integer output types: the warp's float32 values rounded half away from zero
# and clamped to the type's range (NaN as 0), by the extension library.
OUTPUT_DTYPES = tuple(np.dtype(t) for t in (np.float32, np.uint8, np.uint16, np.int8, np.int16,
                                            np.int32, np.uint32))


def border_code(border: object) -> int:
    """The extension library's code for ``border``; an error naming it otherwise."""
    if not isinstance(border, str):
        raise TypeError(f"border must be 'zeros', 'replicate' or 'reflect', got "
                        f"{type(border).__name__} {border!r}")
    if border not in _library.BORDERS:
        raise ValueError(f"border must be 'zeros', 'replicate' or 'reflect', got {border!r}")
    return _library.BORDERS[border]


def check_time(t: object) -> float:
    """``t`` as a float in [0, 1]; an error naming it otherwise (NaN included)."""
    if isinstance(t, (bool, np.bool_)) or not isinstance(t, (int, float, np.integer,
                                                             np.floating)):
        raise TypeError(f"t must be a real number in [0, 1], got {type(t).__name__} {t!r}")
    value = float(t)
    if not 0.0 <= value <= 1.0:  # NaN fails too
        raise ValueError(f"t must lie in [0, 1] (0: frame 0's time, 1: frame 1's), got {t!r}")
    return value


def output_dtype(dtype: object) -> np.dtype:
    """The outputs' dtype: float32 for None, else one of OUTPUT_DTYPES."""
    if dtype is None:
        return np.dtype(np.float32)
    try:
        chosen = np.dtype(dtype)
    except TypeError:
        chosen = None
    if chosen not in OUTPUT_DTYPES:
        names = ", ".join(str(t) for t in OUTPUT_DTYPES)
        raise TypeError(f"dtype must be None or one of {names}, got {dtype!r}")
    return chosen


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


def as_float32(arrays: Sequence[np.ndarray], check: bool) -> list[np.ndarray]:
    """C-contiguous float32, converted only where needed. With ``check`` on,
    an overflow to infinity is left to the value checks, which name it."""
    with np.errstate(over="ignore") if check else contextlib.nullcontext():
        return [np.ascontiguousarray(array, np.float32) for array in arrays]


class Layout(NamedTuple):
    """How the frames of a call map onto the library's batch items."""

    pairs: Optional[int]  # N for a stack of frame pairs, None for one pair
    height: int
    width: int
    channel_axis: Optional[int]  # non-negative, or None for single-channel frames
    channels: int  # 1 without a channel axis
    shared_grid: bool  # one field pair for every frame pair of a stack

    @property
    def items(self) -> int:
        """Batch items: every channel of every frame pair."""
        return (self.pairs or 1) * self.channels

    @property
    def planar_axis(self) -> int:
        """Where the channel axis goes so that every channel is one (H, W) plane
        and the channels of a pair follow each other."""
        return 0 if self.pairs is None else 1


def check_shape(name: str, array_shape: tuple, expected: tuple, meaning: str) -> None:
    if tuple(array_shape) != tuple(expected):
        raise ValueError(f"{name} must have shape {tuple(expected)} ({meaning}), "
                         f"got {tuple(array_shape)}")


def _channel_axis(src0_shape: tuple, channel_axis: object) -> Optional[int]:
    """``channel_axis`` as a non-negative axis of src0, or None. Not given, a
    3-D src0 whose last axis holds 3 or 4 entries is refused: colour frames
    and a stack of 3- or 4-pixel-wide frames look alike."""
    ndim = len(src0_shape)
    if channel_axis is NOT_GIVEN:
        if ndim == 3 and src0_shape[-1] in (3, 4):
            raise ValueError(
                f"src0 has shape {src0_shape}: pass channel_axis=-1 for one frame of "
                f"{src0_shape[-1]} colour channels, or channel_axis=None for a stack of "
                f"{src0_shape[0]} frames {src0_shape[1]} x {src0_shape[2]} pixels")
        channel_axis = None
    if channel_axis is None:
        if ndim not in (2, 3):
            raise ValueError(f"src0 must have shape (H, W) or (N, H, W), got {src0_shape} "
                             "(colour frames need channel_axis)")
        return None
    axis = as_integer("channel_axis", channel_axis, "None or an integer")
    if ndim not in (3, 4):
        raise ValueError(f"src0 must have shape (H, W, C) or (N, H, W, C), the channel axis "
                         f"anywhere, with channel_axis={axis}; got {src0_shape}")
    if not -ndim <= axis < ndim:
        raise ValueError(f"channel_axis={axis} is out of range for src0 of shape {src0_shape}")
    return axis % ndim


def check_shapes(src0_shape: tuple, src1_shape: tuple, disp_y_shape: tuple,
                 disp_x_shape: tuple, knots_y_shape: tuple, knots_x_shape: tuple,
                 channel_axis: object = NOT_GIVEN) -> Layout:
    """Checks the shapes of the six inputs against each other. The knots set
    the grid, the frames the number of pairs; a field that fits neither is
    reported with the shape it should have."""
    src0_shape, src1_shape = tuple(src0_shape), tuple(src1_shape)
    axis = _channel_axis(src0_shape, channel_axis)
    check_shape("src1", src1_shape, src0_shape, "that of src0")
    planes = tuple(size for a, size in enumerate(src0_shape) if a != axis)
    pairs = planes[0] if len(planes) == 3 else None
    channels = 1 if axis is None else src0_shape[axis]

    for name, shape, meaning in (("knots_y", knots_y_shape, "the pixel row of each knot row"),
                                 ("knots_x", knots_x_shape,
                                  "the pixel column of each knot column")):
        if len(shape) != 1:
            raise ValueError(f"{name} must be one-dimensional ({meaning}), got shape "
                             f"{tuple(shape)}")
    grid = (knots_y_shape[0], knots_x_shape[0])
    knots = f"knots_y and knots_x have lengths {grid[0]} and {grid[1]}"
    if pairs is None:
        fits, because = [grid], f"{knots}: expected {grid}"
    else:
        fits = [(pairs, *grid), grid]
        because = (f"src0 holds {pairs} frame pairs and {knots}: expected {fits[0]} "
                   f"(one field per pair) or {grid} (one for all pairs)")
    for name, shape in (("disp_y", disp_y_shape), ("disp_x", disp_x_shape)):
        if tuple(shape) not in fits:
            raise ValueError(f"{name} has shape {tuple(shape)}, but {because}")
    if tuple(disp_x_shape) != tuple(disp_y_shape):
        raise ValueError(f"disp_x has shape {tuple(disp_x_shape)} and disp_y "
                         f"{tuple(disp_y_shape)}: give both the same shape")

    sizes = {"height": planes[-2], "width": planes[-1]}
    if pairs is not None:
        sizes = {"N (frame pairs)": pairs, **sizes}
    if axis is not None:
        sizes["C (channels)"] = channels
    sizes.update({"grid_h": grid[0], "grid_w": grid[1]})
    if pairs is not None and axis is not None:
        sizes["N x C (batch items)"] = pairs * channels
    for name, size in sizes.items():
        check_size(name, int(size))
    return Layout(pairs, int(planes[-2]), int(planes[-1]), axis, int(channels),
                  len(disp_y_shape) == 2)


# ---------------------------------------------------------------- values

_SKIP = "check=False skips this check"


def _element(name: str, array: np.ndarray, source: Optional[np.ndarray], index: tuple,
             first_pair: int = 0) -> str:
    """``name[i, k] = value``: the value as the library gets it, and as given
    when the conversion to float32 changed it. ``first_pair`` is added to
    the first index of a per-pair field taken from a larger stack."""
    shown = (index[0] + first_pair, *index[1:]) if first_pair else index
    where = f"{name}[{', '.join(str(int(i)) for i in shown)}]"
    value = array[index]
    given = source[index] if source is not None else value
    if float(given) != float(value) and str(given) != str(value):
        return f"{where} = {given} ({value} in float32)"
    return f"{where} = {value}"


def first_nonfinite(field: np.ndarray) -> int:
    """Flat (C order) index of the first NaN or infinite value of ``field``,
    -1 if none: one pass of the extension library over the calling thread's
    OpenMP team (blocks of the field in parallel, none after a bad value),
    with the GIL released."""
    values = np.ascontiguousarray(field, np.float32)
    first = ctypes.c_int64()
    if _library.ext.symwarp_ext_first_nonfinite(values, values.size, ctypes.byref(first)) != 0:
        raise RuntimeError("symwarp: the value check refused its arguments")
    return first.value


def check_field(name: str, field: np.ndarray, source: Optional[np.ndarray] = None,
                first_pair: int = 0) -> None:
    """ValueError at the first NaN or infinite displacement of a field."""
    found = first_nonfinite(field)
    if found >= 0:
        index = np.unravel_index(found, field.shape)
        raise ValueError(f"{_element(name, field, source, index, first_pair)}: displacements "
                         f"must be finite ({_SKIP})")


def check_knots(name: str, knots: np.ndarray, source: Optional[np.ndarray] = None) -> None:
    """ValueError at the first NaN or infinite knot, or the first pair of
    float32 knots that does not increase."""
    finite = np.isfinite(knots)
    if not finite.all():
        index = (int(np.argmin(finite)),)
        raise ValueError(f"{_element(name, knots, source, index)}: knots must be finite "
                         f"({_SKIP})")
    increasing = knots[1:] > knots[:-1]
    if not increasing.all():
        i = int(np.argmin(increasing))
        raise ValueError(f"{_element(name, knots, source, (i + 1,))} does not increase on "
                         f"{_element(name, knots, source, (i,))}: knots must increase "
                         f"strictly ({_SKIP})")


# ---------------------------------------------------------------- the call

# The most scratch memory kept between calls (see Scratch).
SCRATCH_KEPT_BYTES = 128 << 20


class Scratch:
    """Float32 room for the planes of frames that are converted (channel-last,
    integer) kept from one call to the next: fresh memory costs the kernel's
    zeroing of every page at its first touch, about as much again as the
    conversion that writes it. One call at a time takes the kept buffer; a
    call that finds it taken or too small allocates its own, and the larger
    of the two is kept after, if at most SCRATCH_KEPT_BYTES."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._kept: Optional[np.ndarray] = None

    @contextlib.contextmanager
    def values(self, count: int) -> Iterator[np.ndarray]:
        """A flat float32 array of ``count`` values for the body of a ``with``."""
        if count == 0:
            yield np.empty(0, np.float32)
            return
        with self._lock:
            buffer, self._kept = self._kept, None
        if buffer is None or buffer.size < count:
            buffer = np.empty(count, np.float32)
        try:
            yield buffer[:count]
        finally:
            if buffer.nbytes <= SCRATCH_KEPT_BYTES:
                with self._lock:
                    if self._kept is None or self._kept.size < buffer.size:
                        self._kept = buffer


scratch = Scratch()


def _outputs(out: object, shape: tuple, inputs: Sequence[np.ndarray],
             dtype: np.dtype = np.dtype(np.float32)) -> tuple:
    if out is None:
        return np.empty(shape, dtype), np.empty(shape, dtype)
    if not isinstance(out, (tuple, list)) or len(out) != 2:
        raise TypeError(f"out must be a pair (dst0, dst1) of numpy arrays, got "
                        f"{type(out).__name__}")
    for name, array in zip(("out[0]", "out[1]"), out):
        if not isinstance(array, np.ndarray):
            raise TypeError(f"{name} must be a numpy array, got {type(array).__name__}")
        if array.dtype != dtype:
            raise TypeError(f"{name} must have dtype {dtype} (that of the outputs), got "
                            f"{array.dtype}")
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


def _interleaved(layout: Layout, ndim: int) -> bool:
    """Whether the frames' channels are their last axis ((H, W, C), (N, H, W, C))."""
    return layout.channel_axis == ndim - 1 and layout.channels > 1


def planes_need_copy(frames: np.ndarray, layout: Layout) -> bool:
    """Whether to_planes copies ``frames``: any element type but float32,
    channels that are not planes already, or an array that is not C-contiguous."""
    return (frames.dtype != np.float32 or not frames.flags.c_contiguous
            or layout.channel_axis not in (None, layout.planar_axis))


def to_planes(frames: np.ndarray, layout: Layout, into: Optional[np.ndarray] = None
              ) -> np.ndarray:
    """Frames as the library takes them: C-contiguous float32 of the frames'
    shape without a channel axis, else (items, H, W) with the channels of each
    pair next to each other. Copies only what planes_need_copy says, into
    ``into`` (flat float32 room for the planes) when given: interleaved
    channels and element types other than float32 in parallel (extension
    library, GIL released), other layouts with numpy."""
    if layout.channel_axis is None:
        shape = frames.shape
    else:
        shape = (layout.items, layout.height, layout.width)
    if not planes_need_copy(frames, layout):
        return frames.reshape(shape)
    if into is None:
        planes = np.empty(shape, np.float32)
    else:
        planes = into[:layout.items * layout.height * layout.width].reshape(shape)
    interleaved = _interleaved(layout, frames.ndim)
    if frames.dtype in _library.TYPES and (interleaved or frames.dtype != np.float32):
        if layout.channel_axis not in (None, frames.ndim - 1):  # channels elsewhere: numpy
            frames = np.moveaxis(frames, layout.channel_axis, layout.planar_axis)
        source = np.ascontiguousarray(frames)
        channels = layout.channels if interleaved else 1
        status = _library.ext.symwarp_ext_to_planes(
            source.ctypes.data, _library.TYPES[source.dtype], layout.items // channels,
            layout.height * layout.width, channels, planes)
        if status != 0:
            raise MemoryError("symwarp: converting the frames failed")
        return planes
    if layout.channel_axis is not None:
        frames = np.moveaxis(frames, layout.channel_axis, layout.planar_axis)
    np.copyto(planes.reshape(frames.shape), frames, casting="unsafe")
    return planes


def store_planes(planes: np.ndarray, layout: Layout, dst: np.ndarray) -> None:
    """Writes warped planes into dst in the frames' layout and dst's dtype:
    interleaved channels and integer types in parallel (extension library),
    other layouts with numpy."""
    interleaved = _interleaved(layout, dst.ndim)
    if interleaved or dst.dtype != np.float32:
        channels = layout.channels if interleaved else 1
        target = dst
        if not interleaved and layout.channel_axis not in (None, layout.planar_axis):
            target = np.empty(planes.shape, dst.dtype)  # channels elsewhere: numpy moves them
        status = _library.ext.symwarp_ext_from_planes(
            planes, layout.items // channels, layout.height * layout.width, channels,
            _library.TYPES[dst.dtype], target.ctypes.data)
        if status != 0:
            raise MemoryError("symwarp: converting the frames failed")
        if target is not dst:
            np.copyto(dst, from_planes(target, layout))
        return
    np.copyto(dst, from_planes(planes, layout))


def from_planes(planes: np.ndarray, layout: Layout) -> np.ndarray:
    """The inverse of to_planes, as a view in the frames' own layout."""
    if layout.channel_axis is None:
        return planes
    leading = (layout.channels,) if layout.pairs is None else (layout.pairs, layout.channels)
    planar = planes.reshape(leading + (layout.height, layout.width))
    return np.moveaxis(planar, layout.planar_axis, layout.channel_axis)


def call_library(s0: np.ndarray, s1: np.ndarray, p0: np.ndarray, p1: np.ndarray,
                 dy: np.ndarray, dx: np.ndarray, layout: Layout, ky: np.ndarray,
                 kx: np.ndarray, use_lanczos: int, border_mode: int, time: float) -> int:
    """One call of the C library on planes laid out by to_planes: its status.
    The two library functions take the default border and time; the
    extension library the others."""
    if border_mode != 0 or np.float32(time) != np.float32(0.5):
        return _library.ext.symwarp_ext_warp_batch(
            s0, s1, p0, p1, dy, dx, layout.items, layout.height, layout.width, ky.size, kx.size,
            ky, kx, use_lanczos, int(layout.shared_grid), border_mode, time)
    if s0.ndim == 2:
        return _library.lib.fused_symmetric_warp(
            s0, s1, p0, p1, dy, dx, layout.height, layout.width, ky.size, kx.size, ky, kx,
            use_lanczos)
    return _library.lib.fused_symmetric_warp_batch(
        s0, s1, p0, p1, dy, dx, layout.items, layout.height, layout.width, ky.size, kx.size,
        ky, kx, use_lanczos, int(layout.shared_grid))


def _warp_planes(src0: np.ndarray, src1: np.ndarray, dst0: np.ndarray, dst1: np.ndarray,
                 dy: np.ndarray, dx: np.ndarray, layout: Layout, ky: np.ndarray,
                 kx: np.ndarray, use_lanczos: int, border_mode: int, time: float) -> int:
    """The frames to planes, the call, the planes to the outputs: the library's
    status. The warp writes straight into float32 outputs of planar layout.
    Other outputs are written from planes after the warp; float32 ones hold
    the input planes until then (their values take the same room), and what
    else is needed comes from the kept scratch."""
    plane_values = layout.items * layout.height * layout.width
    in_place = layout.channel_axis in (None, layout.planar_axis) and dst0.dtype == np.float32
    inputs_in_outputs = not in_place and dst0.dtype == np.float32
    copied = [not inputs_in_outputs and planes_need_copy(src, layout) for src in (src0, src1)]
    rooms = sum(copied) + (0 if in_place else 2)
    with scratch.values(rooms * plane_values) as spare:
        free = list(spare.reshape(rooms, plane_values))
        if inputs_in_outputs:
            homes = [dst0.reshape(-1), dst1.reshape(-1)]
        else:
            homes = [free.pop() if copy else None for copy in copied]
        s0, s1 = (to_planes(src, layout, home) for src, home in zip((src0, src1), homes))
        if in_place:
            p0, p1 = dst0.reshape(s0.shape), dst1.reshape(s1.shape)
        else:
            p0, p1 = (free.pop().reshape(s0.shape) for _ in range(2))
        status = call_library(s0, s1, p0, p1, dy, dx, layout, ky, kx, use_lanczos, border_mode,
                              time)
        if status == 0 and not in_place:
            store_planes(p0, layout, dst0)
            store_planes(p1, layout, dst1)
    return status


def warp(src0: ArrayLike, src1: ArrayLike, disp_y: ArrayLike, disp_x: ArrayLike,
         knots_y: ArrayLike, knots_x: ArrayLike, *, method: Method = "cubic",
         channel_axis: Optional[int] = NOT_GIVEN, check: bool = True,
         out: Optional[tuple[np.ndarray, np.ndarray]] = None, border: Border = "zeros",
         t: float = 0.5, dtype: object = None,
         threads: Optional[int] = None) -> tuple[np.ndarray, np.ndarray]:
    """Warp a frame pair, or a stack of frame pairs, to the midpoint of their motion.

    The displacement field, given on a knot grid, is upsampled to every pixel
    by Keys cubic convolution (edge values extended); it is sampled at the
    output pixel. With ``d`` the displacement at pixel ``p``,
    ``dst0[p] = src0`` sampled at ``p - t*d`` and ``dst1[p] = src1`` sampled
    at ``p + (1-t)*d``, ``t = 0.5`` by default; pixels outside a frame count
    as zero unless ``border`` says otherwise. Results are bit-identical
    whatever the thread count.

    Positions are (row, column) in pixels, row first throughout: ``disp_y``,
    ``knots_y`` and H go with rows, ``disp_x``, ``knots_x`` and W with columns.

    Parameters
    ----------
    src0, src1 : array_like, shape (H, W) or (N, H, W)
        Frame pairs, one frame per ``(H, W)`` plane. Pixel ``(r, c)`` lies at
        position ``(r, c)`` (no half-pixel offset). With ``channel_axis``,
        shape (H, W, C) or (N, H, W, C), the channel axis anywhere. Any real
        dtype; integer frames give float32 unless ``dtype`` says otherwise.
    disp_y, disp_x : array_like, shape (gh, gw) or (N, gh, gw)
        Row and column components of the displacement in pixels, at knot
        ``(i, k)`` in element ``[i, k]``. For a stack, shape ``(N, gh, gw)``
        gives each pair its own field and ``(gh, gw)`` one field for all.
    knots_y : array_like, shape (gh,)
        Pixel row of each knot row (strictly increasing, any spacing).
    knots_x : array_like, shape (gw,)
        Pixel column of each knot column.
    method : {"cubic", "lanczos3"}
        Image sampler: Keys cubic over 4x4 pixels or Lanczos-3 over 6x6.
    channel_axis : int or None, optional
        The frames' channel axis. Every channel is warped with its pair's
        field, all in one batch call, and comes out bit for bit as that
        channel warped alone. Not given, a 3-D ``src0`` whose last axis
        holds 3 or 4 entries is refused, being colour or a stack alike:
        pass ``-1`` for colour, ``None`` for a stack of narrow frames.
    check : bool
        Refuse NaN or infinite displacements and knots, and knots that do not
        increase strictly (as float32), with a ValueError that names the
        argument, the index and the value. ``False`` hands the values to the
        library as they are. Frames are never checked: NaN pixels are data.
    out : pair of ndarray, optional
        ``(dst0, dst1)`` to write into: of the outputs' dtype, C-contiguous,
        writable, of the frames' shape, overlapping neither each other nor
        any input. Reusing them in a loop saves allocating (and the kernel's
        first touch of) fresh pages each call.
    border : {"zeros", "replicate", "reflect"}
        What a tap outside the frame reads: nothing (zeros), the nearest edge
        pixel (``aaa|abcd|ddd``) or the pixel mirrored about the edge pixel
        (``dcb|abcd|cba``). Pixels whose taps all lie inside the frame come
        out with the same bits in every mode.
    t : float in [0, 1]
        The time of the output between frame 0 (0) and frame 1 (1); 0.5, the
        midpoint, gives the default's bits.
    dtype : None or numpy dtype
        The outputs' dtype: float32 (None), or uint8, uint16, int8, int16,
        int32, uint32, the warped value rounded half away from zero and
        clamped to the type's range (NaN as 0).
    threads : int, optional
        The team of threads for this call, any number from 1 (more than the
        CPUs is allowed, and rarely fast). None: the process default of
        :func:`symwarp.set_threads`, else the user's own OpenMP setting
        (``OMP_NUM_THREADS``, threadpoolctl), else an automatic choice that
        fits the call's size and the CPUs other programs leave free. Set for
        the calling thread only; the bits do not depend on it.

    Returns
    -------
    dst0, dst1 : ndarray of float32, C-contiguous, the frames' shape
        ``out`` itself when given.

    Raises
    ------
    TypeError
        An argument is not an array of real numbers, ``channel_axis`` or
        ``threads`` is not an integer, ``out`` is not a pair of arrays of the
        outputs' dtype, ``border`` is not a string, ``t`` not a real number,
        ``dtype`` not one of the types above.
    ValueError
        Unknown ``method`` or ``border``, ``t`` outside [0, 1] or NaN, a 3-D
        colour-like ``src0`` without ``channel_axis``; shapes that do not fit each other (the message
        names the argument and the shape expected); an empty axis or a size
        above 2**31 - 1; a value refused by ``check``; ``out`` not
        C-contiguous, read-only or overlapping; ``threads`` below 1 or above
        2**31 - 1.
    MemoryError
        The library could not allocate its scratch memory.

    Notes
    -----
    Inputs are converted to C-contiguous float32 only when they are not so
    already; frames with a channel axis are copied into one plane per
    channel unless that is their layout already ((C, H, W), (N, C, H, W)).
    Channel-last frames and other element types are converted on the OpenMP
    team, in and out. The GIL is released during the call, which runs one
    OpenMP parallel loop on the team that ``threads`` describes.
    """
    use_lanczos = use_lanczos_flag(method)
    border_mode = border_code(border)
    time = check_time(t)
    dst_dtype = output_dtype(dtype)
    threads = _threads.check_threads(threads)
    names = ("src0", "src1", "disp_y", "disp_x", "knots_y", "knots_x")
    arrays = [as_numeric_array(name, value)
              for name, value in zip(names, (src0, src1, disp_y, disp_x, knots_y, knots_x))]
    layout = check_shapes(*(array.shape for array in arrays), channel_axis)
    dy, dx, ky, kx = as_float32(arrays[2:], check)

    # The team covers the checks and the conversions too: they run on it in
    # the extension library.
    work = layout.items * layout.height * layout.width * (2 if use_lanczos else 1)
    with _threads.running_call() as running, \
            _threads.team(_threads.choose(threads, work, running)):
        if check:
            check_field("disp_y", dy, arrays[2])
            check_field("disp_x", dx, arrays[3])
            check_knots("knots_y", ky, arrays[4])
            check_knots("knots_x", kx, arrays[5])
        dst0, dst1 = _outputs(out, arrays[0].shape, arrays, dst_dtype)
        if not layout.shared_grid and layout.channels > 1:  # each pair's field for its channels
            dy, dx = np.repeat(dy, layout.channels, axis=0), np.repeat(dx, layout.channels, axis=0)
        status = _warp_planes(arrays[0], arrays[1], dst0, dst1, dy, dx, layout, ky, kx,
                              use_lanczos, border_mode, time)
        if status != 0:
            # Every argument is checked above, so only an allocation can fail.
            raise MemoryError("symwarp: the library could not allocate its scratch memory")
    return dst0, dst1
