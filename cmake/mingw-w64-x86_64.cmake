# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread
# model, which has std::thread), tested under wine:
#   cmake -B build/windows --toolchain cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

include(${CMAKE_CURRENT_LIST_DIR}/require-tools.cmake)
demoprep_require_tools(Windows
  "${mingw_triplet}-g++-posix=g++-mingw-w64-x86-64-posix"
  "${mingw_triplet}-windres=binutils-mingw-w64-x86-64")

# Headers and libraries from the cross environment only, programs from the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Statically linked, a program needs nothing beyond KERNEL32 and msvcrt, which
# every Windows has: no compiler runtime DLL beside the .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
