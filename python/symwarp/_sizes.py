# SPDX-License-Identifier: Apache-2.0
"""Sizes and other integer arguments as they cross into C: positive signed
32-bit integers."""

import operator

INT32_MAX = 2**31 - 1


def check_size(name: str, size: int) -> None:
    """Every size crosses into C as a positive signed 32-bit integer."""
    if size <= 0:
        raise ValueError(f"{name} must be at least 1, got {size}")
    if size > INT32_MAX:
        raise ValueError(f"{name} = {size} does not fit a signed 32-bit integer")


def as_integer(name: str, value: object, expected: str) -> int:
    """``value`` as a Python integer (numpy integers too, bools not); the
    TypeError says what ``name`` should have been."""
    if isinstance(value, bool):
        raise TypeError(f"{name} must be {expected}, got {value!r}")
    try:
        return int(operator.index(value))
    except TypeError:
        raise TypeError(f"{name} must be {expected}, got {type(value).__name__} "
                        f"{value!r}") from None
