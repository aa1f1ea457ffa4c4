# Writes the package's machine-readable copyright file from LICENSE:
#   cmake -DLICENSE=<LICENSE> -DCONTACT=<name <address>> -DOUTPUT=<file>
#         -P copyright.cmake
# LICENSE is the MIT licence: a title, the line "Copyright (c) YEAR HOLDER",
# then the permission notice and the disclaimer. The copyright line gives the
# Copyright field and the rest the licence text, so that the file can never
# tell another licence than the one in the tree.
cmake_minimum_required(VERSION 3.25)
foreach(variable LICENSE CONTACT OUTPUT)
  if(NOT ${variable})
    message(FATAL_ERROR "usage: cmake -DLICENSE=<file> -DCONTACT=<contact> -DOUTPUT=<file> -P copyright.cmake")
  endif()
endforeach()

file(READ ${LICENSE} text)
if(NOT text MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(Permission is hereby granted[^\n]*\n.*)$")
  message(FATAL_ERROR "${LICENSE} is not the MIT licence with one copyright line")
endif()
set(copyright "${CMAKE_MATCH_1}")
set(notice "${CMAKE_MATCH_2}")

# In a field of several lines each line is indented one column, and an empty
# line is written as a full stop.
string(REGEX REPLACE "\n+$" "" notice "${notice}")
string(REPLACE "\n\n" "\n.\n" notice "${notice}")
string(REPLACE "\n" "\n " notice "${notice}")

file(WRITE ${OUTPUT} "\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: demoprep
Upstream-Contact: ${CONTACT}

Files: *
Copyright: ${copyright}
License: Expat

License: Expat
 ${notice}
")
