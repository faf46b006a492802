#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what is missing, builds the symwarp tool and runs its demo: a
# synthetic frame pair warped to the midpoint with both samplers, the residual
# before and after, and a picture of it all.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SYMWARP_BUILD_DIR:-$root/build}
out=${SYMWARP_DEMO_DIR:-$build/symwarp-demo}

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target symwarp_cli >/dev/null
"$build/tools/symwarp" demo --out "$out"
