# Writes the README that the packages install: README.md up to the heading
# where its part for developers begins (the layout of the sources, how CI
# checks them), which a user of the installed program has no tree to read
# it in.
#   cmake -DREADME=<README.md> -DHEADING=<line> -DOUTPUT=<file> -P user-readme.cmake
# HEADING is the whole line of that heading, e.g. "## Layout". A README in
# which it is missing, or stands more than once, is refused here rather
# than installed whole or cut in the wrong place.
cmake_minimum_required(VERSION 3.25)
foreach(variable README HEADING OUTPUT)
  if(NOT ${variable})
    message(FATAL_ERROR "usage: cmake -DREADME=<file> -DHEADING=<line> -DOUTPUT=<file> -P user-readme.cmake")
  endif()
endforeach()

file(READ ${README} text)
string(REGEX REPLACE "([][+.*?()^$|\\\\])" "\\\\\\1" heading_regex "${HEADING}")
string(REGEX MATCHALL "(^|\n)${heading_regex}\n" found "${text}")
list(LENGTH found count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${README}: the line '${HEADING}' stands ${count} times; it must stand once, where the developers' part begins")
endif()
string(FIND "\n${text}" "\n${HEADING}\n" cut)
if(cut EQUAL 0)
  message(FATAL_ERROR "${README}: '${HEADING}' is its first line: it has no part for users")
endif()
string(SUBSTRING "${text}" 0 ${cut} user_part)
string(REGEX REPLACE "\n+$" "\n" user_part "${user_part}")
file(WRITE ${OUTPUT} "${user_part}")
