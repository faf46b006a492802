# SPDX-License-Identifier: Apache-2.0
"""Fused symmetric warp of float32 frame pairs to the midpoint of their motion.

``symwarp.warp`` warps one pair or a stack of pairs with the C library;
``symwarp.dask.warp`` (import ``symwarp.dask``) maps it over dask arrays.
``symwarp.set_threads``, ``symwarp.get_threads`` and ``symwarp.default_threads``
set the team of threads that calls without ``threads=`` run on.
``symwarp.library_path`` is the shared library that was loaded;
``symwarp.__version__`` the version of the package and its library.
"""

from pathlib import Path

from ._library import path as _library_path
from ._threads import default_threads, get_threads, set_threads
from ._warp import warp

try:
    from ._version import __version__
except ModuleNotFoundError:  # used in place from a source checkout: its VERSION file
    _version_file = Path(__file__).resolve().parents[2] / "VERSION"
    __version__ = _version_file.read_text().strip() if _version_file.is_file() else "0+unknown"

library_path: str = str(_library_path)

__all__ = ["warp", "set_threads", "get_threads", "default_threads", "library_path",
           "__version__"]
