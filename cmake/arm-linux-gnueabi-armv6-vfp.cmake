# Cross build for the armhf package: 32-bit ARM Linux from ARMv6 with VFPv2
# on (the Raspberry Pi 1 and Zero under Raspberry Pi OS, whose armhf is
# ARMv6), tested under qemu-user on the oldest such processor:
#   cmake -B build/armhf --toolchain cmake/arm-linux-gnueabi-armv6-vfp.cmake
# Debian's armhf compiler and libraries are ARMv7 with Thumb-2, so a static
# program linked from them stops at an illegal instruction on ARMv6. The
# armel compiler's libraries are ARMv5TE, which every later ARM runs; the
# program's own code is built for ARMv6 with VFP, its floating point values
# passed in integer registers (softfp) as those libraries expect. Being
# static, the program does not meet the float calling convention of the
# system it runs on, so it runs on an armhf system as on an armel one. Being
# a 32-bit target, it gets 64-bit file offsets and times from CMakeLists.txt.
set(demoprep_triplet arm-linux-gnueabi)
set(demoprep_processor armv6l)
set(demoprep_cpu_flags "-march=armv6 -mfpu=vfp -mfloat-abi=softfp -marm")
set(demoprep_qemu qemu-arm-static)
set(demoprep_qemu_cpu arm1176)
set(demoprep_cross_package g++-arm-linux-gnueabi)
set(DEMOPREP_DEBIAN_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
