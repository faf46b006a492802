"""Fused symmetric warp of float32 frame pairs to the midpoint of their motion.

``symwarp.warp`` warps one pair or a stack of pairs with the C library;
``symwarp.dask.warp`` (import ``symwarp.dask``) maps it over dask arrays.
``symwarp.library_path`` is the shared library that was loaded.
"""

from ._library import path as _library_path
from ._warp import warp

library_path: str = str(_library_path)

__all__ = ["warp", "library_path"]
