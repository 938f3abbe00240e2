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
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nmeamon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "nmeamon developers <nmeamon@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show and log a boat's NMEA 0183 instruments")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"It shows the latest sentence of each kind from a boat's instruments on an
80x25 text screen, decodes depth, apparent wind, heading and speed, and
appends a snapshot to nmea.log every 30 seconds. Its serial port can be a
real one, a capture file, an NMEA feed over tcp or udp, gpsd, or a built-in
instrument. Without a terminal it runs headless, as a logger.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# The libraries the binary needs, as the Debian tools find them; without
# those tools, the ones it links on this kind of system.
find_program(DPKG_SHLIBDEPS_PROGRAM dpkg-shlibdeps)
if(DPKG_SHLIBDEPS_PROGRAM)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, libtinfo6")
endif()
include(CPack)
