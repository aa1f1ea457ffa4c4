# Writes a text file for Windows: INPUT with CR LF line ends, and every
# @VERSION@ in it replaced by VERSION when that is given.
#   cmake -DINPUT=<file> -DOUTPUT=<file> [-DVERSION=<version>] -P windows-text.cmake
# Notepad and the Command Prompt's type show the result as written.
cmake_minimum_required(VERSION 3.25)
if(NOT INPUT OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DINPUT=<file> -DOUTPUT=<file> [-DVERSION=<version>] -P windows-text.cmake")
endif()

file(READ ${INPUT} text)
if(DEFINED VERSION)
  string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
