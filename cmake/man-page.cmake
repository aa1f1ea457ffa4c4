# Writes the manual page from its template: every @VERSION@ becomes VERSION,
# every @DATE@ the date of the newest release in NEWS (its line
# "VERSION (YYYY-MM-DD)"), so that the page's footer names the program's own
# version and the day it was released, and every @COPYRIGHT@ COPYRIGHT, the
# copyright line of LICENSE that the build read and --version prints too.
#   cmake -DTEMPLATE=<demoprep.1.in> -DNEWS=<NEWS> -DCOPYRIGHT=<line>
#         -DVERSION=<version> -DOUTPUT=<file> -P man-page.cmake
# The newest release in NEWS must be VERSION: a page dated by another
# release would tell the wrong day, so it is refused here, as the changelog
# is.
cmake_minimum_required(VERSION 3.25)
foreach(variable TEMPLATE NEWS COPYRIGHT VERSION OUTPUT)
  if(NOT ${variable})
    message(FATAL_ERROR "usage: cmake -DTEMPLATE=<file> -DNEWS=<file> -DCOPYRIGHT=<line> -DVERSION=<version> -DOUTPUT=<file> -P man-page.cmake")
  endif()
endforeach()

file(STRINGS ${NEWS} releases
  REGEX "^[0-9][0-9.]* \\([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\\)$")
if(NOT releases)
  message(FATAL_ERROR "${NEWS} names no release")
endif()
list(GET releases 0 newest)
string(REGEX REPLACE "^([0-9.]+) \\((.*)\\)$" "\\1;\\2" newest "${newest}")
list(GET newest 0 newest_version)
list(GET newest 1 newest_date)
if(NOT newest_version STREQUAL VERSION)
  message(FATAL_ERROR "${NEWS}: the newest release is ${newest_version}, not ${VERSION}")
endif()

file(READ ${TEMPLATE} page)
string(REPLACE "@VERSION@" "${VERSION}" page "${page}")
string(REPLACE "@DATE@" "${newest_date}" page "${page}")
string(REPLACE "@COPYRIGHT@" "${COPYRIGHT}" page "${page}")
if(page MATCHES "@[A-Z]+@")
  message(FATAL_ERROR "${TEMPLATE}: ${CMAKE_MATCH_0} is not replaced")
endif()
file(WRITE ${OUTPUT} "${page}")
