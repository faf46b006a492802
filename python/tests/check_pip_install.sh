#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# pip's route, as a new user takes it. A clean copy of the source tree (no
# build folder) is installed with pip into a fresh venv, editable and then as
# usual; a wheel built from it must carry everything its library needs beyond
# the C, C++ and OpenMP runtimes, and is installed into another fresh venv.
# Each install is imported from elsewhere, without PYTHONPATH or
# SYMWARP_LIBRARY, and must load its own library and have the version of the
# CMake build BUILD; the usual install and the wheel must pass the conformance
# vectors. First, a build without CMake or without a compiler must stop with
# one clear line.
#   check_pip_install.sh SOURCE BUILD PYTHON
set -euo pipefail
source=$1
build=$2
python=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset PYTHONPATH SYMWARP_LIBRARY
# Offline: pip must not look for a newer pip, nor keep a cache in $HOME.
export PYTHONDONTWRITEBYTECODE=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_CACHE_DIR=1

# Logs go to a file, shown only when the step fails.
quietly() {
  if ! "$@" >"$work/log" 2>&1; then
    cat "$work/log"
    echo "failed: $*" >&2
    exit 1
  fi
}

# The one version: VERSION, the CMake package and the .pc file of BUILD.
version=$(<"$source/VERSION")
cmake_version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/symwarpConfigVersion.cmake")
pc_version=$(PKG_CONFIG_PATH=$build pkg-config --modversion symwarp)
if [[ "$cmake_version" != "$version" || "$pc_version" != "$version" ]]; then
  echo "VERSION says $version, the CMake package $cmake_version, symwarp.pc $pc_version" >&2
  exit 1
fi

# What git tracks or would track (a checkout), else everything but build folders.
mkdir "$work/src"
if git -C "$source" rev-parse --show-toplevel >/dev/null 2>&1; then
  (cd "$source" && git ls-files -z -co --exclude-standard |
    tar --null --ignore-failed-read -T - -cf - 2>/dev/null) | tar -xf - -C "$work/src"
else
  tar -C "$source" --exclude='./build*' -cf - . | tar -xf - -C "$work/src"
fi

quietly "$python" -m venv --system-site-packages "$work/venv"
pip_install=("$work/venv/bin/python" -m pip install --no-build-isolation --no-index)

# No CMake on PATH, then CMake but no compiler: one line from the build, no traceback.
mkdir "$work/cmake-only"
ln -s "$(command -v cmake)" "$work/cmake-only/cmake"
for case in "$work/venv/bin:CMake not found" "$work/cmake-only:$work/venv/bin:no C compiler found"; do
  message=${case##*:}
  if env -u CC -u CXX -u CMAKE_ARGS PATH="${case%:*}" "${pip_install[@]}" "$work/src" \
      >"$work/log" 2>&1; then
    echo "pip install succeeded where it should stop with: $message" >&2
    exit 1
  fi
  if ! grep -q "^ *error: symwarp: $message" "$work/log" || grep -q Traceback "$work/log"; then
    cat "$work/log"
    echo "expected one line 'error: symwarp: $message...' and no traceback" >&2
    exit 1
  fi
done

cd "$work"
# Editable first: its library build (into the sources) serves the others too.
quietly "${pip_install[@]}" --editable "$work/src"
"$work/venv/bin/python" "$here/check_installed.py" "$version" "$work/src/python"
quietly "${pip_install[@]}" "$work/src[dask]"
"$work/venv/bin/python" "$here/check_installed.py" "$version"
"$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$here/test_conformance.py"

quietly "$work/venv/bin/python" -m build --wheel --no-isolation --outdir "$work/dist" "$work/src"
wheels=("$work"/dist/*.whl)
"$python" "$here/check_wheel.py" "${wheels[0]}" "$version"
quietly "$python" -m venv --system-site-packages "$work/wheel-venv"
quietly "$work/wheel-venv/bin/python" -m pip install --no-index "${wheels[0]}"
"$work/wheel-venv/bin/python" "$here/check_installed.py" "$version"
"$work/wheel-venv/bin/python" -m pytest -q -p no:cacheprovider "$here/test_conformance.py"
