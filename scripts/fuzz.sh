#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the libFuzzer targets (clang, ASan, UBSan) and fuzzes one of them.
#   bash scripts/fuzz.sh TARGET SECONDS     TARGET: warp or knot_map
# Starts from the seed corpus in fuzz/corpus/TARGET and keeps what it finds in
# build-fuzz/corpus/TARGET; a crashing input lands in build-fuzz/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: fuzz.sh TARGET SECONDS (TARGET: warp or knot_map)}
seconds=${2:?usage: fuzz.sh TARGET SECONDS}
build=${SYMWARP_FUZZ_BUILD_DIR:-$root/build-fuzz}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DSYMWARP_BUILD_FUZZERS=ON -DSYMWARP_BUILD_TESTS=OFF -DSYMWARP_BUILD_BENCHMARKS=OFF \
  -DSYMWARP_BUILD_TOOLS=OFF -DSYMWARP_INSTALL_PYTHON=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${target}_fuzzer"

corpus=$build/corpus/$target
artifacts=$build/artifacts/$target
mkdir -p "$corpus" "$artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
echo "== fuzzing $target for $seconds s"
# The fuzzer's own status decides; the filter only thins its log (and may
# match nothing).
set +e
"$build/fuzz/${target}_fuzzer" "$corpus" "$root/fuzz/corpus/$target" \
  -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=8192 \
  -artifact_prefix="$artifacts/" -print_final_stats=1 2>&1 |
  grep -vE '^(#[0-9]+[[:space:]]+(NEW|REDUCE|pulse)|"|###### )'
status=${PIPESTATUS[0]}
set -e
exit "$status"
