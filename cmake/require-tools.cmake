# demoprep_require_tools(WHAT TOOL=PACKAGE...): a cross build's toolchain file
# names the tools it needs; a missing one stops the configure with one line
# naming the Debian package that brings it, rather than with CMake's "not
# found". WHAT names the build in that line.
function(demoprep_require_tools what)
  foreach(tool_and_package IN LISTS ARGN)
    string(REPLACE "=" ";" tool_and_package "${tool_and_package}")
    list(GET tool_and_package 0 tool)
    list(GET tool_and_package 1 package)
    find_program(DEMOPREP_FOUND_${tool} ${tool})
    if(NOT DEMOPREP_FOUND_${tool})
      message(FATAL_ERROR " The ${what} build needs ${tool}; install the Debian package with: sudo apt-get install ${package}")
    endif()
  endforeach()
endfunction()
