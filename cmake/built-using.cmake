# The Built-Using field of the Debian package. A static program carries
# code of the C library and of the GCC runtime (libstdc++, libgcc), so the
# package must name the source packages of those libraries, each with the
# exact version it was built from: "glibc (= 2.36-9+deb12u15), gcc-12 (= ...)"
# natively, the cross toolchain's sources (cross-toolchain-base,
# gcc-12-cross) in a cross build.
#
# demoprep_built_using(<variable>) sets <variable> to that field's value, or
# to nothing for a dynamic program (whose libraries stay in their own
# packages) or where the libraries come from no Debian package. The
# libraries are the ones the compiler links, found by asking it for their
# files, and those files' packages are asked of dpkg: the field follows the
# toolchain a build actually uses, native or cross.
function(demoprep_built_using out)
  set(${out} "" PARENT_SCOPE)
  find_program(DEMOPREP_DPKG_QUERY dpkg-query)
  if(NOT DEMOPREP_DPKG_QUERY)
    return()
  endif()
  set(sources "")
  foreach(library libc.a libstdc++.a libgcc.a libgcc_eh.a)
    execute_process(
      COMMAND ${CMAKE_CXX_COMPILER} ${CMAKE_CXX_COMPILER_ARG1} -print-file-name=${library}
      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE status ERROR_QUIET)
    # A library the compiler does not find comes back as its bare name.
    if(NOT status EQUAL 0 OR NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
      message(WARNING "The compiler names no file for ${library}: the Debian package's Built-Using field leaves it out")
      continue()
    endif()
    file(REAL_PATH "${path}" real)
    set(owner "")
    foreach(candidate "${real}" "${path}")
      execute_process(COMMAND ${DEMOPREP_DPKG_QUERY} -S "${candidate}"
        OUTPUT_VARIABLE found RESULT_VARIABLE status ERROR_QUIET)
      # "package[:arch][, other]: path"
      if(status EQUAL 0 AND found MATCHES "^([^:, \n]+)")
        set(owner ${CMAKE_MATCH_1})
        break()
      endif()
    endforeach()
    if(owner STREQUAL "")
      message(WARNING "${real} (${library}) belongs to no Debian package: the Debian package's Built-Using field leaves it out")
      continue()
    endif()
    execute_process(
      COMMAND ${DEMOPREP_DPKG_QUERY} -W "-f=\${source:Package} (= \${source:Version})" ${owner}
      OUTPUT_VARIABLE source RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0 OR NOT source MATCHES "^[a-z0-9][a-z0-9+.-]+ \\(= [A-Za-z0-9.+~:-]+\\)$")
      message(WARNING "dpkg-query tells no source version of ${owner}: the Debian package's Built-Using field leaves ${library} out")
      continue()
    endif()
    list(APPEND sources "${source}")
  endforeach()
  list(REMOVE_DUPLICATES sources)
  list(SORT sources)
  list(JOIN sources ", " field)
  set(${out} "${field}" PARENT_SCOPE)
endfunction()
