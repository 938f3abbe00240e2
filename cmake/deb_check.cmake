# Read by cpack before it packages anything: a package goes out with a real
# maintainer or not at all.
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER)
  message(FATAL_ERROR
    "No maintainer for the Debian package: configure with "
    "-DNMEAMON_DEB_MAINTAINER=\"Your Name <you@example.org>\" and run cpack again")
endif()
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR
    "NMEAMON_DEB_MAINTAINER is \"${CPACK_DEBIAN_PACKAGE_MAINTAINER}\": "
    "expected \"Name <address>\", such as \"Your Name <you@example.org>\"")
endif()
