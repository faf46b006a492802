# SPDX-License-Identifier: Apache-2.0
"""The command-line tool on files written with tifffile, as docs/cli.md shows:
fields in both layouts and colour frames, bit for bit against symwarp.warp."""

import os
import subprocess

import numpy as np
import pytest

import symwarp
from warp_cases import bits, colour_case, random_case

tifffile = pytest.importorskip("tifffile")
TOOL = os.environ.get("SYMWARP_TOOL")
pytestmark = pytest.mark.skipif(not TOOL, reason="SYMWARP_TOOL (the built tool) is not set")


def write_two_pages(path, disp_y, disp_x):
    with tifffile.TiffWriter(path) as tif:
        tif.write(disp_y.astype(np.float32), photometric="minisblack")  # page 1: rows
        tif.write(disp_x.astype(np.float32), photometric="minisblack")  # page 2: columns


def write_two_samples(path, disp_y, disp_x):
    tifffile.imwrite(path, np.stack([disp_y, disp_x], axis=-1).astype(np.float32),
                     photometric="minisblack", planarconfig="contig")


def run_warp(tmp_path, case, frame_kwargs=None, args=()):
    """Writes the case's files, runs `symwarp warp` and returns the process."""
    for name, frame in (("frame0.tif", case.src0), ("frame1.tif", case.src1)):
        tifffile.imwrite(tmp_path / name, frame, **(frame_kwargs or {}))
    for name, knots in (("ky.txt", case.knots_y), ("kx.txt", case.knots_x)):
        (tmp_path / name).write_text("".join(f"{k!r}\n" for k in knots.tolist()))
    return subprocess.run(
        [TOOL, "warp", "frame0.tif", "frame1.tif", "--field", "field.tif", "--knots-y", "ky.txt",
         "--knots-x", "kx.txt", "-o", "out0.tif", "out1.tif", *args],
        cwd=tmp_path, capture_output=True, text=True, timeout=60)


def assert_outputs_equal(tmp_path, expected):
    for name, e in zip(("out0.tif", "out1.tif"), expected):
        np.testing.assert_array_equal(bits(tifffile.imread(tmp_path / name)), bits(e))


@pytest.mark.parametrize("write_field", [write_two_pages, write_two_samples],
                         ids=["two-pages", "two-samples"])
@pytest.mark.parametrize("grid", [(1, 1), (1, 4), (3, 3), (7, 5)], ids=str)
def test_fields_written_as_the_docs_show(tmp_path, write_field, grid):
    case = random_case(60, (20, 24), grid)
    write_field(tmp_path / "field.tif", case.disp_y, case.disp_x)
    run = run_warp(tmp_path, case)
    assert run.returncode == 0, run.stderr
    assert_outputs_equal(tmp_path, symwarp.warp(*case.inputs()))


@pytest.mark.filterwarnings("ignore:<tifffile.TiffWriter.write> data with shape")
def test_a_field_written_as_one_array_gets_a_pointer_to_the_recipe(tmp_path):
    # tifffile takes (2, 3, 3) for one page of 2 x 3 RGB pixels.
    case = random_case(61, (20, 24), (3, 3))
    tifffile.imwrite(tmp_path / "field.tif", np.stack([case.disp_y, case.disp_x]))
    run = run_warp(tmp_path, case)
    assert run.returncode == 2 and run.stderr.count("\n") == 1
    assert "3 samples per pixel" in run.stderr and "docs/cli.md" in run.stderr
    assert not (tmp_path / "out0.tif").exists()


@pytest.mark.parametrize("method", ["cubic", "lanczos3"])
@pytest.mark.parametrize("axis, kwargs", [(-1, {"photometric": "rgb"}),
                                          (0, {"photometric": "rgb", "planarconfig": "separate"})],
                         ids=["interleaved", "planar"])
def test_colour_tiffs_equal_symwarp_warp_with_channel_axis(tmp_path, method, axis, kwargs):
    case = colour_case(62, (20, 24), 3, axis, (3, 4), method)
    write_two_pages(tmp_path / "field.tif", case.disp_y, case.disp_x)
    run = run_warp(tmp_path, case, kwargs, args=["--lanczos"] if method == "lanczos3" else [])
    assert run.returncode == 0, run.stderr
    assert_outputs_equal(tmp_path, symwarp.warp(*case.inputs(), method=method,
                                                channel_axis=axis))
