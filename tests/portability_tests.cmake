# Same bits everywhere (included by tests/CMakeLists.txt): 400 fixed hostile
# calls against digests recorded on x86-64, on every kernel of this build.
add_executable(fixed_calls_test ${CMAKE_CURRENT_LIST_DIR}/fixed_calls_test.cpp)
target_link_libraries(fixed_calls_test PRIVATE symwarp_test_main)
add_test(NAME fixed_calls COMMAND fixed_calls_test)
