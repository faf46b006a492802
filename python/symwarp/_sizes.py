# SPDX-License-Identifier: Apache-2.0
"""Sizes as they cross into C: positive signed 32-bit integers."""

INT32_MAX = 2**31 - 1


def check_size(name: str, size: int) -> None:
    """Every size crosses into C as a positive signed 32-bit integer."""
    if size <= 0:
        raise ValueError(f"{name} must be at least 1, got {size}")
    if size > INT32_MAX:
        raise ValueError(f"{name} = {size} does not fit a signed 32-bit integer")
