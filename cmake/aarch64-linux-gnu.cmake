# SPDX-License-Identifier: Apache-2.0
# Cross build for 64-bit Arm Linux with Debian's multiarch packages:
#   g++-aarch64-linux-gnu, qemu-user, and the arm64 packages of libhwy-dev,
#   libgtest-dev and libgomp1 (dpkg --add-architecture arm64).
#   cmake -S . -B build-aarch64 --toolchain cmake/aarch64-linux-gnu.cmake
# Tests run through qemu-user; ctest adds the emulator to every test program.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Libraries and CMake packages come from the arm64 multiarch folders only;
# the build machine's programs are still found on its own PATH.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# Programs run on the arm64 multiarch runtime (libc6:arm64, libstdc++6:arm64,
# libgomp1:arm64 in /lib/aarch64-linux-gnu), found by qemu at the host paths.
# Not with `-L /usr/aarch64-linux-gnu`: under qemu-user 7.2 the cross
# toolchain's own C library hangs as soon as a program starts a second thread.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
