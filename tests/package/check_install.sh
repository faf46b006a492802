#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the build tree BUILD into a temporary prefix and uses the
# installed package from there alone:
#   check_install.sh BUILD c
#     builds a small C consumer twice, through find_package(symwarp) and
#     through pkg-config; both programs must run without LD_LIBRARY_PATH,
#     finding the library through their run path (and so must the CMake one
#     once installed). A static library (libsymwarp.a) is linked through
#     `pkg-config --static`, and neither program may then need a shared
#     libsymwarp. The licence is installed where both packages say;
#   check_install.sh BUILD python PYTHON PACKAGE_DIR_UNDER_PREFIX VERSION
#     imports the Python package (no SYMWARP_LIBRARY, not the source tree),
#     checks its version and runs the conformance vectors through it.
set -euo pipefail
build=$1
kind=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

case $kind in
c)
  static=
  [[ -n $(find "$prefix" -name libsymwarp.a) ]] && static=--static
  unset LD_LIBRARY_PATH

  cmake -S "$here" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/cmake-build" >/dev/null
  "$work/cmake-build/consumer"
  cmake --install "$work/cmake-build" --prefix "$work/app" >/dev/null
  "$work/app/bin/consumer"
  if [[ -x $work/cmake-build/ext_consumer ]]; then
    "$work/cmake-build/ext_consumer"
    "$work/app/bin/ext_consumer"
  elif [[ -z $static ]]; then
    echo "the shared package installed no extension library" >&2
    exit 1
  fi

  pcdir=$(dirname "$(find "$prefix" -name symwarp.pc | head -n 1)")
  flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config $static --cflags --libs symwarp)
  libdir=$(PKG_CONFIG_PATH="$pcdir" pkg-config --variable=libdir symwarp)
  docdir=$(PKG_CONFIG_PATH="$pcdir" pkg-config --variable=docdir symwarp)
  if ! cmp -s "$here/../../LICENSE" "$docdir/LICENSE"; then
    echo "the licence is not installed as $docdir/LICENSE" >&2
    exit 1
  fi
  # shellcheck disable=SC2086
  cc -o "$work/pc-consumer" "$here/consumer.c" $flags -Wl,-rpath,"$libdir"
  "$work/pc-consumer"

  if [[ -n $static ]]; then
    for program in "$work/cmake-build/consumer" "$work/pc-consumer"; do
      if readelf -d "$program" | grep -q 'NEEDED.*libsymwarp'; then
        echo "$program needs a shared libsymwarp despite the static library" >&2
        exit 1
      fi
    done
    echo "static library linked through find_package and pkg-config --static ($flags)"
  else
    echo "installed package works through find_package and pkg-config"
  fi
  ;;
python)
  python=$3
  package_dir=$4
  version=$5
  cd "$work"
  unset SYMWARP_LIBRARY
  export PYTHONPATH=$prefix/$package_dir PYTHONDONTWRITEBYTECODE=1
  "$python" - "$prefix" "$version" <<'PY'
import os
import sys

import symwarp

prefix = os.path.realpath(sys.argv[1]) + os.sep
for loaded in (symwarp.__file__, symwarp.library_path):
    assert os.path.realpath(loaded).startswith(prefix), f"{loaded} is not under {prefix}"
assert symwarp.__version__ == sys.argv[2], f"version {symwarp.__version__}, not {sys.argv[2]}"
print(f"installed package {symwarp.__file__} loads {symwarp.library_path}")
PY
  "$python" -m pytest -q -p no:cacheprovider "$here/../../python/tests/test_conformance.py"
  ;;
*)
  echo "usage: check_install.sh BUILD c | BUILD python PYTHON PACKAGE_DIR VERSION" >&2
  exit 2
  ;;
esac
