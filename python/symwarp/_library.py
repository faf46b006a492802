# SPDX-License-Identifier: Apache-2.0
"""Finds and loads the symwarp shared library and declares its two entry points.

Places tried, in order:

1. ``$SYMWARP_LIBRARY``, when set: that file and nothing else.
2. ``libsymwarp.so.0`` inside this package directory: the copy a wheel (and
   so ``pip install``) carries.
3. The location recorded by ``cmake --install`` in ``_install_location.py``,
   relative to this package.
4. ``build/libsymwarp.so.0`` of the source tree this package sits in, for
   development without installing.

The extension library ``libsymwarp_ext.so.0`` (border modes, any time t, the
parallel frame conversions) is loaded from the directory of the library found.
"""

from __future__ import annotations

import ctypes
import importlib
import os
from pathlib import Path

import numpy as np

LIBRARY_ENV = "SYMWARP_LIBRARY"
SONAME = "libsymwarp.so.0"
EXT_SONAME = "libsymwarp_ext.so.0"

_PACKAGE_DIR = Path(__file__).resolve().parent


def _candidates() -> list[Path]:
    explicit = os.environ.get(LIBRARY_ENV)
    if explicit:
        return [Path(explicit)]
    places = [_PACKAGE_DIR / SONAME]
    try:
        recorded = importlib.import_module(f"{__package__}._install_location")
    except ModuleNotFoundError:
        pass
    else:
        places.append(_PACKAGE_DIR / recorded.LIBRARY)
    source_root = _PACKAGE_DIR.parent.parent
    if (source_root / "include" / "symwarp.h").is_file():
        places.append(source_root / "build" / SONAME)
    return places


def _load() -> tuple[ctypes.CDLL, Path]:
    tried = []
    for place in _candidates():
        if not place.is_file():
            tried.append(f"{place} (no such file)")
            continue
        try:
            # CDLL, not PyDLL: every call releases the GIL while the warp runs.
            found = Path(os.path.normpath(place.absolute()))  # symlinks kept, for the reader
            return ctypes.CDLL(str(found)), found
        except OSError as error:
            tried.append(f"{place} ({error})")
    raise ImportError(
        "symwarp: cannot load the shared library; looked in:\n  "
        + "\n  ".join(tried)
        + f"\nSet {LIBRARY_ENV} to the path of {SONAME}, or install the package with "
        "`pip install` or `cmake --install`."
    )


lib, path = _load()


def _load_ext() -> ctypes.CDLL:
    place = path.parent / EXT_SONAME
    try:
        return ctypes.CDLL(str(place))
    except OSError as error:
        raise ImportError(f"symwarp: cannot load {place}, which goes beside {path.name}: "
                          f"{error}") from None


ext = _load_ext()

_frame_in = np.ctypeslib.ndpointer(dtype=np.float32, flags="C_CONTIGUOUS")
_frame_out = np.ctypeslib.ndpointer(dtype=np.float32, flags="C_CONTIGUOUS,WRITEABLE")
_i32 = ctypes.c_int32

lib.fused_symmetric_warp.restype = _i32
lib.fused_symmetric_warp.argtypes = [
    _frame_in, _frame_in, _frame_out, _frame_out,  # src0 src1 dst0 dst1
    _frame_in, _frame_in,  # disp_y disp_x
    _i32, _i32, _i32, _i32,  # height width grid_h grid_w
    _frame_in, _frame_in,  # knots_y knots_x
    _i32,  # use_lanczos
]

lib.fused_symmetric_warp_batch.restype = _i32
lib.fused_symmetric_warp_batch.argtypes = [
    _frame_in, _frame_in, _frame_out, _frame_out,  # src0 src1 dst0 dst1
    _frame_in, _frame_in,  # disp_y disp_x
    _i32, _i32, _i32, _i32, _i32,  # batch height width grid_h grid_w
    _frame_in, _frame_in,  # knots_y knots_x
    _i32, _i32,  # use_lanczos shared_grid
]

_i64 = ctypes.c_int64

ext.symwarp_ext_warp_batch.restype = _i32
ext.symwarp_ext_warp_batch.argtypes = lib.fused_symmetric_warp_batch.argtypes + [
    _i32, ctypes.c_float,  # border time
]

ext.symwarp_ext_to_planes.restype = _i32
ext.symwarp_ext_to_planes.argtypes = [
    ctypes.c_void_p, _i32, _i64, _i64, _i32, _frame_out,  # src type count pixels channels dst
]

ext.symwarp_ext_from_planes.restype = _i32
ext.symwarp_ext_from_planes.argtypes = [
    _frame_in, _i64, _i64, _i32, _i32, ctypes.c_void_p,  # src count pixels channels type dst
]

ext.symwarp_ext_first_nonfinite.restype = _i32
ext.symwarp_ext_first_nonfinite.argtypes = [
    _frame_in, _i64, ctypes.POINTER(_i64),  # values count first
]

# Border modes and element types by the codes of symwarp_ext.h.
BORDERS = {"zeros": 0, "replicate": 1, "reflect": 2}
TYPES = {np.dtype(np.float32): 0, np.dtype(np.float64): 1, np.dtype(np.uint8): 2,
         np.dtype(np.uint16): 3, np.dtype(np.int8): 4, np.dtype(np.int16): 5,
         np.dtype(np.int32): 6, np.dtype(np.uint32): 7}
