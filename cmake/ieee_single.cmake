# SPDX-License-Identifier: Apache-2.0
# Refuses a compiler and flags whose float arithmetic is not plain IEEE single
# precision: with wider intermediates (FLT_EVAL_METHOD other than 0, such as
# x87 code on 32-bit x86 or -mfpmath=387) or with fast-math rewrites (also
# implied by -Ofast) the library would write other bits. Checked with the
# flags of this build type, on every configure, so that a changed flag is seen.
include(CheckCXXSourceCompiles)

# Fails the configure with `problem` unless `source` compiles.
function(symwarp_require_float_check source problem)
  set(CMAKE_REQUIRED_QUIET ON)
  set(flags "${CMAKE_CXX_FLAGS}")
  if(CMAKE_BUILD_TYPE)
    set(CMAKE_TRY_COMPILE_CONFIGURATION ${CMAKE_BUILD_TYPE})
    string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
    string(APPEND flags " ${CMAKE_CXX_FLAGS_${config}}")
  endif()
  unset(SYMWARP_FLOAT_CHECK CACHE)
  check_cxx_source_compiles("${source}" SYMWARP_FLOAT_CHECK)
  if(NOT SYMWARP_FLOAT_CHECK)
    message(FATAL_ERROR "symwarp: ${CMAKE_CXX_COMPILER} with flags '${flags}' ${problem}")
  endif()
  unset(SYMWARP_FLOAT_CHECK CACHE)
endfunction()

symwarp_require_float_check([[
#include <cfloat>
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error float expressions are evaluated in a wider format
#endif
int main() { return 0; }
]] "evaluates float expressions in a wider format (FLT_EVAL_METHOD is not 0, as with \
x87 code). The library needs every operation rounded to IEEE single precision, or it \
writes other bits: build for SSE2 (-msse2 -mfpmath=sse on 32-bit x86) or a 64-bit target.")

symwarp_require_float_check([[
#ifdef __FAST_MATH__
#error fast-math
#endif
int main() { return 0; }
]] "turns on fast-math (-ffast-math or -Ofast). The library needs every operation in \
IEEE single precision, in the order written.")
