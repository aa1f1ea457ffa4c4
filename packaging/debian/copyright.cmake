# Writes the package's machine-readable copyright file from LICENSE:
#   cmake -DLICENSE=<LICENSE> -DCONTACT=<name <address>> [-DSTATIC=ON]
#         -DOUTPUT=<file> -P copyright.cmake
# LICENSE is the MIT licence: a title, the line "Copyright (c) YEAR HOLDER",
# then the permission notice and the disclaimer. The copyright line gives the
# Copyright field and the rest the licence text, so that the file can never
# tell another licence than the one in the tree.
# With STATIC on, the program holds code of the GNU C Library and of the GCC
# runtime libraries, and the file also gives their licences: LGPL-2.1+ for
# the C library, with the notices of its parts under other terms, and GPL-3+
# with the GCC Runtime Library Exception for libstdc++ and libgcc.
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

set(header_comment "")
set(linked_licences "")
if(STATIC)
  # libc6 and libgcc-s1 are on every Debian system, so their copyright files
  # are there to point to.
  set(header_comment "\
Comment: /usr/bin/demoprep is linked statically: it holds parts of the GNU C
 Library and of the GCC runtime libraries, libstdc++ and libgcc, whose
 source packages the package's Built-Using field names. The GNU C Library
 is under the LGPL-2.1+ paragraph below; some of its parts are under the
 further notices (BSD, ISC, Sun RPC and others) that
 /usr/share/doc/libc6/copyright gives in full. libstdc++ and libgcc are
 under the GPL-3+ paragraph below, with the GCC Runtime Library Exception
 that /usr/share/doc/libgcc-s1/copyright gives in full.
")
  set(linked_licences "
License: LGPL-2.1+
 The GNU C Library: Copyright (C) 1991-2022 Free Software Foundation, Inc.
 .
 The GNU C Library is free software; you can redistribute it and/or
 modify it under the terms of the GNU Lesser General Public License as
 published by the Free Software Foundation; either version 2.1 of the
 License, or (at your option) any later version.
 .
 The GNU C Library is distributed in the hope that it will be useful,
 but WITHOUT ANY WARRANTY; without even the implied warranty of
 MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE. See the GNU
 Lesser General Public License for more details.
 .
 On Debian systems, the complete text of the GNU Lesser General Public
 License version 2.1 can be found in /usr/share/common-licenses/LGPL-2.1.

License: GPL-3+ with GCC-exception-3.1 exception
 libstdc++ and libgcc: Copyright (C) 1989-2022 Free Software Foundation,
 Inc.
 .
 These libraries are free software; you can redistribute them and/or
 modify them under the terms of the GNU General Public License as
 published by the Free Software Foundation; either version 3, or (at your
 option) any later version.
 .
 They are distributed in the hope that they will be useful, but WITHOUT
 ANY WARRANTY; without even the implied warranty of MERCHANTABILITY or
 FITNESS FOR A PARTICULAR PURPOSE. See the GNU General Public License for
 more details.
 .
 Under Section 7 of GPL version 3, you are granted additional permissions
 described in the GCC Runtime Library Exception, version 3.1, as published
 by the Free Software Foundation: a program that GCC compiled and combined
 with these libraries (Target Code of an Eligible Compilation Process, in
 the Exception's words) may be conveyed under terms of its own choice.
 .
 On Debian systems, the complete text of the GNU General Public License
 version 3 can be found in /usr/share/common-licenses/GPL-3, and that of
 the GCC Runtime Library Exception in /usr/share/doc/libgcc-s1/copyright.
")
endif()

file(WRITE ${OUTPUT} "\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: demoprep
Upstream-Contact: ${CONTACT}
${header_comment}
Files: *
Copyright: ${copyright}
License: Expat

License: Expat
 ${notice}
${linked_licences}")
