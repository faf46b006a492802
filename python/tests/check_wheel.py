# SPDX-License-Identifier: Apache-2.0
"""The wheel stands alone: its tag is CPython 3 for this platform, and every
library its libsymwarp and libsymwarp_ext need, directly or not, is either inside the wheel
(found through the run path $ORIGIN) or a C, C++ or OpenMP runtime. It carries
its licences: symwarp's own in its metadata, and beside each library it
bundles, that library's (LICENSE.<soname>).
    check_wheel.py WHEEL VERSION
"""

import re
import subprocess
import sys
import sysconfig
import tempfile
import zipfile
from pathlib import Path

LICENSE = Path(__file__).resolve().parents[2] / "LICENSE"
RUNTIME = re.compile(r"(libc|libm|libdl|libpthread|librt|libstdc\+\+|libgcc_s|libgomp|libomp)\.so[.\d]*")

wheel, version = Path(sys.argv[1]), sys.argv[2]
platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
name, wheel_version, python_tag, abi_tag, platform_tag = wheel.stem.split("-")
assert (name, wheel_version) == ("symwarp", version), wheel.name
assert re.fullmatch(r"cp3\d*", python_tag) and platform_tag == platform, wheel.name

with tempfile.TemporaryDirectory() as unpacked:
    zipfile.ZipFile(wheel).extractall(unpacked)
    package = Path(unpacked) / "symwarp"
    for library in (package / "libsymwarp.so.0", package / "libsymwarp_ext.so.0"):
        dynamic = subprocess.run(["readelf", "-d", library], capture_output=True, text=True,
                                 check=True).stdout
        assert re.search(r"\((RUNPATH|RPATH)\)\s+Library r(un)?path: \[\$ORIGIN\]",
                         dynamic), dynamic
        listing = subprocess.run(["ldd", library], capture_output=True, text=True,
                                 check=True).stdout
        for line in listing.splitlines():
            soname, arrow, place = line.strip().partition(" => ")
            if not arrow:
                continue  # the vDSO and the loader
            place = Path(place.split(" (")[0])
            assert place.parent == package or RUNTIME.fullmatch(soname), f"needs {line.strip()}"
    carried = sorted(p.name for p in package.glob("lib*.so*"))

    metadata = Path(unpacked) / f"symwarp-{version}.dist-info"
    fields = (metadata / "METADATA").read_text().split("\n\n")[0].splitlines()
    assert "License: Apache-2.0" in fields, fields
    licence_files = [field.partition(": ")[2] for field in fields if field.startswith("License-File:")]
    assert licence_files == ["LICENSE"], licence_files
    # setuptools before 77 keeps it at the top of .dist-info, later ones under licenses/.
    shipped = [metadata / "LICENSE", metadata / "licenses" / "LICENSE"]
    assert any(p.is_file() and p.read_bytes() == LICENSE.read_bytes() for p in shipped), \
        "the wheel's metadata lacks symwarp's LICENSE"
    for name in carried:
        if not name.startswith("libsymwarp"):  # ours carry LICENSE
            licence = package / f"LICENSE.{name}"
            assert licence.is_file(), f"{name} is bundled without its licence ({licence.name})"
            text = licence.read_text()
            assert "Copyright" in text and "License" in text, f"{licence.name}: {text[:200]}"
print(f"{wheel.name}: carries {', '.join(carried)}, symwarp's licence in its metadata and "
      f"{', '.join(f'LICENSE.{name}' for name in carried if not name.startswith('libsymwarp')) or 'no other'}; "
      "needs nothing else beyond the runtimes")
