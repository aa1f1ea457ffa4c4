# Writes a text file for Windows: INPUT with CR LF line ends, every
# @VERSION@ in it replaced by VERSION and every @COPYRIGHT@ by COPYRIGHT
# when they are given.
#   cmake -DINPUT=<file> -DOUTPUT=<file> [-DVERSION=<version>]
#         [-DCOPYRIGHT=<line>] -P windows-text.cmake
# Notepad and the Command Prompt's type show the result as written.
cmake_minimum_required(VERSION 3.25)
if(NOT INPUT OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DINPUT=<file> -DOUTPUT=<file> [-DVERSION=<version>] [-DCOPYRIGHT=<line>] -P windows-text.cmake")
endif()

file(READ ${INPUT} text)
if(DEFINED VERSION)
  string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
endif()
if(DEFINED COPYRIGHT)
  string(REPLACE "@COPYRIGHT@" "${COPYRIGHT}" text "${text}")
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
