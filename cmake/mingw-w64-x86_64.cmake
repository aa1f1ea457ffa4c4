# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread
# model, which has std::thread), tested under wine:
#   cmake -B build/windows --toolchain cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

# A missing cross tool stops the configure with one line naming the Debian
# package that brings it, rather than with CMake's "not found".
foreach(tool_and_package
    "${mingw_triplet}-g++-posix=g++-mingw-w64-x86-64-posix"
    "${mingw_triplet}-windres=binutils-mingw-w64-x86-64")
  string(REPLACE "=" ";" tool_and_package "${tool_and_package}")
  list(GET tool_and_package 0 tool)
  list(GET tool_and_package 1 package)
  find_program(DEMOPREP_FOUND_${tool} ${tool})
  if(NOT DEMOPREP_FOUND_${tool})
    message(FATAL_ERROR " The Windows build needs ${tool}; install the Debian package with: sudo apt-get install ${package}")
  endif()
endforeach()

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
