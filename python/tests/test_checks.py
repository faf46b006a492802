# SPDX-License-Identifier: Apache-2.0
"""The value check of check=True (the extension library's
symwarp_ext_first_nonfinite): the first bad value in C order is the one
named, wherever the blocks of the check and the threads' shares fall."""

import ctypes

import numpy as np
import pytest

from symwarp import _library, _threads, _warp

F32 = np.float32

# Values per block of the native check (kCheckBlockValues in src/warp/ext.cpp).
# The sweep below also covers every block size from 1024 values up.
BLOCK = 1 << 14

# Teams of one thread, a few, and more threads than most machines have CPUs.
TEAMS = [1, 2, 3, 7, 16]


def field_with(shape, bad, fill=0.25):
    """A float32 field of `fill` with the values of `bad` ({index: value}) set."""
    field = np.full(shape, fill, F32)
    for index, value in bad.items():
        field[index] = value
    return field


def first_bad(values, threads):
    with _threads.team(threads):
        return _warp.first_nonfinite(values)


def from_bits(*patterns):
    return np.array(patterns, np.uint32).view(F32)


# Bit patterns: every one with the exponent bits all set is bad, whatever
# its sign and mantissa; the largest exponent below is finite.
BAD_BITS = [0x7FC00000, 0xFFC00000, 0x7F800001, 0x7FFFFFFF, 0xFFFFFFFF, 0x7F800000,
            0xFF800000, 0x7FA00000]
GOOD_BITS = [0x7F7FFFFF, 0xFF7FFFFF, 0x00000001, 0x80000000, 0x00800000, 0x7F000000,
             0x3F800000, 0x807FFFFF]


@pytest.mark.parametrize("bits", BAD_BITS, ids=hex)
def test_every_nan_and_infinity_is_found(bits):
    values = np.full(3 * BLOCK + 7, 1.0, F32)
    values[2 * BLOCK + 3] = from_bits(bits)[0]
    assert first_bad(values, 3) == 2 * BLOCK + 3


def test_finite_values_of_every_exponent_pass():
    values = np.tile(from_bits(*GOOD_BITS), BLOCK // 2 + 3)  # 4 blocks and a part
    assert first_bad(values, 4) == -1


# Positions of one bad value in a field of 37 blocks and a partial one.
SIZE = 37 * BLOCK + 1000
POSITIONS = {
    "first value": 0,
    "last of block 0": BLOCK - 1,
    "first of block 1": BLOCK,
    "second of block 1": BLOCK + 1,
    "last of block 18": 19 * BLOCK - 1,
    "first of block 19": 19 * BLOCK,
    "last full block's last": 37 * BLOCK - 1,
    "partial block's first": 37 * BLOCK,
    "last value": SIZE - 1,
}


@pytest.mark.parametrize("threads", TEAMS)
@pytest.mark.parametrize("where", POSITIONS)
def test_one_bad_value_at_block_edges(threads, where):
    values = np.zeros(SIZE, F32)
    values[POSITIONS[where]] = np.nan
    assert first_bad(values, threads) == POSITIONS[where]


@pytest.mark.parametrize("threads", [1, 4])
def test_one_bad_value_at_every_edge_of_1024_values(threads):
    values = np.zeros(SIZE, F32)
    for edge in range(1024, SIZE, 1024):
        for position in (edge - 1, edge):
            values[position] = -np.inf
            assert first_bad(values, threads) == position
            values[position] = 0


# Several bad values: the earliest is named even where a later one lies at
# the start of its block and the earlier at the end of its own, so that the
# later one is likely found first.
SEVERAL = [
    [BLOCK - 1, BLOCK],
    [5 * BLOCK - 1, 6 * BLOCK, 30 * BLOCK],
    [36 * BLOCK + 5, 37 * BLOCK],
    [20 * BLOCK - 1, 2 * BLOCK + 3, 19 * BLOCK],
    [SIZE - 1, SIZE - 2],
    [0, SIZE - 1],
    list(range(BLOCK * 3, SIZE, BLOCK)),  # one in every block from 3 on
]


@pytest.mark.parametrize("threads", TEAMS)
@pytest.mark.parametrize("positions", SEVERAL, ids=lambda p: f"{len(p)}-from-{min(p)}")
def test_the_earliest_of_several_bad_values_is_named(threads, positions):
    values = np.zeros(SIZE, F32)
    for i, position in enumerate(positions):
        values[position] = (np.inf, np.nan, -np.inf)[i % 3]
    for _ in range(5):  # the threads meet the values in another order each time
        assert first_bad(values, threads) == min(positions)


@pytest.mark.parametrize("fill", [3e38, -3e38, 0.0, 1e-45])
def test_finite_fields_pass(fill):
    # Finite values whose sum would overflow are still finite.
    for shape in ((3, 4), (300, 700)):
        _warp.check_field("disp_y", field_with(shape, {}, fill))


def test_a_dense_field_of_a_large_frame_names_its_first_bad_value():
    # One knot per pixel of a 2048 x 2048 frame: 256 blocks over every team.
    field = field_with((2048, 2048), {(1900, 7): -np.inf, (2047, 2047): np.nan})
    for threads in (None, 1, 15):
        with _threads.team(threads):
            with pytest.raises(ValueError, match=r"^disp_y\[1900, 7\] = -inf: displacements "
                                                 r"must be"):
                _warp.check_field("disp_y", field)
    field[1900, 7] = 0
    with pytest.raises(ValueError, match=r"^disp_y\[2047, 2047\] = nan"):
        _warp.check_field("disp_y", field)
    field[2047, 2047] = 0
    _warp.check_field("disp_y", field)


def test_a_stack_of_fields_names_the_pair_of_its_first_bad_value():
    stack = field_with((5, 80, 90), {(3, 70, 2): np.nan, (4, 0, 0): np.inf})
    with pytest.raises(ValueError, match=r"^disp_y\[13, 70, 2\] = nan"):
        _warp.check_field("disp_y", stack, first_pair=10)


def test_a_field_that_is_not_contiguous_is_checked_in_its_own_order():
    # A view of every other column, transposed: the first bad value in the
    # view's C order is named, not the first in memory.
    base = field_with((64, 300), {(0, 250): np.nan, (40, 2): np.inf})
    view = base[:, ::2].T
    with pytest.raises(ValueError, match=r"^disp_x\[1, 40\] = inf"):
        _warp.check_field("disp_x", view)


@pytest.mark.parametrize("count, first, status, found", [
    (0, True, 0, -1),  # nothing to check: nothing bad
    (-1, True, 1, None),
    (4, False, 1, None),  # nowhere to put the answer
])
def test_the_entry_point_refuses_what_it_cannot_check(count, first, status, found):
    values = np.array([1, np.nan, 2, 3], F32)
    answer = ctypes.c_int64(99)
    where = ctypes.byref(answer) if first else None
    assert _library.ext.symwarp_ext_first_nonfinite(values, count, where) == status
    assert answer.value == (99 if found is None else found)
