# SPDX-License-Identifier: Apache-2.0
include(CMakePackageConfigHelpers)

# A static library's own dependencies, for `pkg-config --static`.
set(SYMWARP_PC_LIBS_PRIVATE "")
if(SYMWARP_STATIC_LINK_NAMES)
  list(TRANSFORM SYMWARP_STATIC_LINK_NAMES PREPEND "-l" OUTPUT_VARIABLE flags)
  list(JOIN flags " " flags)
  set(SYMWARP_PC_LIBS_PRIVATE "Libs.private: ${flags}\n")
endif()
if(NOT SYMWARP_STATIC_NEEDS_HIGHWAY)
  set(SYMWARP_STATIC_NEEDS_HIGHWAY FALSE)
endif()

install(TARGETS symwarp EXPORT symwarpTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/symwarp.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET symwarp_ext)
  install(TARGETS symwarp_ext EXPORT symwarpTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/include/symwarp_ext.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
# Apache-2.0, beside the library wherever it is installed (share/doc/symwarp).
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(SYMWARP_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/symwarp)
install(EXPORT symwarpTargets NAMESPACE symwarp:: DESTINATION ${SYMWARP_CMAKE_DIR})
set(SYMWARP_LICENSE_FILE ${CMAKE_INSTALL_DOCDIR}/LICENSE)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/symwarpConfig.cmake.in
  ${PROJECT_BINARY_DIR}/symwarpConfig.cmake INSTALL_DESTINATION ${SYMWARP_CMAKE_DIR}
  PATH_VARS SYMWARP_LICENSE_FILE)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/symwarpConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/symwarpConfig.cmake
  ${PROJECT_BINARY_DIR}/symwarpConfigVersion.cmake DESTINATION ${SYMWARP_CMAKE_DIR})

# With a relative library directory the .pc file locates the prefix from its
# own place, so that `cmake --install --prefix ...` gives a working file
# wherever it lands. An absolute one says nothing of where the prefix lies:
# the configured prefix stands, and absolute directories stand as given.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(SYMWARP_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH to_prefix /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
  set(SYMWARP_PC_PREFIX "\${pcfiledir}/${to_prefix}")
endif()
foreach(dir LIBDIR INCLUDEDIR DOCDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(SYMWARP_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(SYMWARP_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/symwarp.pc.in ${PROJECT_BINARY_DIR}/symwarp.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/symwarp.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
