# SPDX-License-Identifier: Apache-2.0
"""symwarp.warp: argument checks, conversions, out=, batch against single calls."""

import numpy as np
import pytest

import symwarp
from symwarp import _library
from warp_cases import bits, changed, colour_case, random_case

# A valid single-pair call: 8 x 9 frames, a 3 x 4 grid.
SINGLE = random_case(1, (8, 9), (3, 4))
# A valid batch call: 5 pairs, one field pair each.
BATCH = random_case(2, (5, 8, 9), (3, 4))
# A colour pair of 8 x 9 x 3 frames (channel_axis=-1).
COLOUR = colour_case(4, (8, 9), 3, -1, (3, 4))
F32 = np.float32


def call_with(case, **changes):
    args = dict(zip(("src0", "src1", "disp_y", "disp_x", "knots_y", "knots_x"), case.inputs()))
    args["method"] = case.method
    args.update(changes)
    return symwarp.warp(**args)


def out_pair(shape=(8, 9)):
    return np.zeros(shape, F32), np.zeros(shape, F32)


def read_only(array):
    array.flags.writeable = False
    return array


BAD_ARGUMENTS = [
    # (case, changes, exception, words the message must hold)
    (SINGLE, dict(method="nearest"), ValueError, "method"),
    (SINGLE, dict(method=None), ValueError, "method"),
    (SINGLE, dict(src0="frame"), TypeError, "src0"),
    (SINGLE, dict(disp_y=None), TypeError, "disp_y"),
    (SINGLE, dict(knots_x={"a": 1}), TypeError, "knots_x"),
    (SINGLE, dict(src1=SINGLE.src1.astype(complex)), TypeError, "src1"),
    (SINGLE, dict(disp_x=np.array([[object()] * 4] * 3)), TypeError, "disp_x"),
    (SINGLE, dict(knots_y=[0, [1, 2], 3]), ValueError, "knots_y"),
    (SINGLE, dict(src0=np.zeros(9, F32)), ValueError, r"src0 .*\(H, W\) or \(N, H, W\)"),
    (SINGLE, dict(src0=np.zeros((1, 1, 8, 9), F32)), ValueError, "src0 .*channel_axis"),
    (SINGLE, dict(src1=np.zeros((9, 8), F32)), ValueError, r"src1 .*\(8, 9\).*\(9, 8\)"),
    # The knots give the grid: a field that does not fit is named, with the shape it needs.
    (SINGLE, dict(disp_y=np.zeros((4, 3), F32), disp_x=np.zeros((4, 3), F32)), ValueError,
     r"^disp_y has shape \(4, 3\), but knots_y and knots_x have lengths 3 and 4: "
     r"expected \(3, 4\)$"),
    (SINGLE, dict(disp_y=np.zeros((1, 3, 4), F32)), ValueError,
     r"disp_y has shape \(1, 3, 4\), .*expected \(3, 4\)"),
    (SINGLE, dict(disp_x=np.zeros((4, 3), F32)), ValueError, r"disp_x has shape \(4, 3\)"),
    (SINGLE, dict(knots_y=np.zeros(4, F32)), ValueError,
     r"disp_y .* knots_y and knots_x have lengths 4 and 4: expected \(4, 4\)"),
    (SINGLE, dict(knots_x=np.zeros((1, 4), F32)), ValueError,
     r"knots_x must be one-dimensional .*\(1, 4\)"),
    (BATCH, dict(disp_y=np.zeros((4, 3, 4), F32), disp_x=np.zeros((4, 3, 4), F32)),
     ValueError, r"disp_y has shape \(4, 3, 4\), but src0 holds 5 frame pairs .*"
                 r"expected \(5, 3, 4\) \(one field per pair\) or \(3, 4\)"),
    (BATCH, dict(disp_x=np.zeros((3, 4), F32)), ValueError,
     r"disp_x has shape \(3, 4\) and disp_y \(5, 3, 4\)"),
    # Values the library would turn into zeros without a word.
    (SINGLE, dict(disp_y=changed(SINGLE.disp_y, (1, 2), np.nan)), ValueError,
     r"^disp_y\[1, 2\] = nan: displacements must be finite \(check=False skips this check\)$"),
    (SINGLE, dict(disp_x=changed(SINGLE.disp_x, (0, 3), np.inf)), ValueError,
     r"^disp_x\[0, 3\] = inf: displacements must be finite"),
    (BATCH, dict(disp_y=changed(BATCH.disp_y, (3, 0, 1), -np.inf)), ValueError,
     r"^disp_y\[3, 0, 1\] = -inf:"),
    (SINGLE, dict(disp_x=changed(SINGLE.disp_x, (2, 0), 1e39, np.float64)), ValueError,
     r"^disp_x\[2, 0\] = 1e\+39 \(inf in float32\):"),
    (SINGLE, dict(knots_y=[0, 12, 9]), ValueError,
     r"^knots_y\[2\] = 9.0 does not increase on knots_y\[1\] = 12.0: knots must increase strictly"),
    (SINGLE, dict(knots_x=np.array([0, 5, 5, 23], F32)), ValueError,
     r"^knots_x\[2\] = 5.0 does not increase on knots_x\[1\] = 5.0:"),
    (SINGLE, dict(knots_x=[0, 1, 1 + 1e-9, 23]), ValueError,
     r"^knots_x\[2\] = 1.000000001 \(1.0 in float32\) does not increase on knots_x\[1\] = 1.0:"),
    (SINGLE, dict(knots_y=[0, np.nan, 19]), ValueError,
     r"^knots_y\[1\] = nan: knots must be finite"),
    (SINGLE, dict(knots_x=[0, 5, 14, -np.inf]), ValueError, r"^knots_x\[3\] = -inf:"),
    # Colour frames.
    (SINGLE, dict(channel_axis=-1), ValueError, r"src0 must have shape \(H, W, C\)"),
    (COLOUR, dict(channel_axis=3), ValueError, r"channel_axis=3 is out of range"),
    (COLOUR, dict(channel_axis="last"), TypeError, "channel_axis"),
    (COLOUR, dict(channel_axis=True), TypeError, "channel_axis"),
    (COLOUR, dict(src1=np.zeros((8, 9, 4), F32), channel_axis=-1), ValueError,
     r"src1 .*\(8, 9, 3\)"),
    (COLOUR, dict(src0=np.zeros((8, 9, 0), F32), src1=np.zeros((8, 9, 0), F32),
                  channel_axis=-1), ValueError, "C .*at least 1"),
    (SINGLE, dict(src0=np.zeros((0, 9), F32), src1=np.zeros((0, 9), F32)),
     ValueError, "height"),
    (BATCH, dict(src0=np.zeros((0, 8, 9), F32), src1=np.zeros((0, 8, 9), F32),
                 disp_y=np.zeros((0, 3, 4), F32), disp_x=np.zeros((0, 3, 4), F32)),
     ValueError, "N"),
    (SINGLE, dict(disp_y=np.zeros((3, 0), F32), disp_x=np.zeros((3, 0), F32),
                  knots_x=np.zeros(0, F32)), ValueError, "grid_w"),
    # Zero-stride views: the size check must come before any copy of 8 GiB.
    (SINGLE, dict(src0=np.broadcast_to(F32(0), (1, 2**31)),
                  src1=np.broadcast_to(F32(0), (1, 2**31))), ValueError, "width"),
    (SINGLE, dict(out=np.zeros((2, 8, 9), F32)), TypeError, "out"),
    (SINGLE, dict(out=(np.zeros((8, 9), F32), [[0.0] * 9] * 8)), TypeError, r"out\[1\]"),
    (SINGLE, dict(out=(np.zeros((8, 9)), np.zeros((8, 9), F32))), TypeError, r"out\[0\].*float32"),
    (SINGLE, dict(out=out_pair((9, 8))), ValueError, r"out\[0\] .*\(8, 9\)"),
    (SINGLE, dict(out=(np.zeros((8, 18), F32)[:, ::2], np.zeros((8, 9), F32))),
     ValueError, "contiguous"),
    (SINGLE, dict(out=(np.zeros((8, 9), F32), read_only(np.zeros((8, 9), F32)))),
     ValueError, r"out\[1\] is read-only"),
    (SINGLE, dict(out=(SINGLE.src1, np.zeros((8, 9), F32))), ValueError, "overlaps an input"),
    (SINGLE, dict(out=(np.zeros((8, 9), F32),) * 2), ValueError, "overlap"),
    # The team of threads.
    (SINGLE, dict(threads=0), ValueError, r"^threads must be at least 1, got 0$"),
    (SINGLE, dict(threads=-3), ValueError, r"^threads must be at least 1"),
    (SINGLE, dict(threads=2**31), ValueError, r"^threads = 2147483648 does not fit"),
    (SINGLE, dict(threads=True), TypeError, r"^threads must be None or a positive integer"),
    (SINGLE, dict(threads=2.0), TypeError, r"^threads must be None .*float 2.0"),
    (SINGLE, dict(threads="4"), TypeError, r"^threads must be None .*str '4'"),
]


@pytest.mark.parametrize("case, changes, error, words", BAD_ARGUMENTS,
                         ids=[f"{e.__name__}-{'-'.join(c)}-{i}"
                              for i, (_, c, e, _) in enumerate(BAD_ARGUMENTS)])
def test_bad_arguments_raise_before_the_call(case, changes, error, words):
    untouched = out_pair(case.src0.shape)
    with pytest.raises(error, match=words):
        call_with(case, **{"out": untouched, **changes})
    assert not untouched[0].any() and not untouched[1].any()


def test_uniform_motion_follows_the_row_and_column_conventions():
    # A one-knot field moving 2 rows down and 4 columns left: frame 0 is read
    # 1 row up and 2 columns right, frame 1 the other way.
    frames = np.arange(2 * 6 * 7, dtype=F32).reshape(2, 6, 7) + 1
    dst0, dst1 = symwarp.warp(frames[0], frames[1], [[2.0]], [[-4.0]], [3.0], [5.0])
    expected0 = np.zeros((6, 7), F32)
    expected0[1:, :5] = frames[0][:-1, 2:]
    expected1 = np.zeros((6, 7), F32)
    expected1[:-1, 2:] = frames[1][1:, :-2]
    np.testing.assert_array_equal(dst0, expected0)
    np.testing.assert_array_equal(dst1, expected1)


def strided(array):
    """The same values in a non-contiguous view."""
    padded = np.zeros(array.shape[:-1] + (2 * array.shape[-1],), array.dtype)
    padded[..., ::2] = array
    return padded[..., ::2]


@pytest.mark.parametrize("convert", [
    lambda a: a.astype(np.float64),
    strided,
    lambda a: np.asfortranarray(a),
    lambda a: a.astype(">f4"),
    lambda a: a.tolist(),
], ids=["float64", "strided", "fortran", "big-endian", "lists"])
@pytest.mark.parametrize("case", [SINGLE, BATCH], ids=["single", "batch"])
def test_any_array_like_gives_the_float32_result(case, convert):
    expected = symwarp.warp(*case.inputs())
    got = symwarp.warp(*(convert(a) for a in case.inputs()))
    for g, e in zip(got, expected):
        assert g.dtype == F32 and g.flags.c_contiguous
        np.testing.assert_array_equal(bits(g), bits(e))


def test_integer_frames_are_converted():
    frames = np.arange(8 * 9).reshape(8, 9)
    got = symwarp.warp(frames, frames, SINGLE.disp_y, SINGLE.disp_x, SINGLE.knots_y,
                       SINGLE.knots_x)
    expected = symwarp.warp(frames.astype(F32), frames.astype(F32), *SINGLE.inputs()[2:])
    np.testing.assert_array_equal(bits(got[0]), bits(expected[0]))


@pytest.mark.parametrize("case, axis", [
    (SINGLE, None), (BATCH, None), (COLOUR, -1), (colour_case(6, (3, 8, 9), 2, 1, (3, 4)), 1)],
    ids=["single", "batch", "colour-last", "colour-planar"])
@pytest.mark.parametrize("method", ["cubic", "lanczos3"])
def test_out_is_filled_and_returned(case, axis, method):
    expected = symwarp.warp(*case.inputs(), method=method, channel_axis=axis)
    out = [np.full(case.src0.shape, np.nan, F32) for _ in range(2)]
    got = symwarp.warp(*case.inputs(), method=method, channel_axis=axis, out=out)
    assert got[0] is out[0] and got[1] is out[1]
    for g, e in zip(got, expected):
        np.testing.assert_array_equal(bits(g), bits(e))


@pytest.mark.parametrize("method", ["cubic", "lanczos3"])
@pytest.mark.parametrize("shared", [False, True], ids=["own-fields", "shared-field"])
def test_batch_items_equal_single_calls(method, shared):
    # Items of different content next to each other: a sampler that reads past
    # its own frame, or a wrong field stride, shows up here.
    case = random_case(3, (4, 11, 6), (2, 3), method, shared)
    dst0, dst1 = symwarp.warp(*case.inputs(), method=method)
    for n in range(4):
        fields = (case.disp_y, case.disp_x) if shared else (case.disp_y[n], case.disp_x[n])
        one0, one1 = symwarp.warp(case.src0[n], case.src1[n], *fields, case.knots_y,
                                  case.knots_x, method=method)
        np.testing.assert_array_equal(bits(dst0[n]), bits(one0))
        np.testing.assert_array_equal(bits(dst1[n]), bits(one1))


def test_frames_are_not_checked_and_check_false_passes_values_through():
    src0 = SINGLE.src0.copy()
    src0[2, 3] = np.nan  # NaN pixels are data
    assert np.isnan(symwarp.warp(src0, *SINGLE.inputs()[1:])[0]).any()
    # One NaN knot value spreads through the whole field: the library's answer is
    # defined, and check=False gets it.
    disp_y = changed(SINGLE.disp_y, (1, 2), np.nan)
    dst0, dst1 = symwarp.warp(SINGLE.src0, SINGLE.src1, disp_y, SINGLE.disp_x, [0, 0, 9],
                              SINGLE.knots_x, check=False)
    assert (dst0 == 0).sum() > dst0.size // 2 and (dst1 == 0).sum() > dst1.size // 2


# Frames without their channel axis, channels, channel_axis, one field for all pairs.
COLOUR_LAYOUTS = [
    ((8, 9), 3, -1, True),
    ((8, 9), 4, 0, True),
    ((8, 9), 2, 1, True),
    ((4, 8, 9), 3, -1, False),
    ((4, 8, 9), 4, 3, True),
    ((4, 8, 9), 3, 1, False),
    ((4, 8, 9), 2, 0, False),
]


@pytest.mark.parametrize("method", ["cubic", "lanczos3"])
@pytest.mark.parametrize("frames, channels, axis, shared", COLOUR_LAYOUTS, ids=[
    f"{'x'.join(map(str, f))}-C{c}-axis{a}-{'shared' if s else 'own'}"
    for f, c, a, s in COLOUR_LAYOUTS])
def test_colour_channels_equal_each_channel_warped_alone(monkeypatch, method, frames, channels,
                                                         axis, shared):
    case = colour_case(5, frames, channels, axis, (3, 4), method, shared)
    batch_calls = []
    batch = _library.lib.fused_symmetric_warp_batch
    monkeypatch.setattr(_library.lib, "fused_symmetric_warp_batch",
                        lambda *args: batch_calls.append(args[6]) or batch(*args))
    dst0, dst1 = symwarp.warp(*case.inputs(), method=method, channel_axis=axis)
    monkeypatch.undo()
    # All channels of all pairs in one call.
    assert batch_calls == [channels * (frames[0] if len(frames) == 3 else 1)]
    assert dst0.shape == case.src0.shape and dst0.flags.c_contiguous
    for c in range(channels):
        alone = symwarp.warp(np.take(case.src0, c, axis), np.take(case.src1, c, axis),
                             *case.inputs()[2:], method=method)
        for got, expected in zip((dst0, dst1), alone):
            np.testing.assert_array_equal(bits(np.take(got, c, axis)), bits(expected))


def test_library_path_names_the_loaded_library():
    assert "libsymwarp" in symwarp.library_path
