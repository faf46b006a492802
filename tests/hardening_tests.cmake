# Memory safety and concurrency (included by tests/CMakeLists.txt): guard
# pages around every array, simultaneous callers, and an opt-in run of the
# 64-bit index paths (SYMWARP_TEST_LARGE=1).
foreach(name guard_page concurrency large_index)
  add_executable(${name}_test ${CMAKE_CURRENT_LIST_DIR}/${name}_test.cpp)
  target_link_libraries(${name}_test PRIVATE symwarp_test_main)
  add_test(NAME ${name} COMMAND ${name}_test)
endforeach()
find_package(Threads REQUIRED)
target_link_libraries(concurrency_test PRIVATE Threads::Threads)
# Reported as skipped unless SYMWARP_TEST_LARGE=1: it needs about 200 GiB of
# address space (not memory: a few MiB) and over an hour of CPU time.
set_tests_properties(large_index PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
