# Cross build for 32-bit ARM Linux with hardware floating point (Debian's
# armhf) with Debian's cross compiler, tested under qemu-user:
#   cmake -B build/armhf --toolchain cmake/arm-linux-gnueabihf.cmake
# Being a 32-bit target, it gets 64-bit file offsets and times from
# CMakeLists.txt.
set(demoprep_triplet arm-linux-gnueabihf)
set(demoprep_processor armv7l)
set(demoprep_qemu qemu-arm-static)
set(demoprep_cross_package g++-arm-linux-gnueabihf)
set(DEMOPREP_DEBIAN_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
