# Cross build for 64-bit ARM Linux (Debian's arm64) with Debian's cross
# compiler, tested under qemu-user on the oldest processor of the
# architecture that boards carry, the Cortex-A53 (ARMv8.0):
#   cmake -B build/arm64 --toolchain cmake/aarch64-linux-gnu.cmake
set(demoprep_triplet aarch64-linux-gnu)
set(demoprep_processor aarch64)
set(demoprep_qemu qemu-aarch64-static)
set(demoprep_qemu_cpu cortex-a53)
set(demoprep_cross_package g++-aarch64-linux-gnu)
set(DEMOPREP_DEBIAN_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
