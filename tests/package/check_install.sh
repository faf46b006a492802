#!/usr/bin/env bash
# Installs the build tree BUILD into a temporary prefix and builds a small C
# consumer against it twice: through find_package(symwarp) and through
# pkg-config. Both programs must run without LD_LIBRARY_PATH, finding the
# library through their run path (and so must the CMake one once installed).
# A static library (libsymwarp.a) is linked through `pkg-config --static`,
# and neither program may then need a shared libsymwarp.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
static=
[[ -n $(find "$prefix" -name libsymwarp.a) ]] && static=--static

unset LD_LIBRARY_PATH

cmake -S "$here" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"
cmake --install "$work/cmake-build" --prefix "$work/app" >/dev/null
"$work/app/bin/consumer"

pcdir=$(dirname "$(find "$prefix" -name symwarp.pc | head -n 1)")
flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config $static --cflags --libs symwarp)
libdir=$(PKG_CONFIG_PATH="$pcdir" pkg-config --variable=libdir symwarp)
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
