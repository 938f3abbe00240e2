# 64-bit ARM (Debian's arm64: a Raspberry Pi 3, 4 or 5 on a 64-bit system):
#   cmake -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
# scripts/cross-test arm64 installs what it needs, builds and runs the tests.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(nmeamon_cross_triple aarch64-linux-gnu)
set(nmeamon_cross_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
