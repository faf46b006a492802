#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what is missing, builds, and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SYMWARP_BUILD_DIR:-$root/build}
jobs=$(nproc)

"$root/scripts/install-deps.sh"

echo "== build and test ($build)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

# The same bits with Clang, on aarch64 under qemu-user, and in the builds
# users make (-march=native, Debug, portable only, static).
bash "$root/scripts/portability.sh"

# Hardening: the C++ tests again under ASan and UBSan (dispatched, then
# portable kernels), then each fuzzer for a while (SYMWARP_FUZZ_SECONDS,
# default 60; 0 skips fuzzing).
bash "$root/scripts/sanitize.sh"
fuzz_seconds=${SYMWARP_FUZZ_SECONDS:-60}
if ((fuzz_seconds > 0)); then
  for target in warp knot_map; do
    bash "$root/scripts/fuzz.sh" "$target" "$fuzz_seconds"
  done
fi
