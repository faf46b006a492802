# SPDX-License-Identifier: Apache-2.0
"""The stored conformance vectors, bit for bit, through the Python API. Some
hold NaN or infinite fields and knots out of order on purpose: check=False
hands them to the library as they are."""

import numpy as np
import pytest

import symwarp
from warp_cases import bits, read_vectors

CASES = read_vectors()


@pytest.mark.parametrize("case", CASES, ids=[
    f"{i}-{c.method}-{'x'.join(map(str, c.src0.shape))}-grid{'x'.join(map(str, c.disp_y.shape))}"
    for i, c in enumerate(CASES)])
def test_vector(case):
    dst0, dst1 = symwarp.warp(*case.inputs(), method=case.method, check=False)
    assert dst0.dtype == np.float32 and dst0.shape == case.src0.shape
    np.testing.assert_array_equal(bits(dst0), bits(case.expected[0]))
    np.testing.assert_array_equal(bits(dst1), bits(case.expected[1]))
