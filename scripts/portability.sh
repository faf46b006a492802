#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The same bits beyond the main build: the C++ tests built with Clang, and
# cross-built for aarch64 and run under qemu-user; then the builds users make
# (-march=native, Debug, portable kernels only, static library), each with
# the conformance vectors, the fixed calls and the Lanczos table recorded on
# x86-64. Every leg builds only what it runs. (The main build is Release, CMake's -O3.)
#   bash scripts/portability.sh [LEG...]   LEG: clang aarch64 native debug portable static
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
base=${SYMWARP_LEGS_BUILD_DIR:-$root/build-legs}
jobs=$(nproc)
legs=("$@")
((${#legs[@]})) || legs=(clang aarch64 native debug portable static)
mkdir -p "$base"

# configure LEG CMAKE_ARGS...: a build of the library and the C++ tests in
# $base/LEG; prints what symwarp's configure said about itself.
configure() {
  local leg=$1
  shift
  local log=$base/$leg.log
  if ! cmake -S "$root" -B "$base/$leg" -DSYMWARP_BUILD_TESTS=ON -DSYMWARP_BUILD_BENCHMARKS=OFF \
    -DSYMWARP_BUILD_TOOLS=OFF -DSYMWARP_INSTALL_PYTHON=OFF "$@" >"$log" 2>&1; then
    tail -n 30 "$log"
    return 1
  fi
  grep -E '^-- symwarp' "$log" || true
}

# build LEG [TARGET...]
build() {
  local leg=$1
  shift
  local targets=()
  for target in "$@"; do targets+=(--target "$target"); done
  if ! cmake --build "$base/$leg" -j "$jobs" "${targets[@]}" >>"$base/$leg.log" 2>&1; then
    grep -E 'error|Error' "$base/$leg.log" | head -n 30
    return 1
  fi
}

# check LEG CTEST_ARGS...
check() {
  local leg=$1
  shift
  ctest --test-dir "$base/$leg" --output-on-failure -j "$jobs" "$@" |
    grep -vE '^ *([0-9]+/[0-9]+ Test|Start +[0-9]+:)|^(Internal ctest changing|Test project)|^$'
}

user_build() {
  local leg=$1
  shift
  echo "== $leg build: conformance vectors, fixed calls, Lanczos table"
  configure "$leg" "$@"
  build "$leg" conformance_test fixed_calls_test lanczos_table_test
  check "$leg" -R '^(conformance|fixed_calls|lanczos_table)$'
}

for leg in "${legs[@]}"; do
  case $leg in
    clang)
      if ! command -v clang++ >/dev/null; then
        echo "== clang leg skipped: clang++ not installed"
        continue
      fi
      echo "== clang++ Release: the C++ test suite"
      configure clang -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++
      build clang
      check clang -LE 'python|benchmark'
      ;;
    aarch64)
      if ! command -v aarch64-linux-gnu-g++ >/dev/null || ! command -v qemu-aarch64 >/dev/null ||
        [[ ! -e /usr/lib/aarch64-linux-gnu/cmake/hwy/hwy-config.cmake ||
          ! -e /usr/lib/aarch64-linux-gnu/libgtest.a ]]; then
        echo "== aarch64 leg skipped: cross tools or arm64 packages missing" \
          "(scripts/debian-packages-arm64.txt)"
        continue
      fi
      # The whole suite, with the Lanczos table against x86-64's: the same
      # glibc on another architecture.
      echo "== aarch64 (cross-built, under qemu-user): the C++ test suite"
      configure aarch64 -DCMAKE_BUILD_TYPE=Release \
        --toolchain "$root/cmake/aarch64-linux-gnu.cmake"
      build aarch64
      # The package test builds a consumer for the build machine.
      OMP_NUM_THREADS=2 check aarch64 -LE 'python|benchmark' -E '^install_package$'
      ;;
    native)
      user_build native -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-march=native
      # Where -march=native has every AVX3_DL feature, Highway 1.0.3 needs
      # the workaround of cmake/simd.cmake: compiled here for such a CPU,
      # whatever this one is (not run, it may lack the instructions).
      if [[ $(uname -m) == x86_64 ]] && g++ -march=sapphirerapids -E -x c++ /dev/null >/dev/null 2>&1; then
        echo "== AVX3_DL baseline (-march=sapphirerapids): the kernels compile"
        configure avx3dl -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-march=sapphirerapids
        build avx3dl symwarp_objects
      fi
      ;;
    debug) user_build debug -DCMAKE_BUILD_TYPE=Debug ;;
    portable) user_build portable -DCMAKE_BUILD_TYPE=Release -DSYMWARP_SIMD=OFF ;;
    static)
      echo "== static library: conformance vectors, fixed calls, Lanczos table, consumers linked statically"
      configure static -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF
      build static symwarp conformance_test fixed_calls_test lanczos_table_test
      check static -R '^(conformance|fixed_calls|lanczos_table|install_package)$'
      ;;
    *)
      echo "unknown leg: $leg" >&2
      exit 2
      ;;
  esac
done
