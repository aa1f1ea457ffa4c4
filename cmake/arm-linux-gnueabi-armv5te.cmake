# Cross build for the armel package: 32-bit ARM Linux from ARMv5TE on,
# without a floating point unit (Debian's armel: ARM9 boards and NAS boxes),
# with Debian's armel cross compiler, tested under qemu-user on the oldest
# such processor:
#   cmake -B build/armel --toolchain cmake/arm-linux-gnueabi-armv5te.cmake
# Being a 32-bit target, it gets 64-bit file offsets and times from
# CMakeLists.txt.
set(demoprep_triplet arm-linux-gnueabi)
set(demoprep_processor armv5tel)
set(demoprep_cpu_flags "-march=armv5te -mfloat-abi=soft -marm")
set(demoprep_qemu qemu-arm-static)
set(demoprep_qemu_cpu arm926)
set(demoprep_cross_package g++-arm-linux-gnueabi)
set(DEMOPREP_DEBIAN_ARCHITECTURE armel)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
