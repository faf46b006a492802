# SPDX-License-Identifier: Apache-2.0
"""Builds the Python package with the C library inside it (see pyproject.toml).

`pip install .` and `python3 -m build --wheel` come here through setuptools.
After the package's modules are copied, CMake builds the shared library in
Release, with the project's own flags and run-time SIMD dispatch, and it goes
into the package as libsymwarp.so.0 with the run path $ORIGIN, and so does
the extension library libsymwarp_ext.so.0. Every library
it needs beyond the C, C++ and OpenMP runtimes (Highway's libhwy) is copied in
beside it, so that the package stands alone (an editable install puts them
in python/symwarp/), each with its licence as LICENSE.<soname>. Extra CMake
arguments come from the environment variable CMAKE_ARGS.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py
from setuptools.errors import ExecError

ROOT = Path(__file__).resolve().parent
BUILD_BASE = "build-python"
LIBRARY = "libsymwarp.so.0"
# Border modes, any time t and the frame conversions, loaded from beside LIBRARY.
EXT_LIBRARY = "libsymwarp_ext.so.0"
# Libraries the package may take from the system: the C, C++ and OpenMP runtimes.
RUNTIME_LIBRARY = re.compile(
    r"(ld-linux.*|libc|libm|libdl|libpthread|librt|libstdc\+\+|libgcc_s|libgomp|libomp)\.so[.\d]*")


def run(command: list, what: str) -> None:
    print("symwarp:", shlex.join(map(str, command)), flush=True)
    if subprocess.run(command).returncode != 0:
        raise ExecError(f"symwarp: {what} failed (its messages are above)")


def check_build_tools(cmake_args: list) -> str:
    """CMake's path; a one-line error when CMake or a compiler is missing."""
    cmake = shutil.which("cmake")
    if cmake is None:
        raise ExecError("symwarp: CMake not found on PATH; it builds the C library "
                        "(Debian: apt install cmake)")
    for language, variable, cmake_variable, names in (
            ("C", "CC", "CMAKE_C_COMPILER", ("cc", "gcc", "clang")),
            ("C++", "CXX", "CMAKE_CXX_COMPILER", ("c++", "g++", "clang++"))):
        if any(arg.startswith(f"-D{cmake_variable}") for arg in cmake_args):
            continue  # chosen through CMAKE_ARGS: CMake checks it
        chosen = os.environ.get(variable)
        candidates = [shlex.split(chosen)[0]] if chosen else names
        if not any(shutil.which(name) for name in candidates):
            raise ExecError(f"symwarp: no {language} compiler found ({variable} or "
                            f"{'/'.join(candidates)} on PATH; Debian: apt install build-essential)")
    return cmake


def needed_libraries(library: Path) -> dict:
    """Every library `library` loads, directly or not: soname -> resolved path."""
    listing = subprocess.run(["ldd", str(library)], capture_output=True, text=True, check=True)
    needed = {}
    for line in listing.stdout.splitlines():
        name, arrow, place = line.strip().partition(" => ")
        if not arrow:
            continue  # the vDSO and the loader itself
        if place.startswith("not found"):
            raise ExecError(f"symwarp: {library.name} needs {name}, which is not found")
        needed[name] = Path(place.split(" (")[0])
    return needed


def licence_text(library: Path):
    """The licence of `library` as its Debian package states it (the package's
    copyright file, then the full text of each common licence that file refers
    to); None when no installed package owns the library."""
    try:
        owner = subprocess.run(["dpkg-query", "--search", str(library.resolve())],
                               capture_output=True, text=True)
    except FileNotFoundError:
        return None  # not a Debian system
    if owner.returncode != 0:
        return None
    package = owner.stdout.split(":")[0]  # "libhwy1:amd64: /usr/lib/..."
    copyright_file = Path("/usr/share/doc") / package / "copyright"
    if not copyright_file.is_file():
        return None
    text = copyright_file.read_text()
    common = Path("/usr/share/common-licenses")
    for name in sorted({name.rstrip(".") for name in re.findall(rf"{common}/([\w.+-]+)", text)}):
        if (common / name).is_file():
            text += f"\n\n{'=' * 72}\n{common / name}:\n\n" + (common / name).read_text()
    return text


class BuildWithLibrary(build_py):
    """build_py, then the C library and the libraries it needs into the package."""

    def run(self):
        super().run()
        cmake_args = shlex.split(os.environ.get("CMAKE_ARGS", ""))
        cmake = check_build_tools(cmake_args)
        cmake_build = ROOT / BUILD_BASE / "cmake"
        # A fresh configure (as cmake --fresh), so that no setting or compiler of
        # an earlier build lingers; objects are kept and rebuilt where they changed.
        (cmake_build / "CMakeCache.txt").unlink(missing_ok=True)
        shutil.rmtree(cmake_build / "CMakeFiles", ignore_errors=True)
        run([cmake, "-S", ROOT, "-B", cmake_build, "-DCMAKE_BUILD_TYPE=Release",
             "-DCMAKE_BUILD_WITH_INSTALL_RPATH=ON", "-DCMAKE_INSTALL_RPATH=$ORIGIN",
             "-DSYMWARP_BUILD_TESTS=OFF", "-DSYMWARP_BUILD_BENCHMARKS=OFF",
             "-DSYMWARP_BUILD_TOOLS=OFF", "-DSYMWARP_INSTALL_PYTHON=OFF", *cmake_args],
            "configuring the C library")
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(len(os.sched_getaffinity(0)))
        run([cmake, "--build", cmake_build, "--target", "symwarp", "symwarp_ext", "--parallel",
             jobs],
            "building the C library")

        if self.editable_mode:  # pip install -e: beside the package's own sources
            package = ROOT / "python" / "symwarp"
        else:
            package = Path(self.build_lib) / "symwarp"
        for earlier in [*package.glob("lib*.so*"), *package.glob("LICENSE.lib*")]:
            earlier.unlink()
        for library in (LIBRARY, EXT_LIBRARY):
            shutil.copyfile(cmake_build / library, package / library)
        shutil.copyfile(cmake_build / "python" / "symwarp" / "_version.py", package / "_version.py")
        # Found beside the library through its run path, $ORIGIN.
        needed = {**needed_libraries(cmake_build / LIBRARY),
                  **needed_libraries(cmake_build / EXT_LIBRARY)}
        bundled = {name: place for name, place in needed.items()
                   if not RUNTIME_LIBRARY.fullmatch(name)}
        for name, place in bundled.items():
            shutil.copyfile(place, package / name)
            # Whoever passes the wheel on passes each bundled library's licence with it.
            licence = licence_text(place)
            if licence is None:
                print(f"symwarp: WARNING: no licence found for {name} ({place}); add its "
                      f"licence as LICENSE.{name} before passing this build on",
                      file=sys.stderr, flush=True)
            else:
                (package / f"LICENSE.{name}").write_text(licence)
        print(f"symwarp: {LIBRARY} and {EXT_LIBRARY} in the package, with "
              f"{', '.join(bundled) or 'nothing'} "
              "beside it", flush=True)


class BinaryDistribution(Distribution):
    """The package carries a native library: the wheel is platform-specific."""

    def has_ext_modules(self):
        return True


# setuptools checks that the egg-info folder exists before it writes there.
(ROOT / BUILD_BASE).mkdir(exist_ok=True)
setup(
    version=(ROOT / "VERSION").read_text().strip(),
    package_dir={"": "python"},
    packages=["symwarp"],
    package_data={"symwarp": ["py.typed"]},
    distclass=BinaryDistribution,
    cmdclass={"build_py": BuildWithLibrary},
    options={
        "build": {"build_base": BUILD_BASE},
        "egg_info": {"egg_base": BUILD_BASE},
        # ctypes, not the C API of Python: any CPython 3 from 3.9 on.
        "bdist_wheel": {"py_limited_api": "cp39"},
    },
)
