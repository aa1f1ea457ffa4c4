# The Windows build, cross compiled with cmake/mingw-w64-x86_64.cmake: the
# version resource of demoprep.exe, and the ZIP that CPack makes of the
# program with its README, manual and licence as text that Windows Notepad
# reads, and the sample demonstration.
# The top-level CMakeLists.txt includes this file when WIN32, after
# include(CTest) and cmake/googletest.cmake and before the tests and
# include(CPack).

# The version resource and the application manifest: FileVersion and ProductVersion are the project's
# version, which --version prints too, and the copyright is LICENSE's line
# (demoprep_copyright, read by the top-level CMakeLists.txt). It is
# compiled by the toolchain's windres (CMAKE_RC_COMPILER).
enable_language(RC)
set(demoprep_rc_version "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},0,0")
if(NOT PROJECT_VERSION_PATCH STREQUAL "")
  set(demoprep_rc_version "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
endif()
# The application manifest is compiled into the same resources.
string(REPLACE "," "." demoprep_manifest_version "${demoprep_rc_version}")
set(demoprep_manifest ${PROJECT_BINARY_DIR}/demoprep.manifest)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/demoprep.manifest.in
  ${demoprep_manifest} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in
  ${PROJECT_BINARY_DIR}/demoprep_version.rc @ONLY)
# windres reads the manifest while it compiles the script.
set_property(SOURCE ${PROJECT_BINARY_DIR}/demoprep_version.rc APPEND PROPERTY
  OBJECT_DEPENDS ${demoprep_manifest})
target_sources(demoprep PRIVATE ${PROJECT_BINARY_DIR}/demoprep_version.rc)

# The texts of the ZIP, with CR LF line ends, made at build time: the README
# and the manual written for Windows (doc/README-windows.txt,
# doc/demoprep-windows.txt), with the version and LICENSE's copyright line
# put in, the licence, and the notices of the libraries the static
# demoprep.exe holds (the GCC runtime, winpthreads and the mingw-w64
# runtime, packaging/windows/NOTICES.txt).
set(demoprep_windows_text ${PROJECT_BINARY_DIR}/windows-text)
set(demoprep_windows_text_script ${CMAKE_CURRENT_LIST_DIR}/windows-text.cmake)
set(demoprep_windows_texts "")
foreach(pair
    "doc/README-windows.txt=README.txt"
    "doc/demoprep-windows.txt=demoprep.txt"
    "LICENSE=LICENSE.txt"
    "packaging/windows/NOTICES.txt=NOTICES.txt")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 input)
  list(GET pair 1 output)
  add_custom_command(OUTPUT ${demoprep_windows_text}/${output}
    COMMAND ${CMAKE_COMMAND}
      -DINPUT=${PROJECT_SOURCE_DIR}/${input}
      -DOUTPUT=${demoprep_windows_text}/${output}
      -DVERSION=${PROJECT_VERSION}
      -DCOPYRIGHT=${demoprep_copyright}
      -P ${demoprep_windows_text_script}
    DEPENDS ${PROJECT_SOURCE_DIR}/${input} ${demoprep_windows_text_script}
    COMMENT "Writing ${output} for Windows"
    VERBATIM)
  list(APPEND demoprep_windows_texts ${demoprep_windows_text}/${output})
endforeach()
add_custom_target(demoprep_windows_text ALL DEPENDS ${demoprep_windows_texts})

# The ZIP: demoprep-<version>-win64.zip in the build directory, holding one
# folder of that name with demoprep.exe, README.txt, demoprep.txt,
# LICENSE.txt, NOTICES.txt and the sample demonstration, byte for byte, in
# sample-demo;
# SHA256SUMS beside it.
install(TARGETS demoprep RUNTIME DESTINATION .)
install(FILES ${demoprep_windows_texts} DESTINATION .)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/sample-demo DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME demoprep)
set(CPACK_PACKAGE_VENDOR "The demoprep developers")
set(CPACK_PACKAGE_FILE_NAME demoprep-${PROJECT_VERSION}-win64)
set(CPACK_STRIP_FILES ON)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/sha256sums.cmake)

# The ZIP checked from outside (tests/install), with the program's tests.
if(BUILD_TESTING)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/install ${PROJECT_BINARY_DIR}/tests/install)
endif()
