# SPDX-License-Identifier: Apache-2.0
"""The value checks of check=True on fields large enough to be checked in
blocks and in parts at once (dense fields): the first bad value in C order
is the one named, wherever the blocks and parts fall."""

import numpy as np
import pytest

from symwarp import _warp

F32 = np.float32


def field_with(shape, bad, fill=0.25):
    """A float32 field of `fill` with the values of `bad` ({index: value}) set."""
    field = np.full(shape, fill, F32)
    for index, value in bad.items():
        field[index] = value
    return field


# A 64 x 70 field in blocks of 64 values: 70 blocks, 4 parts of 18 blocks
# (the last of 16); part 1 starts at value 1152 = (16, 32), part 3 at 3456 = (49, 26).
SMALL_BLOCKS = [
    # (bad values, the index named)
    ({(0, 0): np.nan}, (0, 0)),
    ({(63, 69): np.inf}, (63, 69)),
    ({(16, 31): -np.inf}, (16, 31)),  # the last value of part 0
    ({(16, 32): np.nan}, (16, 32)),  # the first of part 1
    ({(49, 26): np.nan, (60, 0): np.inf}, (49, 26)),
    ({(50, 3): np.inf, (40, 1): -np.inf, (20, 5): np.nan}, (20, 5)),  # one in each later part
    ({(30, 30): np.inf, (30, 31): -np.inf}, (30, 30)),  # a sum of NaN from inf - inf
    ({(5, 5): 3e38, (5, 6): 3e38, (62, 1): np.nan}, (62, 1)),  # a finite sum that overflows first
]


@pytest.mark.parametrize("bad, named", SMALL_BLOCKS)
def test_first_bad_value_of_a_field_in_blocks_and_parts(monkeypatch, bad, named):
    monkeypatch.setattr(_warp, "_BLOCK_VALUES", 64)
    monkeypatch.setattr(_warp, "_check_threads", lambda: 4)
    field = field_with((64, 70), bad)
    with pytest.raises(ValueError, match=rf"^disp_x\[{named[0]}, {named[1]}\] = "):
        _warp.check_field("disp_x", field)


@pytest.mark.parametrize("fill", [3e38, -3e38, 0.0])
def test_finite_fields_pass_also_when_their_sums_overflow(monkeypatch, fill):
    monkeypatch.setattr(_warp, "_BLOCK_VALUES", 64)
    monkeypatch.setattr(_warp, "_check_threads", lambda: 4)
    _warp.check_field("disp_y", field_with((64, 70), {}, fill))
    _warp.check_field("disp_y", field_with((3, 4), {}, fill))


def test_a_dense_field_of_a_large_frame_names_its_first_bad_value():
    # One knot per pixel of a 2048 x 2048 frame: 4 blocks, checked in parts.
    field = field_with((2048, 2048), {(1900, 7): -np.inf, (2047, 2047): np.nan})
    with pytest.raises(ValueError, match=r"^disp_y\[1900, 7\] = -inf: displacements must be"):
        _warp.check_field("disp_y", field)
    field[1900, 7] = 0
    with pytest.raises(ValueError, match=r"^disp_y\[2047, 2047\] = nan"):
        _warp.check_field("disp_y", field)
    field[2047, 2047] = 0
    _warp.check_field("disp_y", field)


def test_a_stack_of_fields_names_the_pair_of_its_first_bad_value(monkeypatch):
    monkeypatch.setattr(_warp, "_BLOCK_VALUES", 16)
    monkeypatch.setattr(_warp, "_check_threads", lambda: 3)
    stack = field_with((5, 8, 9), {(3, 7, 2): np.nan, (4, 0, 0): np.inf})
    with pytest.raises(ValueError, match=r"^disp_y\[13, 7, 2\] = nan"):
        _warp.check_field("disp_y", stack, first_pair=10)
