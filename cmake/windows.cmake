# The Windows build, cross compiled with cmake/mingw-w64-x86_64.cmake:
# GoogleTest built from source for the tests, and the ZIP that CPack makes of
# the program with its README and manual as text that Windows Notepad reads.
# The top-level CMakeLists.txt includes this file when WIN32, after
# include(CTest) and before the tests and include(CPack).

# The cross build has no GoogleTest to find, so it builds Debian's sources
# (package googletest) and points find_package(GTest) at the targets this
# gives: GTest::gtest_main and GTest::gmock.
if(BUILD_TESTING)
  set(DEMOPREP_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest sources, built for the Windows tests")
  if(NOT EXISTS ${DEMOPREP_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources in ${DEMOPREP_GOOGLETEST_SOURCE}: "
      "install Debian's googletest package or set DEMOPREP_GOOGLETEST_SOURCE")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "Install GoogleTest with the program")
  add_subdirectory(${DEMOPREP_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest
    EXCLUDE_FROM_ALL SYSTEM)
  file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config.cmake
    "# GoogleTest is built in this tree by cmake/windows.cmake.\n")
endif()

# The README and the manual page as plain text with CR LF line ends, made at
# build time.
find_program(DEMOPREP_GROFF groff REQUIRED)
set(demoprep_windows_text ${PROJECT_BINARY_DIR}/windows-text)
set(demoprep_windows_readme ${demoprep_windows_text}/README.txt)
set(demoprep_windows_manual ${demoprep_windows_text}/demoprep.txt)
set(demoprep_windows_text_script ${CMAKE_CURRENT_LIST_DIR}/windows-text.cmake)
add_custom_command(OUTPUT ${demoprep_windows_readme}
  COMMAND ${CMAKE_COMMAND}
    -DINPUT=${PROJECT_SOURCE_DIR}/README.md
    -DOUTPUT=${demoprep_windows_readme}
    -P ${demoprep_windows_text_script}
  DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${demoprep_windows_text_script}
  COMMENT "Writing the README for Windows"
  VERBATIM)
add_custom_command(OUTPUT ${demoprep_windows_manual}
  COMMAND ${CMAKE_COMMAND}
    -DGROFF=${DEMOPREP_GROFF}
    -DINPUT=${PROJECT_SOURCE_DIR}/doc/demoprep.1
    -DOUTPUT=${demoprep_windows_manual}
    -P ${demoprep_windows_text_script}
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/demoprep.1 ${demoprep_windows_text_script}
  COMMENT "Formatting the manual for Windows"
  VERBATIM)
add_custom_target(demoprep_windows_text ALL
  DEPENDS ${demoprep_windows_readme} ${demoprep_windows_manual})

# The ZIP: demoprep-<version>-win64.zip in the build directory, holding one
# folder of that name with demoprep.exe, README.txt and demoprep.txt.
install(TARGETS demoprep RUNTIME DESTINATION .)
install(FILES ${demoprep_windows_readme} ${demoprep_windows_manual} DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME demoprep)
set(CPACK_PACKAGE_VENDOR "The demoprep developers")
set(CPACK_PACKAGE_FILE_NAME demoprep-${PROJECT_VERSION}-win64)
set(CPACK_STRIP_FILES ON)
