# SPDX-License-Identifier: Apache-2.0
# Every test of the project is registered through symwarp_add_test, so that a
# test's name, command and the properties ctest runs it with stand in one call:
#
#   symwarp_add_test(NAME name COMMAND program [args...]
#                    [LABELS label...]            ctest -L selects on these
#                    [ENVIRONMENT VAR=value...]   set for the test's run only
#                    [PROCESSORS n]               cores it keeps busy, for ctest -j
#                    [SKIP_REGULAR_EXPRESSION regex])  output that reports a skip
#
# COMMAND may name a target of this project (ctest runs the built program, through
# the cross-compiling emulator when there is one) and may use generator expressions.
function(symwarp_add_test)
  set(properties LABELS ENVIRONMENT PROCESSORS SKIP_REGULAR_EXPRESSION)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;PROCESSORS;SKIP_REGULAR_EXPRESSION"
    "COMMAND;LABELS;ENVIRONMENT")
  if(NOT DEFINED arg_NAME OR NOT DEFINED arg_COMMAND OR arg_UNPARSED_ARGUMENTS OR arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "symwarp_add_test(${ARGV}): needs NAME and COMMAND, and takes only "
                        "${properties} besides")
  endif()
  add_test(NAME ${arg_NAME} COMMAND ${arg_COMMAND})
  foreach(property IN LISTS properties)
    if(DEFINED arg_${property})
      set_tests_properties(${arg_NAME} PROPERTIES ${property} "${arg_${property}}")
    endif()
  endforeach()
endfunction()
