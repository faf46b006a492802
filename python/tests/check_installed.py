# SPDX-License-Identifier: Apache-2.0
"""Run by the interpreter of a venv that symwarp was installed into: the
package, its library and the libraries that library brought along are all
loaded from the venv (or from PLACE, the sources of an editable install), the
version is the one expected, and the licences came along: symwarp's own in the
installed metadata, each bundled library's beside it.
    check_installed.py VERSION [PLACE]
"""

import importlib.metadata
import os
import sys
from pathlib import Path

import numpy as np

import symwarp

expected = sys.argv[1]
place = Path(sys.argv[2] if len(sys.argv) > 2 else sys.prefix).resolve()
package = Path(symwarp.__file__).resolve().parent
assert package.is_relative_to(place), f"{package} is not in {place}"
library = Path(symwarp.library_path).resolve()
assert library.parent == package, f"loaded {library}, not the package's own copy"
# The extension library comes from beside it, and works.
from symwarp import _library  # noqa: E402

ext = Path(_library.ext._name).resolve()
assert ext.parent == package, f"loaded {ext}, not the package's own copy"
frame = np.arange(12, dtype=np.float32).reshape(3, 4)
still = np.zeros((1, 1), np.float32)
knot = np.zeros(1, np.float32)
dst0, _ = symwarp.warp(frame, frame, still + 2, still, knot, knot, border="replicate")
assert (dst0[0] == frame[0]).all(), dst0

versions = {"symwarp.__version__": symwarp.__version__,
            "installed metadata": importlib.metadata.version("symwarp")}
assert set(versions.values()) == {expected}, f"expected {expected}: {versions}"

# Every library the package carries must be the one mapped into this process.
carried = {place.name for place in package.glob("lib*.so*")}
mapped = {Path(line.split()[-1]) for line in open("/proc/self/maps") if line.count("/")}
for path in mapped:
    if path.name in carried:
        assert path.parent == package, f"{path.name} loaded from {path.parent}, not {package}"
licence_files = [file for file in importlib.metadata.files("symwarp") or [] if file.name == "LICENSE"]
assert any(file.locate().is_file() for file in licence_files), \
    f"symwarp's LICENSE is not installed: {licence_files}"
for name in (name for name in carried if not name.startswith("libsymwarp")):  # ours: LICENSE
    assert (package / f"LICENSE.{name}").is_file(), f"{name} is installed without its licence"
print(f"symwarp {symwarp.__version__} from {package}, carrying {', '.join(sorted(carried))}")
