# SPDX-License-Identifier: Apache-2.0
# Configures the project with flags that change float arithmetic and fails
# unless each configure is refused with its own message. SOURCE, BUILD, CXX.
set(flag_cases
  "-mfpmath=387|FLT_EVAL_METHOD is not 0"
  "-Ofast|turns on fast-math")
foreach(flag_case IN LISTS flag_cases)
  string(REPLACE "|" ";" parts "${flag_case}")
  list(GET parts 0 flags)
  list(GET parts 1 expected)
  file(REMOVE_RECURSE "${BUILD}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${BUILD}" -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS_RELEASE=${flags}"
      -DSYMWARP_BUILD_TESTS=OFF -DSYMWARP_BUILD_BENCHMARKS=OFF -DSYMWARP_BUILD_TOOLS=OFF
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \n]+" " " out "${out}")
  if(rc EQUAL 0 OR NOT out MATCHES "${expected}")
    message(FATAL_ERROR "configure with ${flags} was not refused with '${expected}':\n${out}")
  endif()
  message(STATUS "${flags}: refused")
endforeach()
file(REMOVE_RECURSE "${BUILD}")
