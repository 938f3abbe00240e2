# 32-bit ARM with hardware floating point (Debian's armhf: a Raspberry Pi 2
# or later on a 32-bit system):
#   cmake -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm-linux-gnueabihf.cmake
# scripts/cross-test armhf installs what it needs, builds and runs the tests.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(nmeamon_cross_triple arm-linux-gnueabihf)
set(nmeamon_cross_qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
