# Run by CPack after it has made the Debian package (CPACK_POST_BUILD_SCRIPTS,
# before sha256sums.cmake): writes the Built-Using field into the package's
# control file. CPack has no setting for that field, so the package is
# unpacked with dpkg-deb, the field added to its control file, and the
# package built again from the same tree. CPACK_DEMOPREP_BUILT_USING is the
# field's value (cmake/built-using.cmake); empty, the package is left as
# CPack made it.
#
# The files keep their modes and times; every owner is root, as CPack has
# them; and SOURCE_DATE_EPOCH is the time of CPack's own control file, so
# that the same tree gives the same package.
if(NOT CPACK_PACKAGE_FILES)
  message(FATAL_ERROR "built-using.cmake: run by CPack as a post-build script, after it made a package")
endif()
if(CPACK_DEMOPREP_BUILT_USING STREQUAL "")
  return()
endif()
find_program(DPKG_DEB dpkg-deb)
if(NOT DPKG_DEB)
  message(FATAL_ERROR "built-using.cmake: the package's Built-Using field needs dpkg-deb (Debian package dpkg)")
endif()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${DPKG_DEB} -R ${package} ${tree}
    RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb cannot unpack ${package}: ${error}")
  endif()
  set(control ${tree}/DEBIAN/control)
  file(READ ${control} fields)
  if(fields MATCHES "(^|\n)Built-Using:")
    message(FATAL_ERROR "${package} has a Built-Using field already")
  endif()
  file(TIMESTAMP ${control} epoch "%s" UTC)
  # CPack ends the fields with an empty line, which would start a second
  # paragraph.
  string(REGEX REPLACE "\n+$" "" fields "${fields}")
  file(WRITE ${control} "${fields}\nBuilt-Using: ${CPACK_DEMOPREP_BUILT_USING}\n")
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Zxz --build ${tree} ${package}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE error)
  file(REMOVE_RECURSE ${tree})
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb cannot build ${package} again: ${output}${error}")
  endif()
  message(STATUS "Built-Using: ${CPACK_DEMOPREP_BUILT_USING} (${package})")
endforeach()
