# SPDX-License-Identifier: Apache-2.0
# Highway for the vectorised row kernels. Sets SYMWARP_HAVE_SIMD and, when it
# is ON, provides the imported target hwy::hwy and SYMWARP_SIMD_DEFINITIONS
# (compile definitions the kernels need with these flags).
set(SYMWARP_HAVE_SIMD OFF)
if(NOT SYMWARP_SIMD)
  message(STATUS "symwarp: SYMWARP_SIMD is OFF, building the portable row kernels only")
  return()
endif()

find_package(hwy 1.0 CONFIG QUIET)
if(NOT hwy_FOUND)
  # Some installations ship only the pkg-config file.
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(libhwy QUIET IMPORTED_TARGET GLOBAL libhwy>=1.0)
    if(libhwy_FOUND)
      add_library(hwy::hwy ALIAS PkgConfig::libhwy)
      set(hwy_FOUND TRUE)
      set(hwy_VERSION ${libhwy_VERSION})
    endif()
  endif()
endif()

if(NOT hwy_FOUND)
  message(STATUS "symwarp: Highway not found, building the portable row kernels only")
  return()
endif()

# Highway 1.0.3 does not compile for a baseline that has every AVX3_DL
# feature (-march=native on CPUs with AVX-VNNI besides AVX-512, such as
# Sapphire Rapids): detect_targets.h tests an undefined macro (HWY_BASELINE,
# meant HWY_BASELINE_TARGETS) and so leaves the baseline target out of the
# targets it compiles ("best baseline should be included in dynamic
# targets"). Asking for AVX3_DL (HWY_WANT_AVX3_DL) puts it back; run-time
# dispatch then picks the best target as usual.
include(CheckCXXSourceCompiles)
function(symwarp_check_highway_compiles result)
  set(CMAKE_REQUIRED_QUIET ON)
  set(CMAKE_REQUIRED_DEFINITIONS ${ARGN})
  get_target_property(CMAKE_REQUIRED_INCLUDES hwy::hwy INTERFACE_INCLUDE_DIRECTORIES)
  if(CMAKE_BUILD_TYPE)
    set(CMAKE_TRY_COMPILE_CONFIGURATION ${CMAKE_BUILD_TYPE})
  endif()
  unset(SYMWARP_HIGHWAY_COMPILES CACHE)
  check_cxx_source_compiles([[
#include <hwy/highway.h>
int main() { return 0; }
]] SYMWARP_HIGHWAY_COMPILES)
  set(${result} ${SYMWARP_HIGHWAY_COMPILES} PARENT_SCOPE)
  unset(SYMWARP_HIGHWAY_COMPILES CACHE)
endfunction()

set(SYMWARP_SIMD_DEFINITIONS)
symwarp_check_highway_compiles(compiles)
if(NOT compiles)
  symwarp_check_highway_compiles(compiles -DHWY_WANT_AVX3_DL)
  if(compiles)
    set(SYMWARP_SIMD_DEFINITIONS HWY_WANT_AVX3_DL)
    message(STATUS "symwarp: Highway ${hwy_VERSION} cannot build for this baseline (AVX3_DL, "
                   "e.g. -march=native): working around its target detection with "
                   "HWY_WANT_AVX3_DL")
  else()
    message(WARNING "symwarp: Highway ${hwy_VERSION} does not compile with these flags; "
                    "building the portable row kernels only")
    return()
  endif()
endif()

set(SYMWARP_HAVE_SIMD ON)
message(STATUS "symwarp: SIMD row kernels with Highway ${hwy_VERSION}, dispatched at run time")
