# SPDX-License-Identifier: Apache-2.0
# SIMD kernels against the portable ones, on every target compiled and
# supported here (included by tests/CMakeLists.txt).
add_executable(simd_test ${CMAKE_CURRENT_LIST_DIR}/simd_test.cpp)
target_link_libraries(simd_test PRIVATE symwarp_test_main)
symwarp_add_test(NAME simd COMMAND simd_test)
