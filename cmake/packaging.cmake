# What `cmake --install` puts beside the executable, and the packages that
# CPack makes from it: a .deb for Linux, a .zip for Windows. The packages
# and their file names take the version that project() sets; the usage text
# carries it as fixed text, which tests/package/check.sh holds to the same
# version.

set(DATEMARK_LICENSE_SOURCE "${PROJECT_SOURCE_DIR}/LICENSE")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${DATEMARK_LICENSE_SOURCE}" "${PROJECT_SOURCE_DIR}/docs/README-windows.txt")
file(READ "${DATEMARK_LICENSE_SOURCE}" DATEMARK_LICENSE)
string(REPLACE "\r\n" "\n" DATEMARK_LICENSE "${DATEMARK_LICENSE}")
set(DATEMARK_PACKAGE_DIR "${PROJECT_BINARY_DIR}/package")

if(WIN32)
  # The archive is for people who open it in Explorer and read its text in
  # Notepad: the licence and a README written for them, with CR LF line
  # ends, at the root next to the bin folder. The README is UTF-8 with a
  # byte order mark, which Notepad needs to tell it from the ANSI code page
  # when it holds Japanese. The developers' README.md stays out.
  file(READ "${PROJECT_SOURCE_DIR}/docs/README-windows.txt" readme)
  string(REPLACE "\r\n" "\n" readme "${readme}")
  string(REPLACE "@VERSION@" "${PROJECT_VERSION}" readme "${readme}")
  string(REPLACE "\n" "\r\n" readme "${readme}")
  string(ASCII 239 187 191 utf8_bom)
  file(WRITE "${DATEMARK_PACKAGE_DIR}/README.txt" "${utf8_bom}${readme}")
  string(REPLACE "\n" "\r\n" license "${DATEMARK_LICENSE}")
  file(WRITE "${DATEMARK_PACKAGE_DIR}/LICENSE.txt" "${license}")
  install(FILES "${DATEMARK_PACKAGE_DIR}/README.txt" "${DATEMARK_PACKAGE_DIR}/LICENSE.txt"
    DESTINATION .)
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

  # bash-completion loads a command's completion on first use from the
  # completions folder of each data directory, the file named as the command.
  install(FILES "${PROJECT_SOURCE_DIR}/completions/datemark"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions")
  # Debian's zsh puts share/zsh/vendor-completions on fpath; compinit finds
  # the function there by its #compdef line.
  install(FILES "${PROJECT_SOURCE_DIR}/completions/_datemark"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions")

  # The compilers' identification strings in .comment are of no use in an
  # installed program, and strip keeps them.
  if(CMAKE_OBJCOPY)
    add_custom_command(TARGET datemark POST_BUILD
      COMMAND "${CMAKE_OBJCOPY}" --remove-section=.comment "$<TARGET_FILE:datemark>"
      VERBATIM)
  endif()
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
  # The package is Debian's packaging of an upstream version, so its version
  # carries a Debian revision: 1.1-1. Without one Debian takes it for a
  # native package, whose changelog has another name.
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(DATEMARK_DEB_VERSION "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

  # The files that Debian asks of every package go into a component of
  # their own, which only the .deb installs: a source install has no use
  # for a Debian changelog.
  set(DATEMARK_DEB_DOC "${DATEMARK_PACKAGE_DIR}/deb")
  set(DATEMARK_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/datemark")

  # The licence in Debian's machine-readable form, which calls the MIT
  # licence "Expat". Its text is LICENSE's, from the permission notice on,
  # with each line indented and each empty line a lone dot.
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" match "${DATEMARK_LICENSE}")
  set(holder "${CMAKE_MATCH_1}")
  string(FIND "${DATEMARK_LICENSE}" "Permission is hereby granted" start)
  if(NOT holder OR start LESS 0)
    message(FATAL_ERROR "LICENSE lacks the copyright line or the permission notice")
  endif()
  string(SUBSTRING "${DATEMARK_LICENSE}" ${start} -1 terms)
  string(STRIP "${terms}" terms)
  string(REPLACE "\n\n" "\n.\n" terms "${terms}")
  string(REPLACE "\n" "\n " terms "${terms}")
  file(CONFIGURE OUTPUT "${DATEMARK_DEB_DOC}/copyright" CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: datemark

Files: *
Copyright: ${holder}
License: Expat
 ${terms}
")
  install(FILES "${DATEMARK_DEB_DOC}/copyright"
    DESTINATION "${DATEMARK_DOCDIR}" COMPONENT deb EXCLUDE_FROM_ALL)

  # The changelog names this version only, with its Debian revision. Its date is the time of
  # configuring, or SOURCE_DATE_EPOCH when that is set, so that a rebuild
  # can give the same bytes.
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(CONFIGURE OUTPUT "${DATEMARK_DEB_DOC}/changelog.Debian" CONTENT
"datemark (${DATEMARK_DEB_VERSION}) unstable; urgency=medium

  * Package release ${PROJECT_VERSION} of datemark.

 -- ${DATEMARK_PACKAGE_MAINTAINER}  ${changelog_date}
")
  if(DATEMARK_GZIP)
    set(changelog_gz "${DATEMARK_DEB_DOC}/changelog.Debian.gz")
    add_custom_command(
      OUTPUT "${changelog_gz}"
      COMMAND "${DATEMARK_GZIP}" -9nc "${DATEMARK_DEB_DOC}/changelog.Debian" > "${changelog_gz}"
      DEPENDS "${DATEMARK_DEB_DOC}/changelog.Debian"
      COMMENT "Compressing the Debian changelog")
    add_custom_target(datemark_changelog ALL DEPENDS "${changelog_gz}")
    install(FILES "${changelog_gz}"
      DESTINATION "${DATEMARK_DOCDIR}" COMPONENT deb EXCLUDE_FROM_ALL)
  endif()

  # The findings of lintian that do not apply to this package, each with
  # its reason.
  install(FILES "${PROJECT_SOURCE_DIR}/cmake/lintian-overrides"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides" RENAME datemark
    COMPONENT deb EXCLUDE_FROM_ALL)

  # `cmake --build --target datemark` makes all that is installed, so that
  # a build of the tool alone can be installed and packaged.
  foreach(generated IN ITEMS datemark_man datemark_changelog)
    if(TARGET ${generated})
      add_dependencies(datemark ${generated})
    endif()
  endforeach()

  # CPack installs the default component and Debian's files, into one
  # package.
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};datemark;Unspecified;/"
    "${PROJECT_BINARY_DIR};datemark;deb;/")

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
