# Highway for the vectorised row kernels. Sets SYMWARP_HAVE_SIMD and, when it
# is ON, provides the imported target hwy::hwy.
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

if(hwy_FOUND)
  set(SYMWARP_HAVE_SIMD ON)
  message(STATUS "symwarp: SIMD row kernels with Highway ${hwy_VERSION}, dispatched at run time")
else()
  message(STATUS "symwarp: Highway not found, building the portable row kernels only")
endif()
