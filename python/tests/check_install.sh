#!/usr/bin/env bash
# Installs the build tree BUILD into a temporary prefix, then imports the
# installed package from there alone (no SYMWARP_LIBRARY, not the source
# tree) and runs the conformance vectors through it.
#   check_install.sh BUILD PYTHON PACKAGE_DIR_UNDER_PREFIX VERSION
set -euo pipefail
build=$1
python=$2
package_dir=$3
version=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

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
"$python" -m pytest -q -p no:cacheprovider "$here/test_conformance.py"
