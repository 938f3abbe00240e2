# What the two toolchain files share: a build for another Debian architecture
# with Debian's cross compiler (g++-TRIPLE), against the target's libraries
# as its multiarch packages install them (libncurses-dev:ARCH and the like,
# under /usr/lib/TRIPLE), the test programs run under qemu-user.
#
# The including file sets CMAKE_SYSTEM_PROCESSOR, nmeamon_cross_triple and
# nmeamon_cross_qemu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${nmeamon_cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${nmeamon_cross_triple}-g++)
# The package's staging strips the program with the target's own strip.
set(CMAKE_STRIP ${nmeamon_cross_triple}-strip CACHE FILEPATH "strip for the target")
set(CMAKE_LIBRARY_ARCHITECTURE ${nmeamon_cross_triple})

# The target's libraries and headers are the multiarch ones in the host's
# own folders; its programs are the host's (cmake, gzip, dpkg-shlibdeps).
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# ctest runs each test program, and gtest_discover_tests lists its tests,
# under the emulator. The target's C library serves it from its multiarch
# place; QEMU_LD_PREFIX stays unset, since pairing the cross toolchain's
# loader with the multiarch libraries hangs pthread_create.
find_program(nmeamon_cross_emulator ${nmeamon_cross_qemu})
if(nmeamon_cross_emulator)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${nmeamon_cross_emulator})
endif()
