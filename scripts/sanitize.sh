#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the C++ test suite with AddressSanitizer and UndefinedBehaviorSanitizer
# (g++ and libgomp) and runs it twice: with the kernels chosen for this CPU,
# then with the portable kernels forced. Any report aborts the test that hit it.
# Python tests are left out: they run an uninstrumented interpreter.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SYMWARP_ASAN_BUILD_DIR:-$root/build-asan}
jobs=$(nproc)
# g++ leaves float-to-integer overflow out of "undefined"; the index
# conversions are exactly what must be checked. -O1 -g1: the Highway kernels
# take minutes per file to compile at -O2 -g under the sanitizers.
flags="-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer"

echo "== sanitizer build ($build)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DSYMWARP_BUILD_TESTS=ON -DSYMWARP_BUILD_BENCHMARKS=OFF -DSYMWARP_INSTALL_PYTHON=OFF
cmake --build "$build" -j "$jobs"

# The installed-package test builds an uninstrumented consumer against the
# instrumented library, which cannot load; the normal build runs it.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
skip='^install_package$'

echo "== sanitizer tests, dispatched kernels"
ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE 'python|benchmark' -E "$skip"

echo "== sanitizer tests, portable kernels forced"
SYMWARP_TEST_FORCE_PORTABLE=1 \
  ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE 'python|benchmark' -E "$skip"
