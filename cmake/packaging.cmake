# What `cmake --install` puts beside the executable, and the packages that
# CPack makes from it: a .deb for Linux, a .zip for Windows. The packages
# and their file names take the version that project() sets; the usage text
# carries it as fixed text, which tests/package/check.sh holds to the same
# version.

if(WIN32)
  # A Windows user opens the archive and finds the README next to the bin
  # folder, at the root of the install tree, not buried in a doc folder.
  install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION .)
else()
  include(GNUInstallDirs)

  # Debian ships manual pages compressed with gzip -n (no name, no time
  # stamp), so that the package is reproducible; a plain page is installed
  # where gzip is missing, which man reads just as well.
  set(DATEMARK_MAN_SOURCE "${PROJECT_SOURCE_DIR}/docs/datemark.1")
  find_program(DATEMARK_GZIP gzip)
  if(DATEMARK_GZIP)
    set(DATEMARK_MAN_PAGE "${PROJECT_BINARY_DIR}/man/datemark.1.gz")
    add_custom_command(
      OUTPUT "${DATEMARK_MAN_PAGE}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/man"
      COMMAND "${CMAKE_COMMAND}" -E copy "${DATEMARK_MAN_SOURCE}" "${PROJECT_BINARY_DIR}/man/datemark.1"
      COMMAND "${DATEMARK_GZIP}" -9nf "${PROJECT_BINARY_DIR}/man/datemark.1"
      DEPENDS "${DATEMARK_MAN_SOURCE}"
      COMMENT "Compressing the manual page"
      VERBATIM)
    add_custom_target(datemark_man ALL DEPENDS "${DATEMARK_MAN_PAGE}")
  else()
    set(DATEMARK_MAN_PAGE "${DATEMARK_MAN_SOURCE}")
  endif()
  install(FILES "${DATEMARK_MAN_PAGE}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()

set(CPACK_PACKAGE_NAME datemark)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stamp file names with the local date and time")
# Debian wants the long description in lines of under 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "datemark gives each file that a name or wildcard pattern matches a new"
  "name carrying a 14-digit local date-time stamp between the base name and"
  "the extension (report.txt becomes report20261220093015.txt), or in front"
  "of the base name. It can make a stamped copy instead, set the file times"
  "to the same moment, and act on folders. An existing entry is never"
  "replaced.")
set(DATEMARK_PACKAGE_MAINTAINER "datemark maintainers <datemark@example.org>"
  CACHE STRING "The maintainer named in the packages")
set(CPACK_PACKAGE_CONTACT "${DATEMARK_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES TRUE)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # CPack would call every MinGW build "win32", since only MSVC tells it the
  # pointer size.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

  # dpkg-shlibdeps (from dpkg-dev) reads the libraries that the executable
  # needs and the lowest versions that provide its symbols. Without it the
  # package asks for at least the versions of the build machine, which is
  # stricter than needed but never too lax.
  find_program(DATEMARK_SHLIBDEPS dpkg-shlibdeps)
  find_program(DATEMARK_FILE file)
  if(DATEMARK_SHLIBDEPS AND DATEMARK_FILE)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(DATEMARK_DEPENDS "")
    foreach(library IN ITEMS libc6 libgcc-s1 libstdc++6)
      execute_process(
        COMMAND dpkg-query -W -f=\${Version} ${library}
        OUTPUT_VARIABLE version
        RESULT_VARIABLE result
        ERROR_QUIET)
      # Only the upstream part: a Debian revision would tie the package to
      # this very build of the library.
      string(REGEX REPLACE "^([0-9]+:)?([0-9][0-9.]*).*$" "\\2" version "${version}")
      if(result EQUAL 0 AND version MATCHES "^[0-9]")
        list(APPEND DATEMARK_DEPENDS "${library} (>= ${version})")
      else()
        list(APPEND DATEMARK_DEPENDS "${library}")
      endif()
    endforeach()
    list(JOIN DATEMARK_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
    message(STATUS "dpkg-shlibdeps or file not found; the .deb depends on: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
  endif()
endif()

include(CPack)
