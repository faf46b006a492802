# SPDX-License-Identifier: Apache-2.0
# Install-time step: writes symwarp/_install_location.py, the path from the
# installed package to the installed shared library. Expects
# SYMWARP_PACKAGE_DIR and SYMWARP_LIBRARY_FILE, each relative to the install
# prefix or absolute.
foreach(var SYMWARP_PACKAGE_DIR SYMWARP_LIBRARY_FILE)
  if(NOT IS_ABSOLUTE "${${var}}")
    set(${var} "${CMAKE_INSTALL_PREFIX}/${${var}}")
  endif()
endforeach()
file(RELATIVE_PATH relative_library "${SYMWARP_PACKAGE_DIR}" "${SYMWARP_LIBRARY_FILE}")
set(location_file "$ENV{DESTDIR}${SYMWARP_PACKAGE_DIR}/_install_location.py")
message(STATUS "Installing: ${location_file}")
file(WRITE "${location_file}"
  "# Written by cmake --install: the shared library, relative to this package.\n"
  "LIBRARY = \"${relative_library}\"\n")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${location_file}")
