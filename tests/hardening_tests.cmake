# SPDX-License-Identifier: Apache-2.0
# Memory safety and concurrency (included by tests/CMakeLists.txt): guard
# pages around every array, simultaneous callers, and an opt-in run of the
# 64-bit index paths (SYMWARP_TEST_LARGE=1).
foreach(name guard_page concurrency large_index)
  add_executable(${name}_test ${CMAKE_CURRENT_LIST_DIR}/${name}_test.cpp)
  target_link_libraries(${name}_test PRIVATE symwarp_test_main)
endforeach()
find_package(Threads REQUIRED)
target_link_libraries(concurrency_test PRIVATE Threads::Threads)
symwarp_add_test(NAME guard_page COMMAND guard_page_test)
symwarp_add_test(NAME concurrency COMMAND concurrency_test)
# Reported as skipped unless SYMWARP_TEST_LARGE=1: it needs about 200 GiB of
# address space (not memory: a few MiB) and over an hour of CPU time.
symwarp_add_test(NAME large_index COMMAND large_index_test
  SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
