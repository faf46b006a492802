# SPDX-License-Identifier: Apache-2.0
# Configures the project as a user would and checks what the switches give
# (cmake -P; nothing is built):
#   - SYMWARP_BUILD_BENCHMARKS=OFF registers no benchmark test;
#   - an absolute CMAKE_INSTALL_LIBDIR stands as given in symwarp.pc;
#   - added with add_subdirectory, the project installs nothing and leaves
#     the parent's build type alone.
# Arguments: SOURCE_DIR, WORK_DIR, CXX_COMPILER, C_COMPILER.
file(REMOVE_RECURSE ${WORK_DIR})

function(configure source build)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${source} -B ${build} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
      -DCMAKE_C_COMPILER=${C_COMPILER} ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring ${source} failed:\n${out}")
  endif()
endfunction()

# Top level, benchmarks off, absolute library directory.
set(libdir ${WORK_DIR}/opt/lib)
configure(${SOURCE_DIR} ${WORK_DIR}/top -DSYMWARP_BUILD_BENCHMARKS=OFF -DSYMWARP_BUILD_TESTS=ON
  -DCMAKE_INSTALL_LIBDIR=${libdir})
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} -N --test-dir ${WORK_DIR}/top
  RESULT_VARIABLE rc OUTPUT_VARIABLE tests)
if(NOT rc EQUAL 0 OR NOT tests MATCHES "Test +#[0-9]+: conformance\n")
  message(FATAL_ERROR "ctest -N lists no test suite:\n${tests}")
endif()
if(tests MATCHES "Test +#[0-9]+: [a-z_]*(bench|compare)")
  message(FATAL_ERROR "SYMWARP_BUILD_BENCHMARKS=OFF still registers benchmarks:\n${tests}")
endif()
file(STRINGS ${WORK_DIR}/top/symwarp.pc pc_libdir REGEX "^libdir=")
if(NOT pc_libdir STREQUAL "libdir=${libdir}")
  message(FATAL_ERROR "symwarp.pc says '${pc_libdir}' for CMAKE_INSTALL_LIBDIR=${libdir}")
endif()

# Inside a parent project.
file(WRITE ${WORK_DIR}/parent/CMakeLists.txt "
cmake_minimum_required(VERSION 3.21)
project(parent C CXX)
add_subdirectory(${SOURCE_DIR} symwarp)
")
configure(${WORK_DIR}/parent ${WORK_DIR}/parent-build)
file(STRINGS ${WORK_DIR}/parent-build/CMakeCache.txt build_type REGEX "^CMAKE_BUILD_TYPE:")
if(NOT build_type MATCHES "^CMAKE_BUILD_TYPE:STRING=$")
  message(FATAL_ERROR "the parent's build type was set: ${build_type}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --install ${WORK_DIR}/parent-build --prefix ${WORK_DIR}/parent-prefix
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(GLOB_RECURSE installed ${WORK_DIR}/parent-prefix/*)
if(NOT rc EQUAL 0 OR installed)
  message(FATAL_ERROR "a parent project's install put in place: ${installed}\n${out}")
endif()
message(STATUS "benchmarks off, absolute libdir and add_subdirectory all as expected")
