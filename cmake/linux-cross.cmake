# What the Linux cross builds share, with Debian's cross compilers, their
# target libraries and qemu-user. The toolchain file of a target sets
#   demoprep_triplet            the GNU triplet: aarch64-linux-gnu, ...
#   demoprep_processor          CMAKE_SYSTEM_PROCESSOR
#   demoprep_cpu_flags          the compiler options of the oldest processor
#                               its package is for (none: the compiler's own)
#   demoprep_qemu               the qemu-user program that runs it
#   demoprep_qemu_cpu           qemu's model of that oldest processor
#   demoprep_cross_package      the Debian package of the cross compiler
#   DEMOPREP_DEBIAN_ARCHITECTURE  the Debian architecture of its package
# and then includes this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${demoprep_processor})

set(CMAKE_C_COMPILER ${demoprep_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${demoprep_triplet}-g++)
# Every file of the build, GoogleTest's and the libraries' checks included,
# is built for the oldest processor, so what the tests run is what the
# package holds.
if(demoprep_cpu_flags)
  set(CMAKE_C_FLAGS_INIT "${demoprep_cpu_flags}")
  set(CMAKE_CXX_FLAGS_INIT "${demoprep_cpu_flags}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/require-tools.cmake)
demoprep_require_tools(${demoprep_processor}
  "${demoprep_triplet}-g++=${demoprep_cross_package}"
  "${demoprep_qemu}=qemu-user-static")

# The cross compiler brings its C and C++ libraries in /usr/<triplet>. The
# test programs are not static and load the target's C and C++ libraries
# and libvterm when they start.
if(demoprep_triplet STREQUAL "arm-linux-gnueabi")
  # Debian's multiarch packages of armel cannot always be installed: every
  # architecture's libc6 must be of one version, and the security archive,
  # which updates this machine's, carries none for armel. So the test
  # programs load the cross compiler's own C and C++ libraries, through its
  # loader, from /usr/<triplet>/lib, the RPATH covering what those libraries
  # load in turn; and libvterm comes from Debian's armel packages unpacked
  # into build/unpacked/armel (tools/unpack-packages armel, the packages.txt
  # group of that name). The static program is not touched by any of this.
  get_filename_component(DEMOPREP_UNPACKED_ROOT
    ${CMAKE_CURRENT_LIST_DIR}/../build/unpacked/armel ABSOLUTE)
  set(DEMOPREP_UNPACK_COMMAND "tools/unpack-packages armel")
  set(ENV{PKG_CONFIG_LIBDIR} "${DEMOPREP_UNPACKED_ROOT}/usr/lib/${demoprep_triplet}/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${DEMOPREP_UNPACKED_ROOT}")
  set(demoprep_target_lib /usr/${demoprep_triplet}/lib)
  set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,--dynamic-linker=${demoprep_target_lib}/ld-linux.so.3 -Wl,--disable-new-dtags -Wl,-rpath,${demoprep_target_lib}")
else()
  # The libraries of the tests (libvterm, and the C++ library the test
  # programs load) are Debian's multiarch packages, in /usr/lib/<triplet>,
  # which the compiler and CMake search by themselves and where the
  # target's loader looks (libstdc++6:<arch>, which .ci/run installs).
  # pkg-config is pointed at their .pc files alone, never at the build
  # machine's.
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${demoprep_triplet}/pkgconfig:/usr/share/pkgconfig")
endif()

# qemu-user runs the test programs (CTest and test discovery through this
# emulator, the tests' own children through DEMOPREP_EMULATOR), on the
# oldest processor the package is for: an instruction that processor lacks
# stops the test that reaches it. qemu's -L, which would take the target's
# libraries from a directory of its own, makes every fork of such a program
# hang in qemu 7.2.
set(CMAKE_CROSSCOMPILING_EMULATOR
  ${DEMOPREP_FOUND_${demoprep_qemu}} -cpu ${demoprep_qemu_cpu})
