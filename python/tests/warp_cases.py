# SPDX-License-Identifier: Apache-2.0
"""Inputs for the tests: the conformance vectors and small random stacks."""

from __future__ import annotations

import struct
from pathlib import Path
from typing import NamedTuple, Optional

import numpy as np

VECTORS = Path(__file__).resolve().parents[2] / "tests" / "data" / "warp-cases.bin"


class Case(NamedTuple):
    src0: np.ndarray
    src1: np.ndarray
    disp_y: np.ndarray
    disp_x: np.ndarray
    knots_y: np.ndarray
    knots_x: np.ndarray
    method: str
    expected: Optional[tuple[np.ndarray, np.ndarray]] = None

    def inputs(self) -> tuple:
        return self[:6]


def bits(array: np.ndarray) -> np.ndarray:
    """Compare floats by their bits: NaN payloads and signed zeros included."""
    return np.ascontiguousarray(array, np.float32).view(np.uint32)


def changed(array: np.ndarray, index: tuple, value: float, dtype=np.float32) -> np.ndarray:
    """A copy of `array` as `dtype` with one element set."""
    copy = np.array(array, dtype)
    copy[index] = value
    return copy


def read_vectors(path: Path = VECTORS) -> list[Case]:
    """The conformance cases, shaped as the Python API takes them: a batch
    call gets (N, H, W) frames and (N, gh, gw) fields, or (gh, gw) fields when
    it shares one pair."""
    data = path.read_bytes()
    assert data[:4] == b"SWV1"
    (count,) = struct.unpack_from("<i", data, 4)
    offset = 8
    cases = []

    def take(n: int) -> np.ndarray:
        nonlocal offset
        array = np.frombuffer(data, "<f4", n, offset).astype(np.float32)
        offset += 4 * n
        return array

    for _ in range(count):
        is_batch, batch, height, width, grid_h, grid_w, use_lanczos, shared_grid, status = (
            struct.unpack_from("<9i", data, offset))
        offset += 36
        assert status == 0, "only successful calls are stored"
        frames = (batch, height, width) if is_batch else (height, width)
        fields = (batch, grid_h, grid_w) if is_batch and not shared_grid else (grid_h, grid_w)
        knots_y, knots_x = take(grid_h), take(grid_w)
        disp_y, disp_x = (take(int(np.prod(fields))).reshape(fields) for _ in range(2))
        src0, src1, dst0, dst1 = (take(int(np.prod(frames))).reshape(frames) for _ in range(4))
        method = "lanczos3" if use_lanczos else "cubic"
        cases.append(Case(src0, src1, disp_y, disp_x, knots_y, knots_x, method, (dst0, dst1)))
    assert offset == len(data)
    return cases


def random_case(seed: int, frames: tuple, grid: tuple, method: str = "cubic",
                shared: bool = False) -> Case:
    """Frames of shape `frames`, a (gh, gw) grid with uneven knots, one field
    per frame pair unless `shared`, displacements of a few pixels."""
    rng = np.random.default_rng(seed)
    height, width = frames[-2:]
    grid_h, grid_w = grid
    fields = grid if shared or len(frames) == 2 else (frames[0],) + grid

    def knots(count: int, size: int) -> np.ndarray:
        inner = np.sort(rng.uniform(0, size - 1, count - 2)) if count > 2 else []
        return np.array([0, *inner, size - 1][:count], np.float32)

    return Case(rng.random(frames, np.float32), rng.random(frames, np.float32),
                rng.normal(0, 3, fields).astype(np.float32),
                rng.normal(0, 3, fields).astype(np.float32),
                knots(grid_h, height), knots(grid_w, width), method)


def colour_case(seed: int, frames: tuple, channels: int, channel_axis: int, grid: tuple,
                method: str = "cubic", shared: bool = False) -> Case:
    """random_case with frames of `channels` channels on `channel_axis`."""
    case = random_case(seed, frames, grid, method, shared)
    shape = list(frames)
    shape.insert(channel_axis % (len(frames) + 1), channels)
    rng = np.random.default_rng(seed + 1)
    return case._replace(src0=rng.random(shape, np.float32), src1=rng.random(shape, np.float32))
