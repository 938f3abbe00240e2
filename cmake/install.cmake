# Installing nmeamon: the program, its manual page and the service example;
# and a Debian package of the same (cpack -G DEB in the build folder).
include(GNUInstallDirs)

install(TARGETS nmeamon RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages are kept compressed; -n leaves the name and the time out of
# the file, so the same page always makes the same bytes.
set(nmeamon_manual ${PROJECT_SOURCE_DIR}/doc/nmeamon.1)
find_program(GZIP_PROGRAM gzip)
if(GZIP_PROGRAM)
  set(manual_copy ${PROJECT_BINARY_DIR}/doc/nmeamon.1)
  add_custom_command(OUTPUT ${manual_copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${nmeamon_manual} ${manual_copy}
    COMMAND ${GZIP_PROGRAM} -9nf ${manual_copy}
    DEPENDS ${nmeamon_manual}
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(nmeamon_manual ALL DEPENDS ${manual_copy}.gz)
  install(FILES ${manual_copy}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${nmeamon_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/contrib/nmeamon.service
              ${PROJECT_SOURCE_DIR}/contrib/nmeamon.default
              ${PROJECT_SOURCE_DIR}/contrib/nmeamon.logrotate
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# The licence, in the form Debian reads (it points to the full text).
install(FILES ${PROJECT_SOURCE_DIR}/contrib/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The package says who maintains it: whoever builds one sets
# NMEAMON_DEB_MAINTAINER ("Name <address>"). Configuring and building need
# none; cpack stops without it (cmake/deb_check.cmake).
set(NMEAMON_DEB_MAINTAINER "" CACHE STRING
    "Maintainer of the Debian package, \"Name <address>\" (needed by cpack only)")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nmeamon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NMEAMON_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show and log a boat's NMEA 0183 instruments")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"It shows the latest sentence of each kind from a boat's instruments on an
80x25 text screen, decodes depth, apparent wind, heading and speed, and
appends a snapshot to nmea.log every 30 seconds. Its serial port can be a
real one, a capture file, an NMEA feed over tcp or udp, gpsd, or a built-in
instrument. Without a terminal it runs headless, as a logger.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package is for the machine the program is built for, not the one that
# builds it (a cross build): the Debian architecture of the target's
# multiarch name. Without dpkg-architecture, cpack asks dpkg for this one's.
find_program(DPKG_ARCHITECTURE_PROGRAM dpkg-architecture)
if(DPKG_ARCHITECTURE_PROGRAM AND CMAKE_LIBRARY_ARCHITECTURE)
  execute_process(
    COMMAND ${DPKG_ARCHITECTURE_PROGRAM} -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
endif()
set(CPACK_STRIP_FILES ON)
# Folders as Debian has them whatever the builder's umask; files get theirs
# from the install rules.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The libraries the binary needs, as the Debian tools find them; without
# those tools, the ones it links on this kind of system.
find_program(DPKG_SHLIBDEPS_PROGRAM dpkg-shlibdeps)
if(DPKG_SHLIBDEPS_PROGRAM)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, libtinfo6")
endif()
# At cpack time: the maintainer is checked first; once the files are staged,
# the Debian changelog and lintian's overrides are added, and the binary
# loses the sections Debian's tools strip too (the compiler's notes).
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/deb_check.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_staging.cmake)
set(CPACK_NMEAMON_CHANGELOG ${PROJECT_SOURCE_DIR}/contrib/debian/changelog)
set(CPACK_NMEAMON_OVERRIDES ${PROJECT_SOURCE_DIR}/contrib/debian/lintian-overrides)
set(CPACK_NMEAMON_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_NMEAMON_BINDIR ${CMAKE_INSTALL_BINDIR})
set(CPACK_NMEAMON_GZIP "${GZIP_PROGRAM}")
set(CPACK_NMEAMON_STRIP "${CMAKE_STRIP}")
# The rotation of the service's capture and log, where logrotate reads it:
# /etc/logrotate.d/nmeamon, the package's one configuration file.
set(CPACK_NMEAMON_LOGROTATE ${PROJECT_SOURCE_DIR}/contrib/nmeamon.logrotate)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/contrib/debian/conffiles)
# Control files at the modes Debian's policy gives them (0644), whatever the
# source tree's: git archive, and so a release tarball, makes them 0664.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
