# A cross build (Windows, ARM Linux) has no GoogleTest for its target to find,
# so it builds Debian's sources (package googletest) and points
# find_package(GTest) at the targets this gives: GTest::gtest_main and
# GTest::gmock. The top-level CMakeLists.txt includes this file in a cross
# build with the tests, after include(CTest) and before the tests.
set(DEMOPREP_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
  "GoogleTest sources, built for the tests of a cross build")
if(NOT EXISTS ${DEMOPREP_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${DEMOPREP_GOOGLETEST_SOURCE}: "
    "install Debian's googletest package or set DEMOPREP_GOOGLETEST_SOURCE")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "Install GoogleTest with the program")
add_subdirectory(${DEMOPREP_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest
  EXCLUDE_FROM_ALL SYSTEM)
file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config.cmake
  "# GoogleTest is built in this tree by cmake/googletest.cmake.\n")
