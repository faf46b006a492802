# SPDX-License-Identifier: Apache-2.0
"""Frames as users hold them and the options of the extension library:
colour without channel_axis refused, channel-last and integer frames,
dtype=, border= and t=, in numpy and dask."""

import math

import dask.array as da
import numpy as np
import pytest

import symwarp
import symwarp.dask

KNOT = np.zeros(1, np.float32)


def uniform(dy, dx=0.0):
    """A field of one knot: the same displacement at every pixel."""
    return np.full((1, 1), dy, np.float32), np.full((1, 1), dx, np.float32), KNOT, KNOT


def frames(shape, seed=0, dtype=np.float32):
    rng = np.random.default_rng(seed)
    return [rng.uniform(0, 255, shape).astype(dtype) for _ in range(2)]


# ------------------------------------------------------------ colour guesses

@pytest.mark.parametrize("warp", [symwarp.warp, symwarp.dask.warp], ids=["numpy", "dask"])
@pytest.mark.parametrize("shape", [(400, 600, 3), (400, 600, 4), (2, 5, 3)])
def test_colour_like_frames_without_channel_axis_are_refused(warp, shape):
    src = np.zeros(shape, np.uint8)
    src = da.from_array(src) if warp is symwarp.dask.warp else src
    with pytest.raises(ValueError, match=r"channel_axis=-1.*channel_axis=None"):
        warp(src, src, *uniform(0))


@pytest.mark.parametrize("warp", [symwarp.warp, symwarp.dask.warp], ids=["numpy", "dask"])
def test_explicit_channel_axis_none_keeps_the_stack_reading(warp):
    src0, src1 = frames((4, 6, 3))
    dst0, _ = warp(src0, src1, *uniform(0), channel_axis=None)
    np.testing.assert_array_equal(np.asarray(dst0), src0)


def test_other_3d_shapes_still_read_as_stacks():
    src0, src1 = frames((4, 6, 5))
    dst0, _ = symwarp.warp(src0, src1, *uniform(0))
    np.testing.assert_array_equal(dst0, src0)


# ------------------------------------------------------------ bad options

@pytest.mark.parametrize("options, error, name", [
    ({"border": "wrap"}, ValueError, "border"),
    ({"border": 1}, TypeError, "border"),
    ({"border": None}, TypeError, "border"),
    ({"t": math.nan}, ValueError, "t must"),
    ({"t": -0.01}, ValueError, "t must"),
    ({"t": 1.5}, ValueError, "t must"),
    ({"t": math.inf}, ValueError, "t must"),
    ({"t": "0.5"}, TypeError, "t must"),
    ({"t": True}, TypeError, "t must"),
    ({"dtype": np.float64}, TypeError, "dtype"),
    ({"dtype": "complex64"}, TypeError, "dtype"),
    ({"dtype": "no such type"}, TypeError, "dtype"),
    ({"dtype": np.int64}, TypeError, "dtype"),
])
@pytest.mark.parametrize("warp", [symwarp.warp, symwarp.dask.warp], ids=["numpy", "dask"])
def test_bad_options_name_the_argument(warp, options, error, name):
    src = np.zeros((5, 6), np.float32)
    src = da.from_array(src) if warp is symwarp.dask.warp else src
    with pytest.raises(error, match=name):
        warp(src, src, *uniform(0), **options)


# ------------------------------------------------------------ time t

@pytest.mark.parametrize("method", ["cubic", "lanczos3"])
def test_midpoint_time_gives_the_default_bits(method):
    src0, src1 = frames((23, 37))
    rng = np.random.default_rng(5)
    dy, dx = rng.uniform(-3, 3, (2, 3, 4)).astype(np.float32)
    knots = np.array([0, 11, 22], np.float32), np.array([0, 12, 24, 36], np.float32)
    want = symwarp.warp(src0, src1, dy, dx, *knots, method=method)
    for t in (0.5, np.float32(0.5)):
        got = symwarp.warp(src0, src1, dy, dx, *knots, method=method, t=t)
        for w, g in zip(want, got):
            assert w.tobytes() == g.tobytes()


@pytest.mark.parametrize("t, rows0, rows1", [(0.25, 1, 3), (0.0, 0, 4), (1.0, 4, 0),
                                             (0.75, 3, 1)])
def test_time_splits_a_uniform_motion_between_the_frames(t, rows0, rows1):
    # Under a uniform 4-row motion frame 0 moves by 4t rows, frame 1 by 4(1 - t).
    src0, src1 = frames((20, 9))
    dst0, dst1 = symwarp.warp(src0, src1, *uniform(4.0), t=t, border="replicate")
    np.testing.assert_array_equal(dst0[rows0:], src0[:20 - rows0])
    np.testing.assert_array_equal(dst1[:20 - rows1], src1[rows1:])


# ------------------------------------------------------------ border modes

def keys_weights(t):
    """Keys cubic (a = -0.75) weights of offsets -1..2, float64."""
    def w(d):
        d = abs(d)
        if d <= 1:
            return 1.25 * d**3 - 2.25 * d**2 + 1
        return -0.75 * d**3 + 3.75 * d**2 - 6 * d + 3 if d < 2 else 0.0
    return [w(1 + t), w(t), w(1 - t), w(2 - t)]


def lanczos_weights(t):
    def sinc(x):
        return 1.0 if x == 0 else math.sin(math.pi * x) / (math.pi * x)
    return [sinc(t - k) * sinc((t - k) / 3) for k in range(-2, 4)]


def mapped(i, size, border):
    if 0 <= i < size:
        return i
    if border == "replicate" or size == 1:
        return 0 if i < 0 else size - 1
    period = 2 * (size - 1)
    m = i % period
    return m if m < size else period - m


def reference(image, y, x, border, method):
    """One sample in float64, taps outside read as `border` says."""
    weights, first = (keys_weights, -1) if method == "cubic" else (lanczos_weights, -2)
    fy, fx = math.floor(y), math.floor(x)
    wy, wx = weights(y - fy), weights(x - fx)
    h, w = image.shape
    return sum(wy[m] * wx[n] * float(image[mapped(fy + first + m, h, border),
                                           mapped(fx + first + n, w, border)])
               for m in range(len(wy)) for n in range(len(wx)))


@pytest.mark.parametrize("method", ["cubic", "lanczos3"])
@pytest.mark.parametrize("border", ["replicate", "reflect"])
@pytest.mark.parametrize("motion", [(1.3, -2.6), (-7.0, 0.5), (25.0, -31.0)])
def test_border_modes_keep_interior_bits_and_match_a_float64_reference(method, border,
                                                                       motion):
    src0, src1 = frames((13, 17), seed=3)
    src0 /= 255
    src1 /= 255
    field = uniform(*motion)
    zeros = symwarp.warp(src0, src1, *field, method=method)
    got = symwarp.warp(src0, src1, *field, method=method, border=border)
    half = np.float32(0.5)
    steps = (np.float32(motion[0]) * half, np.float32(motion[1]) * half)
    reach = 2 if method == "cubic" else 3
    for frame, sign, want, have in ((src0, -1, zeros[0], got[0]), (src1, 1, zeros[1], got[1])):
        for r in range(13):
            for c in range(17):
                y = float(np.float32(r) + sign * steps[0])
                x = float(np.float32(c) + sign * steps[1])
                inside = (reach - 1 <= math.floor(y) < 13 - reach and
                          reach - 1 <= math.floor(x) < 17 - reach)
                if inside:
                    assert have[r, c].tobytes() == want[r, c].tobytes(), (r, c)
                else:
                    assert have[r, c] == pytest.approx(
                        reference(frame, y, x, border, method), abs=2e-5), (r, c)


@pytest.mark.parametrize("method", ["cubic", "lanczos3"])
@pytest.mark.parametrize("border", ["replicate", "reflect"])
def test_a_constant_frame_stays_one_value_everywhere(method, border):
    # Every sample position has the fractions 0.25 and 0.25 (steps 1.75 and
    # 0.75, exact), so every pixel takes the same weights of the same value in
    # the same order, at the edges too.
    src = np.full((16, 21), 0.8, np.float32)
    dst0, dst1 = symwarp.warp(src, src, *uniform(3.5, -1.5), method=method, border=border)
    for dst in (dst0, dst1):
        assert np.unique(dst).size == 1
        assert dst[0, 0] == pytest.approx(0.8, rel=1.2e-2)


def test_border_modes_differ_only_near_the_edges_of_a_smooth_field():
    src0, src1 = frames((64, 80), seed=9)
    rng = np.random.default_rng(2)
    dy, dx = rng.uniform(-2, 2, (2, 4, 5)).astype(np.float32)
    knots = np.linspace(0, 63, 4, dtype=np.float32), np.linspace(0, 79, 5, dtype=np.float32)
    zeros = symwarp.warp(src0, src1, dy, dx, *knots, method="lanczos3")
    for border in ("replicate", "reflect"):
        got = symwarp.warp(src0, src1, dy, dx, *knots, method="lanczos3", border=border)
        for want, have in zip(zeros, got):  # displacement below 2, taps within 3
            assert want[5:-5, 5:-5].tobytes() == have[5:-5, 5:-5].tobytes()
            assert not np.array_equal(want[0], have[0])


# ------------------------------------------------------------ layouts and types

@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.uint8, np.uint16, np.int16,
                                   np.int32])
@pytest.mark.parametrize("shape, axis", [((9, 11, 3), -1), ((2, 9, 11, 4), -1),
                                         ((9, 11), None), ((3, 9, 11), 0)])
def test_layouts_and_types_warp_as_planar_float32(dtype, shape, axis):
    src0, src1 = frames(shape, seed=4, dtype=dtype)
    rng = np.random.default_rng(8)
    dy, dx = rng.uniform(-3, 3, (2, 2, 3)).astype(np.float32)
    knots = np.array([0, 8], np.float32), np.array([0, 5, 10], np.float32)
    got = symwarp.warp(src0, src1, dy, dx, *knots, channel_axis=axis)
    planar = [np.moveaxis(np.asarray(s, np.float32), axis, 0) if axis is not None else
              np.asarray(s, np.float32) for s in (src0, src1)]
    if len(shape) == 4:  # (N, H, W, C): pairs first, then channels
        planar = [np.moveaxis(np.asarray(s, np.float32), -1, 1) for s in (src0, src1)]
        want = symwarp.warp(*planar, dy, dx, *knots, channel_axis=1)
        want = [np.moveaxis(w, 1, -1) for w in want]
    else:
        want = symwarp.warp(*planar, dy, dx, *knots, channel_axis=0 if axis is not None
                            else None)
        want = [np.moveaxis(w, 0, axis) if axis is not None else w for w in want]
    for w, g in zip(want, got):
        assert g.dtype == np.float32
        assert w.tobytes() == np.ascontiguousarray(g).tobytes()


@pytest.mark.parametrize("dtype, values, expected", [
    (np.uint8, [-3.0, 0.5, 1.5, 2.4999, 254.5, 255.4, 300.0, math.nan],
     [0, 1, 2, 2, 255, 255, 255, 0]),
    (np.int8, [-200.0, -2.5, -0.5, 0.5, 126.6, math.nan, math.inf, -math.inf],
     [-128, -3, -1, 1, 127, 0, 127, -128]),
    (np.uint16, [-0.5, 65534.5, 7e4, 1.49999], [0, 65535, 65535, 1]),
    (np.int16, [-32768.6, 32766.5, -1.5], [-32768, 32767, -2]),
    (np.int32, [-3e9, 3e9, 2.5, -2.5], [-2**31, 2**31 - 1, 3, -3]),
    (np.uint32, [-1.0, 5e9, 0.5], [0, 2**32 - 1, 1]),
])
def test_integer_outputs_round_half_away_from_zero_and_clamp(dtype, values, expected):
    # A 1 x 1 frame under a zero field is its one pixel times weight 1, so
    # every value, infinities and NaN too, reaches the conversion as given.
    for value, want in zip(values, expected):
        for axis, shape in ((None, (1, 1)), (-1, (1, 1, 3))):
            frame = np.full(shape, value, np.float32)
            dst0, dst1 = symwarp.warp(frame, frame, *uniform(0), channel_axis=axis, dtype=dtype)
            assert dst0.dtype == dtype and dst0.shape == shape
            assert (dst0 == np.array(want, dtype)).all(), (value, dst0)
            np.testing.assert_array_equal(dst0, dst1)


def test_out_must_have_the_outputs_dtype():
    src = np.zeros((4, 5), np.uint8)
    out = (np.empty((4, 5), np.float32), np.empty((4, 5), np.float32))
    with pytest.raises(TypeError, match="out\\[0\\] must have dtype uint8"):
        symwarp.warp(src, src, *uniform(0), dtype=np.uint8, out=out)
    out = (np.empty((4, 5), np.uint8), np.empty((4, 5), np.uint8))
    assert symwarp.warp(src, src, *uniform(0), dtype=np.uint8, out=out)[0] is out[0]


@pytest.mark.parametrize("options", [{"border": "reflect", "t": 0.3},
                                     {"dtype": np.uint8, "channel_axis": -1},
                                     {"border": "replicate", "method": "lanczos3",
                                      "dtype": np.int16}])
def test_dask_options_match_numpy(options):
    shape = (5, 12, 10, 3) if options.get("channel_axis") == -1 else (5, 12, 10)
    src0, src1 = frames(shape, seed=6, dtype=np.uint8)
    rng = np.random.default_rng(3)
    dy, dx = rng.uniform(-4, 4, (2, 5, 2, 2)).astype(np.float32)
    knots = np.array([0, 11], np.float32), np.array([0, 9], np.float32)
    options.setdefault("channel_axis", None)
    want = symwarp.warp(src0, src1, dy, dx, *knots, **options)
    lazy = symwarp.dask.warp(da.from_array(src0, chunks=2), da.from_array(src1, chunks=2),
                             da.from_array(dy, chunks=2), da.from_array(dx, chunks=2), *knots,
                             **options)
    for w, g in zip(want, da.compute(*lazy)):
        assert g.dtype == w.dtype
        assert w.tobytes() == g.tobytes()


# ------------------------------------------------------------ the conversions

# Sizes about the conversions' blocks (4096 pixels) and rounding runs (512).
PIXELS = [1, 511, 513, 4096, 4097, 3 * 4096 + 700]


def rounded_reference(values, dtype):
    """Round half away from zero in float64 (exact here), clamped, NaN as 0."""
    info = np.iinfo(dtype)
    wide = values.astype(np.float64)
    with np.errstate(invalid="ignore"):
        whole = np.sign(wide) * np.floor(np.abs(wide) + 0.5)
    return np.where(np.isnan(wide), 0, np.clip(whole, info.min, info.max)).astype(dtype)


def awkward_values(dtype):
    """Every half between the type's bounds widened by 3 (of 32-bit types,
    those about zero and the float32 values about both bounds), their float32
    neighbours, and values beyond float32's integers."""
    info = np.iinfo(dtype)
    if info.max - info.min < 70000:
        halves = np.arange(info.min - 3, info.max + 3, dtype=np.float64) + 0.5
    else:  # about zero and both bounds (float32 spacing there is 128 or 256)
        near = np.arange(-2000, 2000, dtype=np.float64)
        halves = np.concatenate([near + 0.5, info.min + near * 128, info.max + near * 256])
    halves = halves.astype(F32)
    specials = np.array([np.nan, -np.nan, np.inf, -np.inf, 0.0, -0.0, 1e-45, -1e-45, 3e38,
                         -3e38, 2**24, -2**24, 0.49999997, -0.49999997], F32)
    return np.concatenate([halves, np.nextafter(halves, F32(np.inf)),
                           np.nextafter(halves, F32(-np.inf)), specials])


F32 = np.float32


@pytest.mark.parametrize("dtype", [np.uint8, np.int8, np.uint16, np.int16, np.int32,
                                   np.uint32])
@pytest.mark.parametrize("channels", [1, 3, 4, 5])
def test_planes_to_integer_frames_round_every_value_as_the_reference(dtype, channels):
    values = awkward_values(dtype)
    pixels = -(-values.size // channels)
    planes = np.resize(values, (2, channels, pixels))  # two frames, channels as planes
    planes[1] = planes[1][:, ::-1]
    got = np.empty((2, pixels, channels), dtype)
    assert symwarp._library.ext.symwarp_ext_from_planes(
        planes, 2, pixels, channels, symwarp._library.TYPES[np.dtype(dtype)],
        got.ctypes.data) == 0
    want = rounded_reference(np.moveaxis(planes, 1, -1), dtype)
    np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.uint8, np.int16, np.uint32])
@pytest.mark.parametrize("channels", [1, 3, 4, 5])
@pytest.mark.parametrize("pixels", PIXELS)
def test_interleaved_frames_to_planes_and_back_move_every_value(dtype, channels, pixels):
    rng = np.random.default_rng(pixels + channels)
    frames = rng.uniform(-300, 300, (3, pixels, channels))
    if np.dtype(dtype).kind in "iu":
        info = np.iinfo(dtype)
        frames = np.clip(np.round(frames), max(info.min, -2**24), min(info.max, 2**24))
    frames = frames.astype(dtype)
    lib, code = symwarp._library, symwarp._library.TYPES[np.dtype(dtype)]
    planes = np.empty((3, channels, pixels), F32)
    assert lib.ext.symwarp_ext_to_planes(frames.ctypes.data, code, 3, pixels, channels,
                                         planes) == 0
    assert planes.tobytes() == np.moveaxis(frames, -1, 1).astype(F32).tobytes()
    back = np.empty_like(frames)
    assert lib.ext.symwarp_ext_from_planes(planes, 3, pixels, channels, code,
                                           back.ctypes.data) == 0
    np.testing.assert_array_equal(back, frames.astype(F32).astype(dtype))


def planar_reference(src0, src1, field, axis=-1, **options):
    """The warp of the frames' channels as planar float32 frames."""
    planar = [np.ascontiguousarray(np.moveaxis(np.asarray(s, F32), axis, 0)) for s in (src0, src1)]
    want = symwarp.warp(*planar, *field, channel_axis=0, **options)
    return [np.moveaxis(w, 0, axis) for w in want]


def small_field(height, width, seed):
    rng = np.random.default_rng(seed)
    dy, dx = rng.uniform(-3, 3, (2, 3, 4)).astype(F32)
    return dy, dx, np.linspace(0, height - 1, 3, dtype=F32), np.linspace(0, width - 1, 4,
                                                                         dtype=F32)


# Calls one after another, sharing the kept scratch: a larger call, a smaller
# one, an integer one needing more room, the first again.
SCRATCH_SEQUENCE = [((61, 83, 3), np.float32), ((20, 30, 4), np.float32),
                    ((61, 83, 3), np.uint8), ((2, 17, 19, 3), np.uint8),
                    ((61, 83, 3), np.float32)]


def test_calls_in_turn_on_the_kept_scratch_give_the_planar_bits():
    for shape, dtype in SCRATCH_SEQUENCE:
        src0, src1 = frames(shape, seed=sum(shape), dtype=dtype)
        field = small_field(shape[-3], shape[-2], seed=len(shape))
        if len(shape) == 4:
            field = field[0][None].repeat(2, 0), field[1][None].repeat(2, 0), *field[2:]
            planar = [np.moveaxis(np.asarray(s, F32), -1, 1) for s in (src0, src1)]
            want = [np.moveaxis(w, 1, -1)
                    for w in symwarp.warp(*planar, *field, channel_axis=1)]
        else:
            want = planar_reference(src0, src1, field)
        for dst_dtype in (None, dtype):
            got = symwarp.warp(src0, src1, *field, channel_axis=-1, dtype=dst_dtype)
            if dst_dtype in (None, np.float32):
                assert [g.tobytes() for g in got] == [w.tobytes() for w in want]
            else:
                for g, w in zip(got, want):
                    np.testing.assert_array_equal(g, rounded_reference(w, dst_dtype))


def test_out_holds_the_input_planes_and_then_the_result():
    # Channel-last float32 outputs hold the frames' planes during the warp:
    # the inputs stay as they were, and a second call into the same out
    # gives the same bits.
    src0, src1 = frames((45, 70, 3), seed=9)
    kept = src0.copy(), src1.copy()
    field = small_field(45, 70, seed=3)
    want = planar_reference(src0, src1, field, border="reflect", t=0.3)
    out = (np.full((45, 70, 3), np.nan, F32), np.full((45, 70, 3), np.nan, F32))
    for _ in range(2):
        got = symwarp.warp(src0, src1, *field, channel_axis=-1, out=out, border="reflect",
                           t=0.3)
        assert got[0] is out[0] and got[1] is out[1]
        assert [g.tobytes() for g in got] == [w.tobytes() for w in want]
    np.testing.assert_array_equal(src0, kept[0])
    np.testing.assert_array_equal(src1, kept[1])


def test_calls_on_many_threads_at_once_each_get_their_own_planes():
    import concurrent.futures
    cases = [frames((40 + 7 * i, 50, 3), seed=i, dtype=(np.uint8, F32)[i % 2])
             for i in range(8)]
    fields = [small_field(40 + 7 * i, 50, seed=i) for i in range(8)]
    wants = [planar_reference(*case, field) for case, field in zip(cases, fields)]

    def run(i):
        return [symwarp.warp(*cases[i], *fields[i], channel_axis=-1, threads=2)
                for _ in range(5)]

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        for want, results in zip(wants, pool.map(run, range(8))):
            for got in results:
                assert [g.tobytes() for g in got] == [w.tobytes() for w in want]


def test_a_frame_split_over_many_threads_converts_every_block():
    # 1080 x 1920 x 3: 507 conversion blocks per frame over teams of every size.
    src0, src1 = frames((1080, 1920, 3), seed=12, dtype=np.uint8)
    field = small_field(1080, 1920, seed=2)
    want = planar_reference(src0, src1, field)
    for threads in (1, 3, 16):
        got = symwarp.warp(src0, src1, *field, channel_axis=-1, dtype=np.uint8, threads=threads)
        for g, w in zip(got, want):
            np.testing.assert_array_equal(g, rounded_reference(w, np.uint8))
