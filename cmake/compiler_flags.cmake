# SPDX-License-Identifier: Apache-2.0
# The compiler flags every target of the project shares. They are spelled the
# GCC way, which GCC and Clang take; another compiler gets none of them (MSVC
# would read -Wall as its own /Wall and warn on the rest). Sets
# SYMWARP_GCC_LIKE (the C++ compiler takes these spellings, -Wl,... included)
# and SYMWARP_WARNING_OPTIONS (warnings for the project's own targets).
set(symwarp_gcc_like_ids GNU Clang AppleClang)
if(CMAKE_CXX_COMPILER_ID IN_LIST symwarp_gcc_like_ids)
  set(SYMWARP_GCC_LIKE ON)
  set(SYMWARP_WARNING_OPTIONS -Wall -Wextra)
else()
  set(SYMWARP_GCC_LIKE OFF)
  set(SYMWARP_WARNING_OPTIONS)
endif()

# Output bits depend on every rounding step: never let the compiler fuse a
# multiply and an add, on any target of this project (C and C++ alike, each
# language by its own compiler).
list(JOIN symwarp_gcc_like_ids "," symwarp_gcc_like_ids)
add_compile_options(
  "$<$<COMPILE_LANG_AND_ID:CXX,${symwarp_gcc_like_ids}>:-ffp-contract=off>"
  "$<$<COMPILE_LANG_AND_ID:C,${symwarp_gcc_like_ids}>:-ffp-contract=off>")
unset(symwarp_gcc_like_ids)
if(NOT SYMWARP_GCC_LIKE)
  message(WARNING "symwarp: no flag is known here to stop ${CMAKE_CXX_COMPILER_ID} from fusing "
    "a multiply and an add into one rounding; the outputs are checked bit for bit only with "
    "GCC and Clang, and may differ with this compiler")
endif()
