# SPDX-License-Identifier: Apache-2.0
# Same bits everywhere (included by tests/CMakeLists.txt): 400 fixed hostile
# calls against digests recorded on x86-64, on every kernel of this build, the
# Lanczos-3 table entry by entry, and the refusal of builds whose float
# arithmetic differs.
add_executable(fixed_calls_test ${CMAKE_CURRENT_LIST_DIR}/fixed_calls_test.cpp)
target_link_libraries(fixed_calls_test PRIVATE symwarp_test_main)
symwarp_add_test(NAME fixed_calls COMMAND fixed_calls_test)

# Flags that make float arithmetic other than IEEE single precision are
# refused at configure time: x87 code (-mfpmath=387, g++ on x86-64) and -Ofast.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$" AND NOT CMAKE_CROSSCOMPILING
   AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  symwarp_add_test(NAME refuses_other_float
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}
      -DBUILD=${CMAKE_CURRENT_BINARY_DIR}/refused-float -DCXX=${CMAKE_CXX_COMPILER}
      -P ${CMAKE_CURRENT_LIST_DIR}/check_refused_float.cmake)
endif()

# Every entry of the Lanczos-3 table against the table built on x86-64 with
# glibc; a mismatch names the entries and whether the C library's sinf or the
# table code moved them.
add_executable(lanczos_table_test ${CMAKE_CURRENT_LIST_DIR}/lanczos_table_test.cpp)
target_link_libraries(lanczos_table_test PRIVATE symwarp_test_main)
symwarp_add_test(NAME lanczos_table COMMAND lanczos_table_test)
