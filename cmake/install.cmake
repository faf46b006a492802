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

set(SYMWARP_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/symwarp)
install(EXPORT symwarpTargets NAMESPACE symwarp:: DESTINATION ${SYMWARP_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/symwarpConfig.cmake.in
  ${PROJECT_BINARY_DIR}/symwarpConfig.cmake INSTALL_DESTINATION ${SYMWARP_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/symwarpConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/symwarpConfig.cmake
  ${PROJECT_BINARY_DIR}/symwarpConfigVersion.cmake DESTINATION ${SYMWARP_CMAKE_DIR})

# The .pc file locates the prefix from its own place, so that
# `cmake --install --prefix ...` gives a working file wherever it lands.
file(RELATIVE_PATH SYMWARP_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
configure_file(${CMAKE_CURRENT_LIST_DIR}/symwarp.pc.in ${PROJECT_BINARY_DIR}/symwarp.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/symwarp.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
