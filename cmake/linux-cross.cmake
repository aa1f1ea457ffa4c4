# What the Linux cross builds share, with Debian's cross compilers, multiarch
# libraries and qemu-user. The toolchain file of a target sets
#   demoprep_triplet            the GNU triplet: aarch64-linux-gnu, ...
#   demoprep_processor          CMAKE_SYSTEM_PROCESSOR
#   demoprep_qemu               the qemu-user program that runs it
#   demoprep_cross_package      the Debian package of the cross compiler
#   DEMOPREP_DEBIAN_ARCHITECTURE  the Debian architecture of its package
# and then includes this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${demoprep_processor})

set(CMAKE_C_COMPILER ${demoprep_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${demoprep_triplet}-g++)

include(${CMAKE_CURRENT_LIST_DIR}/require-tools.cmake)
demoprep_require_tools(${demoprep_processor}
  "${demoprep_triplet}-g++=${demoprep_cross_package}"
  "${demoprep_qemu}=qemu-user-static")

# The cross compiler brings its C and C++ libraries in /usr/<triplet>; the
# libraries of the tests (libvterm) are Debian's multiarch packages, in
# /usr/lib/<triplet>, which the compiler and CMake search by themselves.
# pkg-config is pointed at their .pc files alone, never at the build
# machine's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${demoprep_triplet}/pkgconfig:/usr/share/pkgconfig")

# qemu-user runs the test programs (CTest and test discovery through this
# emulator, the tests' own children through DEMOPREP_EMULATOR). demoprep is
# static; the test programs are not, and load the target's C and C++
# libraries from the multiarch packages (libstdc++6:<arch>, which .ci/run
# installs), where the target's loader looks. qemu's -L, which would take
# them from the cross compiler's directory instead, makes every fork of such
# a program hang in qemu 7.2.
set(CMAKE_CROSSCOMPILING_EMULATOR ${DEMOPREP_FOUND_${demoprep_qemu}})
