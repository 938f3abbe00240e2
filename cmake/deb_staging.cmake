# Run by cpack once the files are staged, before they are packed: what only
# the Debian package has, and what Debian's own tools would do to it.
foreach(tool GZIP STRIP)
  if(NOT CPACK_NMEAMON_${tool})
    string(TOLOWER ${tool} name)
    message(FATAL_ERROR "The Debian package needs ${name}, which this build did not find: "
                        "install it and configure again")
  endif()
endforeach()

# CPACK_TEMPORARY_DIRECTORY is the staged root; the files are under the
# packaging prefix.
set(root ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})

# The Debian changelog, signed by the package's maintainer, compressed with
# -n so the same text always makes the same bytes.
file(READ ${CPACK_NMEAMON_CHANGELOG} changelog)
string(REPLACE "@NMEAMON_DEB_MAINTAINER@" "${CPACK_DEBIAN_PACKAGE_MAINTAINER}" changelog
       "${changelog}")
set(changelog_file ${root}/${CPACK_NMEAMON_DOCDIR}/changelog.Debian)
file(WRITE ${changelog_file} "${changelog}")
execute_process(COMMAND ${CPACK_NMEAMON_GZIP} -9nf ${changelog_file} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip could not compress ${changelog_file}")
endif()
file(CHMOD ${changelog_file}.gz PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# What lintian is to let pass, and why (see the file).
set(overrides ${root}/share/lintian/overrides)
file(MAKE_DIRECTORY ${overrides})
file(COPY_FILE ${CPACK_NMEAMON_OVERRIDES} ${overrides}/nmeamon)
file(CHMOD ${overrides}/nmeamon PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# logrotate reads /etc only, which no cmake --install into a prefix may
# touch: the package alone puts the file there (contrib/debian/conffiles
# says it is the administrator's to change).
set(logrotate ${CPACK_TEMPORARY_DIRECTORY}/etc/logrotate.d)
file(MAKE_DIRECTORY ${logrotate})
file(COPY_FILE ${CPACK_NMEAMON_LOGROTATE} ${logrotate}/nmeamon)
file(CHMOD ${logrotate}/nmeamon PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The compiler's identification and notes are no part of the program.
set(program ${root}/${CPACK_NMEAMON_BINDIR}/nmeamon)
execute_process(COMMAND ${CPACK_NMEAMON_STRIP} --remove-section=.comment --remove-section=.note
                        ${program} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "strip could not take the notes out of ${program}")
endif()
