# Run by CPack after it has made the packages (CPACK_POST_BUILD_SCRIPTS):
# writes SHA256SUMS into the directory the packages are put in, one line per
# package in the form that "sha256sum -c SHA256SUMS" checks there. CPack
# runs it on the packages in its working directory, before it copies them
# out, so the sums are of those files, under the names they are copied to. It
# names only the packages of this run, so that a package left there from an
# earlier version is not vouched for.
if(NOT CPACK_PACKAGE_FILES OR NOT CPACK_PACKAGE_DIRECTORY)
  message(FATAL_ERROR "sha256sums.cmake: run by CPack as a post-build script, after it made a package")
endif()
set(sums "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  file(SHA256 ${package} sum)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS "${sums}")
message(STATUS "Checksums: ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS")
